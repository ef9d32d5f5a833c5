#pragma once

#include <cstdint>
#include <string>

#include "base/NotificationName.h"

namespace corvane {

// The state of connections to other devices (nearby peers, TCP transfer, the
// peer store). Screens and the app core re-read the connection state on
// each; declared here, below all of them, for the transfer layers to post.
// A nearby peer's session state changed.
struct CRPeerStateChange {
    std::string peerID; // the peer's display name
    std::int64_t state = 0;
};
inline constexpr base::NotificationName<CRPeerStateChange> kPeerDidChangeStateNotification{
    "MCDidChangeStateNotification"};
// A device on the local network announced itself (UDP discovery).
struct CRUDPMessage {
    std::string address;    // the sender's IPv4 address, dotted
    std::string deviceName; // its "DeviceName"; "null" when it gave none
};
inline constexpr base::NotificationName<CRUDPMessage> kNewUDPMessageNotification{"NewUDPMessageNotification"};
inline constexpr base::NotificationName<void> kTCPDidConnectNotification{"TCPDidConnectedNotification"};
inline constexpr base::NotificationName<void> kTCPLostConnectionNotification{"TCPLostConnectionNotification"};
inline constexpr base::NotificationName<void> kPeerStoreGainConnectionNotification{"dittoGainConnectionNotification"};
inline constexpr base::NotificationName<void> kPeerStoreLostConnectionNotification{"dittoLostConnectionNotification"};

} // namespace corvane
