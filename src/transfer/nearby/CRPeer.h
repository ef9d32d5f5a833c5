#pragma once

#include <memory>

#include "net/NearbyPeers.h"

namespace corvane {

// Another crew device on the nearby link, as the multipeer handler and its
// users name it. Two records of one identity are distinct objects: callers
// compare `peerID`s, never records.
class CRPeer {
public:
    // Spelled as the callers know it.
    static std::shared_ptr<CRPeer> peerWithPeeID(net::nearby::PeerID peerID);

    const net::nearby::PeerID& peerID() const { return m_peerID; }
    void setPeerID(net::nearby::PeerID peerID) { m_peerID = std::move(peerID); }
    // The session state: 0 not connected, 1 connecting, 2 connected.
    int state() const { return m_state; }
    void setState(int state) { m_state = state; }

private:
    net::nearby::PeerID m_peerID;
    int m_state = 0;
};

} // namespace corvane
