#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/ObserverList.h"
#include "base/SequenceChecker.h"
#include "transfer/devices/CRDeviceLinks.h"

namespace base {
class NotificationCenter;
} // namespace base

namespace corvane {

class AppLinks;
class CRDeviceConnectionManager;
class CRMultiPeerHandler;
class CRProtocolMessageHandler;
class CRPreferences;
class CRTransferReceivedFiles;

// The device screens' face of the app's two links: the device connection
// manager (UDP discovery and the TCP link) and the nearby-peer handler.
// It turns their notifications into CRDeviceLinkEvents, each delivered on a
// later turn of the main queue, in the order they happened:
// - `linkEstablished` once per accepted TCP link, with a number of its own;
//   `linkLost` once when that link ends;
// - `connectFailed` for a device this side chose and could not connect to,
//   with the reason the crew is shown.
// Files go to the connected nearby peers first, else over the TCP link; the
// sender hears the outcome once. Main queue only.
class AppDeviceLinks final : public CRDeviceLinks, public std::enable_shared_from_this<AppDeviceLinks> {
public:
    struct Services {
        CRPreferences* preferences = nullptr;
        base::NotificationCenter* notificationCenter = nullptr;
        std::shared_ptr<CRDeviceConnectionManager> deviceConnection;
        // None on a device without the nearby-peer transport (the link tests).
        std::shared_ptr<CRMultiPeerHandler> multiPeer;
        // The protocol message link over the nearby session; none: files go
        // to nearby peers only as the session sends them.
        std::shared_ptr<CRProtocolMessageHandler> nearbyHandler;
    };
    static base::Result<std::shared_ptr<AppDeviceLinks>> create(Services services);
    // Over the app's links, with the app's settings.
    static base::Result<std::shared_ptr<AppDeviceLinks>> over(const AppLinks& links, CRPreferences& preferences);
    ~AppDeviceLinks() override;

    bool multiPeerModeEnabled() const override;
    bool tcpModeEnabled() const override;
    void startBrowsing() override;
    void stopBrowsing() override;
    void startListening() override;
    void resumeAnnouncing() override;
    std::vector<CRNearbyDevice> foundPeers() const override;
    void connect(const CRNearbyDevice& device) override;
    bool hasConnectedPeer() const override;
    bool isTCPConnected() const override;
    base::ObserverToken observe(std::function<void(const CRDeviceLinkEvent&)> observer) override;
    void sendFile(const std::filesystem::path& path, const std::string& fileName, const std::string& module,
                  std::function<void(base::Result<void>)> done) override;

private:
    explicit AppDeviceLinks(Services services);
    void startObserving();
    void emit(CRDeviceLinkEvent event);
    void tcpConnected();
    void tcpLost();
    void sendOverNearby(const std::filesystem::path& path, const std::string& fileName, const std::string& module,
                        std::function<void(base::Result<void>)> done);
    void finishFile(const std::string& requestId, base::Result<void> outcome);

    Services m_services;
    base::SequenceChecker m_sequence{"AppDeviceLinks"};
    base::ObserverList<const CRDeviceLinkEvent&> m_observers;
    std::vector<base::ObserverToken> m_tokens;
    // The device this side is connecting to over TCP; empty when none.
    std::string m_connectingAddress;
    bool m_linkUp = false;
    std::uint64_t m_connectionID = 0;
    // Files on the TCP link by request id, each told once.
    std::vector<std::pair<std::string, std::function<void(base::Result<void>)>>> m_sending;
};

// Stores the files nearby peers send as resources in the transfer area, while
// the nearby transport's notification runs (the file goes with it); until
// the token goes. Briefing packages stay for the briefing hand-over.
base::ObserverToken storeNearbyResources(base::NotificationCenter& center, CRTransferReceivedFiles& received);

} // namespace corvane
