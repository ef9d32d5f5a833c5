#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AppArguments.h"
#include "base/Result.h"

namespace base {
class NotificationCenter;
}

namespace corvane {

class CRContainerPaths;
class CRDeviceConnectionManager;
class CRMultiPeerHandler;
class CRPeer;
class CRPeerServices;
class CRPreferences;
class CRProtocolMessageHandler;
class CRSSID;

// What the device links are made from; every member is required.
struct LinksInputs {
    CRPreferences& preferences;
    const CRContainerPaths& paths;
    // The Wi-Fi name, shared with the synchronisation screen (makeLinkSSID).
    std::shared_ptr<CRSSID> ssid;
    // Optional: the TCP link's, the discovery's and the nearby beacons' ports
    // (none: the usual ones).
    std::optional<AppArguments::LinkPorts> ports;
};

// The name of the Wi-Fi network from NetworkManager; made first, since the
// synchronisation screen (made with the modules) asks it too.
std::shared_ptr<CRSSID> makeLinkSSID();
// Its answer as the screens take it: none when no network is known.
std::optional<std::string> currentSSIDOf(const CRSSID& ssid);

// The device links for the app's life: the device connection manager (TCP
// link, discovery, pings and watchdog, with the one protocol message handler)
// and the nearby-peer handler, both built from the settings and the
// container's folders, and the app core's link services over them.
//
// For the other assemblers:
// - protocolMessageHandler(): the handler of the TCP link, to send and hear
//   protocol messages (the briefing hand-over); it posts
//   kDidReceiveProtocolMessageNotification, kTCPDidConnectNotification and
//   kTCPLostConnectionNotification on the default center.
// - deviceConnection(): state(), isTCPConnected(), connectedPeerCount(),
//   connectedDeviceName(), startConnection(), connectToDevice(address),
//   disconnect() for the device screens; announcements arrive as
//   kNewUDPMessageNotification.
// - multiPeer(): connectedPeers(), foundedPeerDict(), invitePeer() for the
//   nearby device list; state changes arrive as kPeerDidChangeStateNotification.
// - nearbyProtocolMessageHandler(): a protocol message handler over the
//   nearby session (multiPeer()->protocolTransport()), so the hand-over over
//   protocol messages runs over either link. The crew accepted the peer when
//   it took the invitation, so the handshake that follows is accepted without
//   asking again. It posts on nearbyNotificationCenter(), a centre of its
//   own: a hand-over bound to one link never hears the other's answers, and
//   the screens do not take the nearby link for the TCP one. What arrives on
//   it for other modules than "briefing" (the transfer area's "transfer"
//   files) is posted on the default centre as well, where the TCP link's is.
// Received files are stored in receivedFilesFolder(), never over another
// file; whoever takes them moves them where they belong.
class AppLinks {
public:
    static base::Result<std::shared_ptr<AppLinks>> assemble(LinksInputs inputs);
    ~AppLinks();

    // The app core's link members (the peer store's are not available here).
    std::shared_ptr<CRPeerServices> peerServices() const { return m_peerServices; }
    std::shared_ptr<CRProtocolMessageHandler> protocolMessageHandler() const;
    std::shared_ptr<CRDeviceConnectionManager> deviceConnection() const { return m_deviceConnection; }
    std::shared_ptr<CRMultiPeerHandler> multiPeer() const { return m_multiPeer; }
    std::shared_ptr<CRProtocolMessageHandler> nearbyProtocolMessageHandler() const { return m_nearbyHandler.lock(); }
    base::NotificationCenter* nearbyNotificationCenter() const;
    const std::string& receivedFilesFolder() const { return m_receivedFilesFolder; }
    // Where files nearby peers send as resources are left, directly.
    const std::string& nearbyFilesFolder() const { return m_nearbyFilesFolder; }

private:
    struct Impl;
    AppLinks() = default;
    std::unique_ptr<Impl> m_impl;
    std::shared_ptr<CRDeviceConnectionManager> m_deviceConnection;
    std::shared_ptr<CRMultiPeerHandler> m_multiPeer;
    std::shared_ptr<CRPeerServices> m_peerServices;
    // A view of the nearby protocol link, which the links' inside owns.
    std::weak_ptr<CRProtocolMessageHandler> m_nearbyHandler;
    std::string m_receivedFilesFolder;
    std::string m_nearbyFilesFolder;
};

} // namespace corvane
