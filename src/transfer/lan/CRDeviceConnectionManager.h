#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "base/ObserverList.h"
#include "base/ObserverToken.h"
#include "base/Result.h"
#include "base/SequenceChecker.h"
#include "transfer/lan/CRDeviceDiscovery.h"
#include "transfer/messages/CRProtocolMessageHandler.h"

namespace base {
class NotificationCenter;
class RunLoop;
} // namespace base
namespace net {
class SocketService;
}

namespace corvane {

class CRLinkKeepAlive;
class CRPreferences;
class CRTCPLink;

// What the device link shows the crew, implemented above it by the app.
// Questions wait their turn behind what is on screen. Main thread only.
class CRDeviceConnectionPrompts {
public:
    virtual ~CRDeviceConnectionPrompts() = default;
    // Asks whether to let a device connect; `answer` is called once.
    virtual void askToAcceptConnection(const std::string& title, const std::string& message,
                                       const std::string& acceptTitle, const std::string& refuseTitle,
                                       std::function<void(bool accepted)> answer) = 0;
    virtual void showAlert(const std::string& title, const std::string& message) = 0;
    virtual void showSnackbar(const std::string& text, const std::string& systemImage) = 0;
    virtual void stopActivityIndicator() = 0;
};

// Where the link runs. Settings, so that tests (and two app instances on one
// machine) can move them.
struct CRDeviceLinkSettings {
    CRDiscoverySettings discovery;
    std::string listenAddress = "0.0.0.0";
    std::uint16_t tcpPort = 1027;
    CRProtocolMessageLimits limits;
};

// The one owner of the device link on the local network, for the app's
// life: the protocol message handler and its TCP transport (listener and
// client), the UDP discovery, the pings and the watchdog, and the state the
// screens read.
//
// - A device in TCP mode announces itself once a second and listens on the
//   TCP port until a peer has connected; a device whose crew looks for peers
//   listens for the announcements ("NewUDPMessageNotification") and connects
//   to the one chosen, then asks to connect (the client speaks first).
// - The link counts as connected only once the handler has accepted it.
// - Every timer is stopped before it is replaced, and `stopAllConnections`
//   stops the ping and the watchdog at once: nothing ticks for a link that
//   is gone.
// - "tcpModeEnabled" is observed once (`observeTCPModeSetting`); the store
//   does not tell equal writes, so storing the same value cannot loop.
// Main queue only; the timers run on the loop handed down (and its clock).
class CRDeviceConnectionManager final : public CRProtocolMessageHandlerDelegate,
                                        public std::enable_shared_from_this<CRDeviceConnectionManager> {
public:
    static constexpr const char* kTcpModeEnabledPreference = "tcpModeEnabled";
    static constexpr const char* kDittoEnabledPreference = "dittoEnabled";

    struct Services {
        std::shared_ptr<net::SocketService> sockets;
        base::RunLoop* loop = nullptr;
        base::NotificationCenter* notificationCenter = nullptr;
        // "tcpModeEnabled" and "dittoEnabled".
        CRPreferences* preferences = nullptr;
        std::shared_ptr<CRDeviceConnectionPrompts> prompts;
        CRDeviceLinkSettings settings;
        // Where received files arrive and are stored (the handler's folders).
        std::filesystem::path temporaryFolder;
        std::filesystem::path incomingFolder;
        // This device as peers see it.
        std::string deviceName;
        // The signed-in user's name, read for each announcement; "" when none.
        std::function<std::string()> userName;
        // The device's own IPv4 addresses, whose announcements are not heard.
        CRDeviceDiscovery::OwnAddresses ownAddresses;
    };

    // The link state the screens show.
    enum class State { idle, announcing, listening, connecting, connected };

    static base::Result<void> verify(const Services& services);
    static base::Result<std::shared_ptr<CRDeviceConnectionManager>> create(Services services);
    ~CRDeviceConnectionManager() override;
    CRDeviceConnectionManager(const CRDeviceConnectionManager&) = delete;
    CRDeviceConnectionManager& operator=(const CRDeviceConnectionManager&) = delete;

    // The one handler of the TCP link, for the hand-over and the screens.
    const std::shared_ptr<CRProtocolMessageHandler>& protocolMessageHandler() const { return m_handler; }

    // Opens the TCP listener (once) and announces this device every second
    // until a peer connects. A run already going is stopped first.
    void startSendingBroadcastMessagesAndCreateTCPServer();
    void stopSendingBroadcastMessages();
    // Closes every link, stops announcing and listens for announcements on
    // the discovery port. A port that cannot be bound is shown to the crew.
    void startConnection();
    void startUDPConnection(std::uint16_t port, bool bindIt);
    // Connects to an announced device; a connection that cannot be made is
    // shown to the crew and the state goes back to listening.
    void connectToDevice(const std::string& address);
    // Ends the link; in TCP mode the device announces itself again.
    void disconnect();
    void stopAllConnections();
    // Follows "tcpModeEnabled" from now on; later calls do nothing.
    void observeTCPModeSetting();
    // Each connection of connectToDevice that did not come about, with the
    // reason the crew is shown (unreachable, or ended before it was accepted).
    base::ObserverToken observeConnectFailures(std::function<void(const std::string& reason)> observer) const {
        return m_connectFailures.add(std::move(observer));
    }

    bool isTCPConnected() const;
    // 1 while an accepted peer is connected, else 0 (one peer at a time).
    std::size_t connectedPeerCount() const { return isTCPConnected() ? 1 : 0; }
    State state() const;
    std::string connectedDeviceName() const;
    // The bound ports (tests bind port 0).
    std::uint16_t tcpPort() const { return m_tcpPort; }
    std::uint16_t listeningUDPPort() const;

    // CRProtocolMessageHandlerDelegate
    void connectionRequested(const std::string& deviceName, std::function<void(bool accept)> answer) override;
    void connectionStateChanged(bool established) override;
    void fileRejected() override;

private:
    class ObservedTransport;
    explicit CRDeviceConnectionManager(Services services);
    bool createTCPServer();
    base::Data discoveryMessage() const;
    void linkOpened();
    void linkActivity();
    void linkClosed(bool wasClient, bool wasAccepted);
    void tcpModeChanged();

    Services m_services;
    base::SequenceChecker m_sequence{"CRDeviceConnectionManager"};
    std::shared_ptr<CRTCPLink> m_link;
    std::shared_ptr<ObservedTransport> m_transport;
    std::shared_ptr<CRProtocolMessageHandler> m_handler;
    std::unique_ptr<CRDeviceDiscovery> m_discovery;
    std::unique_ptr<CRLinkKeepAlive> m_keepAlive;
    std::uint16_t m_tcpPort = 0;
    bool m_listening = false;
    bool m_connecting = false;
    bool m_stopping = false;
    // Bumped by every stopAllConnections: a re-announcement planned before
    // it is dropped.
    std::uint64_t m_generation = 0;
    base::ObserverToken m_tcpModeObservation;
    bool m_observing = false;
    base::ObserverList<const std::string&> m_connectFailures;
};

} // namespace corvane
