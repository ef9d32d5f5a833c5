#pragma once

#include <optional>
#include <string>

#include "app/core/CRPeerServices.h"

namespace corvane {

// Device-to-device transfer and peer sync are not built into this app yet:
// the core is handed this, by name, so that a setting that switches them on
// is logged as not available rather than seeming to work.
class PeerServicesNotAvailableHere : public CRPeerServices {
public:
    void startPeerSyncStore() override { notAvailable("the peer-sync store"); }
    void stopPeerSyncSynchronisation() override {}
    void startMultiPeer() override { notAvailable("nearby-peer sessions"); }
    void stopMultiPeerAdvertising() override {}
    void restartMultiPeer() override { notAvailable("nearby-peer sessions"); }
    void observeDeviceConnectionSetting() override {}
    void startDeviceConnection() override { notAvailable("the device connection"); }
    void closeDeviceConnection() override {}
    // This platform tells no Wi-Fi name.
    std::optional<std::string> currentSSID() const override { return std::nullopt; }

private:
    // Logged each time a setting asks for it: the log shows why nothing started.
    static void notAvailable(const char* what);
};

} // namespace corvane
