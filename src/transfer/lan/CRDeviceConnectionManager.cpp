/*
 * Runs the link between two devices on a local network, from finding each other to closing. One
 * side opens a TCP server and announces itself by discovery messages; the other listens for these
 * and connects. Events of the TCP link pass through ObservedTransport to the protocol handler
 * first and then to the manager, while acceptance and loss arrive in connectionStateChanged.
 * Starting to listen, disconnecting and switching the setting off go through stopAllConnections,
 * which resets the shared flags and raises m_generation. After a loss, disconnect decides whether
 * to listen or to announce again.
 */
#include "transfer/lan/CRDeviceConnectionManager.h"

#include <utility>

#include "base/Localization.h"
#include "base/NotificationCenter.h"
#include "base/RunLoop.h"
#include "base/UserDefaults.h"
#include "base/WeakHandle.h"
#include "core/services/CRConnectionNotifications.h"
#include "core/services/CRPreferences.h"
#include "log/Log.h"
#include "net/Sockets.h"
#include "transfer/lan/CRLinkKeepAlive.h"
#include "transfer/lan/CRTCPLink.h"

namespace corvane {

namespace {

base::Error managerError(const std::string& reason) {
    return base::Error("CRDeviceConnectionManagerErrorDomain", 1, reason);
}

} // namespace

// The TCP link as the handler sees it, with the manager listening in: every
// message and raw piece feeds the watchdog, and a connection this device made
// is asked for at once (the client speaks first).
class CRDeviceConnectionManager::ObservedTransport final : public CRProtocolTransport,
                                                           public CRProtocolTransportListener {
public:
    ObservedTransport(std::shared_ptr<CRTCPLink> link, std::function<void()> opened, std::function<void()> activity,
                      std::function<void(bool wasClient, bool wasAccepted)> closed)
        : m_link(std::move(link)), m_opened(std::move(opened)), m_activity(std::move(activity)),
          m_closed(std::move(closed)) {}

    void setListener(std::weak_ptr<CRProtocolTransportListener> listener) override { m_listener = std::move(listener); }
    bool isConnected() const override { return m_link->isConnected(); }
    void setMaxMessageBytes(std::size_t maxBytes) override { m_link->setMaxMessageBytes(maxBytes); }
    void sendMessage(base::ByteView message) override { m_link->sendMessage(message); }
    void sendRawBytes(base::Data piece, std::function<void(base::Result<void>)> written) override {
        m_link->sendRawBytes(std::move(piece), std::move(written));
    }
    void expectRawBytes(std::int64_t count) override { m_link->expectRawBytes(count); }
    void close() override { m_link->close(); }

    void transportDidOpen() override {
        // The role is noted while the link is open and kept for the report at its end. The handler
        // hears of the opening before the manager, because m_opened may already send the first
        // request through that handler.
        m_client = m_link->currentIsClient();
        m_accepted = false;
        if (auto listener = m_listener.lock()) listener->transportDidOpen();
        m_opened();
    }
    // Set once the peer has accepted. Without it, the later loss of a connection this device made
    // would be reported as a refusal.
    void markAccepted() { m_accepted = true; }
    void transportDidReceiveMessage(base::ByteView message) override {
        if (auto listener = m_listener.lock()) listener->transportDidReceiveMessage(message);
        m_activity();
    }
    void transportDidReceiveRawBytes(base::ByteView piece) override {
        if (auto listener = m_listener.lock()) listener->transportDidReceiveRawBytes(piece);
        m_activity();
    }
    void transportDidClose() override {
        // Both flags are taken and cleared before anyone is told, so nothing the listener does can
        // alter the values reported. A repeated close would report false, false, which linkClosed
        // ignores.
        const bool wasClient = std::exchange(m_client, false);
        const bool wasAccepted = std::exchange(m_accepted, false);
        if (auto listener = m_listener.lock()) listener->transportDidClose();
        m_closed(wasClient, wasAccepted);
    }

private:
    std::shared_ptr<CRTCPLink> m_link;
    std::function<void()> m_opened;
    std::function<void()> m_activity;
    std::function<void(bool, bool)> m_closed;
    bool m_client = false;
    bool m_accepted = false;
    std::weak_ptr<CRProtocolTransportListener> m_listener;
};

base::Result<void> CRDeviceConnectionManager::verify(const Services& services) {
    // Collects the names of all absent services, each with its own leading space, so one error
    // tells everything: without loop and prompts it ends in "lacks: loop prompts".
    std::string missing;
    if (!services.sockets) missing += " sockets";
    if (!services.loop) missing += " loop";
    if (!services.notificationCenter) missing += " notificationCenter";
    if (!services.preferences) missing += " preferences";
    if (!services.prompts) missing += " prompts";
    if (services.temporaryFolder.empty()) missing += " temporaryFolder";
    if (services.incomingFolder.empty()) missing += " incomingFolder";
    if (!services.userName) missing += " userName";
    if (!services.ownAddresses) missing += " ownAddresses";
    if (!missing.empty()) return managerError("The device connection manager lacks:" + missing);
    return {};
}

base::Result<std::shared_ptr<CRDeviceConnectionManager>> CRDeviceConnectionManager::create(Services services) {
    // Checked before anything is built, because the steps below dereference the loop and call
    // userName.
    if (auto verified = verify(services); !verified) return verified.error();
    // The wiring happens here and not in the constructor, since the handler takes a shared pointer
    // to the manager as its delegate and none exists during construction.
    std::shared_ptr<CRDeviceConnectionManager> manager(new CRDeviceConnectionManager(std::move(services)));
    CRDeviceConnectionManager& self = *manager;
    // Read from the manager's own copy; `services` has been moved from by now.
    const auto& limits = self.m_services.settings.limits;
    self.m_link = CRTCPLink::make(self.m_services.sockets, *self.m_services.loop,
                                  CRTCPConnectionSettings{limits.maxMessageBytes(), static_cast<std::uint64_t>(limits.maxPayloadBytes)});
    // The transport's callbacks use the manager raw: the manager owns the
    // transport, and the link it wraps drops its listener with it.
    self.m_transport = std::make_shared<ObservedTransport>(
        self.m_link, [&self] { self.linkOpened(); }, [&self] { self.linkActivity(); },
        [&self](bool wasClient, bool wasAccepted) { self.linkClosed(wasClient, wasAccepted); });
    self.m_link->setListener(self.m_transport);
    CRProtocolMessageHandler::Services handlerServices;
    handlerServices.transport = self.m_transport;
    handlerServices.delegate = manager;
    handlerServices.notificationCenter = self.m_services.notificationCenter;
    handlerServices.limits = limits;
    handlerServices.temporaryFolder = self.m_services.temporaryFolder;
    handlerServices.incomingFolder = self.m_services.incomingFolder;
    handlerServices.deviceName = self.m_services.deviceName;
    handlerServices.userName = self.m_services.userName();
    auto handler = CRProtocolMessageHandler::create(std::move(handlerServices));
    // On failure the half-built manager is destroyed on return, still without discovery or
    // keep-alive, which is why the destructor tests its members for null.
    if (!handler) return handler.error();
    self.m_handler = std::move(*handler);
    self.m_discovery = std::make_unique<CRDeviceDiscovery>(self.m_services.sockets, *self.m_services.loop,
                                                           self.m_services.settings.discovery,
                                                           self.m_services.ownAddresses);
    // The three actions are the connection check, the ping and the close. They use the manager
    // raw, which works because it owns the keep-alive and stops it in its destructor.
    self.m_keepAlive = std::make_unique<CRLinkKeepAlive>(
        *self.m_services.loop,
        CRLinkKeepAlive::Actions{[&self] { return self.isTCPConnected(); },
                                 [&self] { self.m_handler->sendPingMessage(); },
                                 [&self] { self.m_handler->closeConnection(); }});
    return manager;
}

CRDeviceConnectionManager::CRDeviceConnectionManager(Services services) : m_services(std::move(services)) {}

CRDeviceConnectionManager::~CRDeviceConnectionManager() {
    m_tcpModeObservation.reset();
    if (m_keepAlive) m_keepAlive->stop();
    if (m_discovery) m_discovery->close();
    if (m_link) {
        // The listener is cut before the link is closed, so that the closing does not call through
        // the transport into a manager that is being destroyed.
        m_link->setListener({});
        m_link->cancelConnecting();
        m_link->close();
        m_link->stopListening();
    }
}

// MARK: Announcing and listening

bool CRDeviceConnectionManager::createTCPServer() {
    // A port other than 0 means the server already listens. stopAllConnections does not stop the
    // server, so later announcing runs come back here and must not listen a second time.
    if (m_tcpPort != 0) return true;
    auto port = m_link->listen(m_services.settings.listenAddress, m_services.settings.tcpPort);
    if (!port) {
        LOG_ERROR("Device link: cannot listen on TCP port %@: %@", std::to_string(m_services.settings.tcpPort),
                  port.error().localizedDescription());
        return false;
    }
    m_tcpPort = *port;
    return true;
}

// The user name is fetched at each call, so an announcing run carries whoever is signed in when it
// starts. The file name goes out empty, as no file is involved yet.
base::Data CRDeviceConnectionManager::discoveryMessage() const {
    base::ValueDictionary properties{{"DeviceName", base::Value(m_services.deviceName)},
                                     {"UserName", base::Value(m_services.userName())},
                                     {"Platform", base::Value("iOS")},
                                     {"FileName", base::Value("")}};
    return base::dataFromString(CRProtocolMessageManager().makeProtocolMessage(
        CRProtocolStatus::connectionRequest, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
        std::move(properties)));
}

void CRDeviceConnectionManager::startSendingBroadcastMessagesAndCreateTCPServer() {
    m_sequence.check();
    // The server comes first: an announcement invites peers to connect, so without a listening
    // port nothing is announced.
    if (!createTCPServer()) return;
    m_listening = false;
    // For example, with 5000 configured and a discovery left on 5001 by startUDPConnection, the
    // old one is closed and a new one made for 5000. With equal ports the present object is used
    // again.
    if (m_discovery->port() != m_services.settings.discovery.udpPort) {
        // Listening on another port left its discovery behind: announce on ours.
        m_discovery->close();
        m_discovery = std::make_unique<CRDeviceDiscovery>(m_services.sockets, *m_services.loop,
                                                          m_services.settings.discovery, m_services.ownAddresses);
    }
    // One message per run: every datagram of it carries the same UUIDs.
    auto started = m_discovery->startAnnouncing(discoveryMessage(), [this] { return isTCPConnected(); });
    if (!started) LOG_ERROR("CRBroadcastManager Init and Sending error");
}

void CRDeviceConnectionManager::stopSendingBroadcastMessages() {
    m_sequence.check();
    m_discovery->stopAnnouncing();
}

void CRDeviceConnectionManager::startConnection() {
    startUDPConnection(m_services.settings.discovery.udpPort, true);
}

void CRDeviceConnectionManager::startUDPConnection(std::uint16_t port, bool bindIt) {
    m_sequence.check();
    // Ends a running connection and announcing too. It also clears m_listening, so the flag must
    // be set after this call.
    stopAllConnections();
    m_listening = true;
    if (!bindIt) return; // nothing to hear without a bound port
    CRDiscoverySettings settings = m_services.settings.discovery;
    settings.udpPort = port;
    m_discovery = std::make_unique<CRDeviceDiscovery>(m_services.sockets, *m_services.loop, std::move(settings),
                                                      m_services.ownAddresses);
    // The callback keeps a plain pointer to the notification center and not to the manager, so the
    // center must outlive the discovery.
    auto* center = m_services.notificationCenter;
    auto listening = m_discovery->startListening([center](const std::string& address, const std::string& name) {
        center->post(kNewUDPMessageNotification, nullptr, CRUDPMessage{address, name});
    });
    if (!listening) {
        // Taken back on failure, or state would report listening and the next disconnect would try
        // to listen again.
        m_listening = false;
        m_services.prompts->showAlert(base::localized("Connection failed"),
                                      base::localized("Nearby devices cannot be found on this network."));
    }
}

std::uint16_t CRDeviceConnectionManager::listeningUDPPort() const { return m_discovery->listeningPort(); }

// MARK: Connecting

void CRDeviceConnectionManager::connectToDevice(const std::string& address) {
    m_sequence.check();
    m_connecting = true;
    // Announcements are ignored while the attempt runs. A failed attempt, here or in linkClosed,
    // lifts this again. m_listening is left as it was, so disconnect can later tell that the crew
    // came from the list of devices.
    m_discovery->setIgnoring(true);
    const base::WeakHandle<CRDeviceConnectionManager> weak(weak_from_this());
    // The peer is called on this device's own tcpPort setting, so both devices must be set to the
    // same port. The callback holds the manager weakly and hands the work over to it by a post
    // instead of doing it inside the link's call.
    m_link->connectTo(address, m_services.settings.tcpPort, [weak](const base::Error& error) {
        weak.post([error](CRDeviceConnectionManager& self) {
            LOG_INFO("Device link: connecting failed: %@", error.localizedDescription());
            self.m_connecting = false;
            self.m_discovery->setIgnoring(false);
            self.m_services.prompts->stopActivityIndicator();
            const std::string reason = base::localized("The selected device cannot be reached.");
            self.m_services.prompts->showAlert(base::localized("Connection failed"), reason);
            self.m_connectFailures.notify(reason);
        });
    });
}

void CRDeviceConnectionManager::linkOpened() {
    // Whoever is signed in now is named to this peer.
    m_handler->setUserName(m_services.userName());
    if (!m_link->currentIsClient()) return; // a peer connected here: it speaks first
    LOG_INFO("Starting client workflow");
    m_handler->sendRequestConnection();
}

void CRDeviceConnectionManager::linkActivity() { m_keepAlive->restartPingListener(); }

// Reports only a link that this device opened and the peer never accepted. The loss of an accepted
// link is handled by connectionStateChanged, and an attempt that fails to connect by the callback
// in connectToDevice.
void CRDeviceConnectionManager::linkClosed(bool wasClient, bool wasAccepted) {
    if (!wasClient || wasAccepted) return;
    // The device this one connected to ended the link before accepting it:
    // refused, or gone. The crew sees it instead of a screen that waits.
    m_connecting = false;
    m_discovery->setIgnoring(false);
    // When stopAllConnections closes the link itself, the state is reset but the crew sees no
    // failure.
    if (m_stopping) return;
    m_services.prompts->stopActivityIndicator();
    const std::string reason = base::localized("The other device did not accept the connection.");
    m_services.prompts->showAlert(base::localized("Connection failed"), reason);
    m_connectFailures.notify(reason);
}

// Passes the decision to the crew; `answer` travels on with the prompt. A device named "Tablet 7"
// gives the text "Tablet 7 wants to establish a connection" when the phrase is not translated.
void CRDeviceConnectionManager::connectionRequested(const std::string& deviceName,
                                                    std::function<void(bool accept)> answer) {
    m_services.prompts->askToAcceptConnection("Corvane", deviceName + " " + base::localized("wants to establish a connection"),
                                              base::localized("Accept"), base::localized("Refuse"), std::move(answer));
}

void CRDeviceConnectionManager::connectionStateChanged(bool established) {
    if (established) {
        // Marked first, so that from here on an end of the link counts as a loss and not as a
        // refusal.
        m_transport->markAccepted();
        m_connecting = false;
        m_discovery->stopAnnouncing();
        m_keepAlive->startPingTimer();
        m_services.prompts->showSnackbar(base::localized("Connection established"), "checkmark.circle");
        return;
    }
    // stopAllConnections closes links itself and plans what follows.
    if (m_stopping) return;
    m_services.prompts->showSnackbar(base::localized("Connection lost"), "xmark.circle");
    // Not only a cleanup: disconnect also chooses what comes next, listening or announcing.
    disconnect();
}

void CRDeviceConnectionManager::fileRejected() {
    m_services.prompts->showAlert(base::localized("Error"), base::localized("The other device refused the file."));
}

// MARK: Ending

void CRDeviceConnectionManager::disconnect() {
    m_sequence.check();
    m_services.prompts->stopActivityIndicator();
    // Read before stopAllConnections, which clears the flag. It stays true through a connection
    // made from the listening state, so losing such a connection leads back to listening.
    const bool wasListening = m_listening;
    stopAllConnections();
    if (wasListening) {
        // The crew is looking for devices: hear announcements again.
        startConnection();
        return;
    }
    // Taken after stopAllConnections has raised the counter. If it went from 4 to 5, the postponed
    // step runs only while it is still 5; another stop makes it 6 and the step does nothing. Two
    // disconnects in a row therefore start announcing once.
    const std::uint64_t generation = m_generation;
    const base::WeakHandle<CRDeviceConnectionManager> weak(weak_from_this());
    weak.postLater([generation](CRDeviceConnectionManager& self) {
        if (self.m_generation != generation || self.m_listening) return;
        // The setting is read when the step runs, so a change made in between counts.
        if (self.m_services.preferences->tcpModeEnabled()) self.startSendingBroadcastMessagesAndCreateTCPServer();
    });
}

void CRDeviceConnectionManager::stopAllConnections() {
    m_sequence.check();
    // Makes a re-announcement still pending from an earlier disconnect void.
    ++m_generation;
    // The discovery is closed but not released: other methods use m_discovery without a null
    // check.
    m_discovery->close();
    m_listening = false;
    m_connecting = false;
    // Stopped at once: a ping tick after this would close and re-announce.
    m_keepAlive->stop();
    // Covers an attempt that has not opened yet; the close below covers a link that has.
    m_link->cancelConnecting();
    if (m_link->isConnected()) {
        // The handler hears the close (and posts the loss); its delegate
        // call is not a disconnect of its own.
        m_stopping = true;
        m_link->close();
        m_stopping = false;
    }
}

// MARK: State

bool CRDeviceConnectionManager::isTCPConnected() const {
    // An open link is not enough: until the peer's request has been accepted, the manager counts
    // as connecting.
    return m_link->isConnected() && m_handler->connectionAccepted();
}

// The order of the tests matters, since several can hold at once. A device that was listening and
// then connects keeps m_listening set, so connected and connecting must be tested before
// listening. An open link without acceptance counts as connecting, also when the peer opened it.
CRDeviceConnectionManager::State CRDeviceConnectionManager::state() const {
    if (isTCPConnected()) return State::connected;
    if (m_connecting || m_link->isConnected()) return State::connecting;
    if (m_listening) return State::listening;
    if (m_discovery->isAnnouncing()) return State::announcing;
    return State::idle;
}

std::string CRDeviceConnectionManager::connectedDeviceName() const {
    // Empty until the connection is accepted, even if the handler already knows a name.
    return isTCPConnected() ? m_handler->connectedDeviceName() : std::string();
}

// MARK: The setting

void CRDeviceConnectionManager::observeTCPModeSetting() {
    m_sequence.check();
    // Repeated calls are harmless: the first one registers the observer and the rest return here.
    if (m_observing) return;
    m_observing = true;
    const base::WeakHandle<CRDeviceConnectionManager> weak(weak_from_this());
    // The returned observation is kept as a member and reset first in the destructor.
    m_tcpModeObservation = m_services.preferences->userDefaults().addObserver(
        kTcpModeEnabledPreference, [weak](const base::Value&, const base::Value&) {
            // The old and new values are ignored, because tcpModeChanged reads the setting itself
            // when it runs. After a quick off and on, a call that runs late acts on the latest
            // value.
            weak.post([](CRDeviceConnectionManager& self) { self.tcpModeChanged(); });
        });
}

void CRDeviceConnectionManager::tcpModeChanged() {
    if (!m_services.preferences->tcpModeEnabled()) {
        // Switching the mode off ends everything under way, including an accepted connection and a
        // search for devices.
        stopAllConnections();
        return;
    }
    startSendingBroadcastMessagesAndCreateTCPServer();
    // TCP mode switches peer sync off.
    m_services.preferences->setBoolForKey(false, kDittoEnabledPreference);
}

} // namespace corvane
