/*
 * Makes a shared peer record for one identity; its state starts at 0.
 */
#include "transfer/nearby/CRPeer.h"

namespace corvane {

std::shared_ptr<CRPeer> CRPeer::peerWithPeeID(net::nearby::PeerID peerID) {
    auto peer = std::make_shared<CRPeer>();
    peer->setPeerID(std::move(peerID));
    return peer;
}

} // namespace corvane
