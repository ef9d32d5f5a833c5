#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/Data.h"
#include "base/Error.h"
#include "base/NotificationName.h"
#include "net/NearbyPeers.h"

namespace corvane {

class CRPeer;

// What the nearby-peer handler announces of the content it exchanges; it
// keeps none of it. Posted on the main thread, object none. A received
// protocol message is kDidReceiveProtocolMessageNotification, as on TCP.

// Session data that is not a protocol message (a control message).
struct CRMultiPeerData {
    net::nearby::PeerID peerID;
    base::Data data;
};
inline constexpr base::NotificationName<CRMultiPeerData> kMCDidReceiveDataNotification{"MCDidReceiveDataNotification"};

struct CRMultiPeerResourceStart {
    net::nearby::PeerID peerID;
    std::string resourceName;
    std::shared_ptr<net::nearby::ResourceProgress> progress;
};
inline constexpr base::NotificationName<CRMultiPeerResourceStart> kMCDidStartReceivingResourceNotification{
    "MCDidStartReceivingResourceNotification"};

// A resource arrived (`localURL`, valid only while observers run: move it
// away) or failed (`error`, no `localURL`).
struct CRMultiPeerResourceEnd {
    net::nearby::PeerID peerID;
    std::string resourceName;
    std::optional<std::filesystem::path> localURL;
    std::optional<base::Error> error;
};
inline constexpr base::NotificationName<CRMultiPeerResourceEnd> kMCdidFinishReceivingResourceNotification{
    "MCdidFinishReceivingResourceNotification"};

// A resource sent to several peers reached one of them, or failed.
struct CRMultiPeerSendEnd {
    std::shared_ptr<CRPeer> peer;
    std::optional<base::Error> error;
};
inline constexpr base::NotificationName<CRMultiPeerSendEnd> kMCdidFinishSendingResourceNotification{
    "MCdidFinishSendingResourceNotification"};

// The fraction sent of a resource going to several peers changed.
struct CRMultiPeerProgress {
    std::shared_ptr<net::nearby::ResourceProgress> progress;
    double fractionCompleted = 0;
};
inline constexpr base::NotificationName<CRMultiPeerProgress> kMCReceivingProgressNotification{
    "MCReceivingProgressNotification"};

} // namespace corvane
