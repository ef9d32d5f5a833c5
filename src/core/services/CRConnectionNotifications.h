#pragma once

#include "base/NotificationName.h"

namespace corvane {

// The state of connections to other devices (nearby peers, TCP transfer, the
// peer store). Screens and the app core re-read the connection state on
// each; declared here, below all of them, for the transfer layers to post.
inline constexpr base::NotificationName kPeerDidChangeStateNotification{"MCDidChangeStateNotification"};
inline constexpr base::NotificationName kTCPDidConnectNotification{"TCPDidConnectedNotification"};
inline constexpr base::NotificationName kTCPLostConnectionNotification{"TCPLostConnectionNotification"};
inline constexpr base::NotificationName kPeerStoreGainConnectionNotification{"dittoGainConnectionNotification"};
inline constexpr base::NotificationName kPeerStoreLostConnectionNotification{"dittoLostConnectionNotification"};

} // namespace corvane
