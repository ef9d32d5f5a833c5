#pragma once

#include <optional>
#include <string>

namespace corvane {

// Device-to-device transfer and peer sync as the app core keeps them in step
// with the life cycle and the sign-in: the peer-sync store, the nearby-peer
// sessions and the device connection (its discovery and server). Main thread only.
class CRPeerServices {
public:
    virtual ~CRPeerServices() = default;
    // The peer-sync store.
    virtual void startPeerSyncStore() = 0;
    virtual void stopPeerSyncSynchronisation() = 0;
    // The nearby-peer sessions.
    virtual void startMultiPeer() = 0;
    virtual void stopMultiPeerAdvertising() = 0;
    virtual void restartMultiPeer() = 0;
    // The device connection: it observes its own setting (asked once), and
    // starts or closes its discovery and server.
    virtual void observeDeviceConnectionSetting() = 0;
    virtual void startDeviceConnection() = 0;
    virtual void closeDeviceConnection() = 0;
    // The name of the Wi-Fi network the device is on; none when not known.
    virtual std::optional<std::string> currentSSID() const = 0;
};

} // namespace corvane
