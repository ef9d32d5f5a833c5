/*
 * Builds the app's two device links, TCP and nearby peers, and gives them the same prompts,
 * settings, device name and folder for received files. The parts are made in order of need: the
 * device connection manager, the nearby handler, the protocol handler over its transport, and last
 * the services through which the app core drives both links. A failure on the way returns the
 * error and drops the half-made AppLinks, so the destructor has to cope with parts not yet set.
 * After that, one observer asks a newly joined peer for a connection, and another carries nearby
 * messages from a private notification centre to the default one.
 */
#include "LinksAssembly.h"

#include <deque>
#include <functional>
#include <utility>

#include "NotAvailableHere.h"
#include "SynchronizationWiring.h"
#include "app/core/CRPeerServices.h"
#include "base/FileManager.h"
#include "base/Localization.h"
#include "base/NotificationCenter.h"
#include "base/RunLoop.h"
#include "core/screens/CRUtilitiesUI.h"
#include "core/services/CRConnectionNotifications.h"
#include "core/services/CRContainerPaths.h"
#include "core/services/CRPreferences.h"
#include "core/services/CRUtilities.h"
#include "net/NearbyPeers.h"
#include "net/Sockets.h"
#include "transfer/lan/CRDeviceConnectionManager.h"
#include "transfer/lan/CRSSID.h"
#include "transfer/messages/CRProtocolMessageHandler.h"
#include "transfer/messages/CRProtocolMessageNotifications.h"
#include "transfer/nearby/CRMultiPeerHandler.h"
#include "transfer/nearby/CRNearbyProtocolTransport.h"
#include "ui/AlertAction.h"
#include "ui/AlertController.h"
#include "ui/Image.h"
#include "wifi/WifiNetworkName.h"

namespace corvane {

namespace {

// What both links show the crew, over the main window. Questions are asked
// one at a time: a new one waits until the one on screen is answered.
class LinkPrompts final : public CRDeviceConnectionPrompts,
                          public CRMultiPeerPrompts,
                          public std::enable_shared_from_this<LinkPrompts> {
public:
    void askToAcceptConnection(const std::string& title, const std::string& message, const std::string& acceptTitle,
                               const std::string& refuseTitle, std::function<void(bool accepted)> answer) override {
        // The question on screen stays at the front of the queue until it is answered. A size of 1
        // after the push therefore means that nothing was showing; at 2 or more, the new question
        // waits for its turn.
        m_questions.push_back({title, message, acceptTitle, refuseTitle, std::move(answer)});
        if (m_questions.size() == 1) askNext();
    }
    void showAlert(const std::string& title, const std::string& message) override {
        showAlertOverMainWindow(title, message);
    }
    void showSnackbar(const std::string& text, const std::string& systemImage) override {
        CRUtilitiesUI::showSnackbarOnViewControllerWithTextAndImage(nullptr, text, ui::Image::systemNamed(systemImage),
                                                                    nullptr);
    }
    // This app shows no app-wide activity indicator for the links.
    void stopActivityIndicator() override {}

private:
    struct Question {
        std::string title, message, acceptTitle, refuseTitle;
        std::function<void(bool)> answer;
    };
    void askNext() {
        if (m_questions.empty()) return;
        const Question& question = m_questions.front();
        auto alert = ui::AlertController::make(question.title, question.message, ui::AlertControllerStyle::Alert);
        std::weak_ptr<LinkPrompts> weak = weak_from_this();
        // Both buttons share this handler. It holds the prompts weakly, so an alert still on
        // screen does not keep them alive, and a tap after they have gone does nothing.
        auto answered = [weak](bool accepted) {
            auto self = weak.lock();
            if (!self || self->m_questions.empty()) return;
            // The callback is moved out first because pop_front destroys the question that holds
            // it.
            auto answer = std::move(self->m_questions.front().answer);
            self->m_questions.pop_front();
            if (answer) answer(accepted);
            self->askNext();
        };
        alert->addAction(ui::AlertAction::make(question.refuseTitle, ui::AlertActionStyle::Cancel,
                                               [answered](ui::AlertAction&) { answered(false); }));
        alert->addAction(ui::AlertAction::make(question.acceptTitle, ui::AlertActionStyle::Default,
                                               [answered](ui::AlertAction&) { answered(true); }));
        CRUtilitiesUI::show(alert);
    }
    std::deque<Question> m_questions;
};

// The app core's link members over the two links; the peer store's members
// answer as before, since the peer store is not built into this app yet.
class LinkPeerServices final : public CRPeerServices {
public:
    LinkPeerServices(std::shared_ptr<CRDeviceConnectionManager> deviceConnection,
                     std::shared_ptr<CRMultiPeerHandler> multiPeer, std::shared_ptr<CRSSID> ssid)
        : m_deviceConnection(std::move(deviceConnection)), m_multiPeer(std::move(multiPeer)), m_ssid(std::move(ssid)) {}

    void startPeerSyncStore() override { m_peerStore.startPeerSyncStore(); }
    void stopPeerSyncSynchronisation() override { m_peerStore.stopPeerSyncSynchronisation(); }
    void startMultiPeer() override { m_multiPeer->start(); }
    void stopMultiPeerAdvertising() override { m_multiPeer->stopAdvertising(); }
    // Restarts the same handler object, so the protocol transport and the observers tied to it
    // need not be made anew.
    void restartMultiPeer() override {
        m_multiPeer->stop();
        m_multiPeer->start();
    }
    void observeDeviceConnectionSetting() override { m_deviceConnection->observeTCPModeSetting(); }
    void startDeviceConnection() override { m_deviceConnection->startSendingBroadcastMessagesAndCreateTCPServer(); }
    void closeDeviceConnection() override { m_deviceConnection->stopAllConnections(); }
    // The pointer is never null here, since assemble refuses inputs without an ssid before
    // anything is made.
    std::optional<std::string> currentSSID() const override { return currentSSIDOf(*m_ssid); }

private:
    std::shared_ptr<CRDeviceConnectionManager> m_deviceConnection;
    std::shared_ptr<CRMultiPeerHandler> m_multiPeer;
    std::shared_ptr<CRSSID> m_ssid;
    PeerServicesNotAvailableHere m_peerStore;
};

// For parts found missing during assembly; errors from creating the connection manager or the
// protocol handler are passed on unchanged.
base::Error linksError(const std::string& reason) { return base::Error("CorvaneDomain", 1, reason); }

// The crew of the nearby protocol link: the peer is on the session only
// because the crew accepted its invitation, so its handshake is accepted.
class NearbyLinkCrew final : public CRProtocolMessageHandlerDelegate {
public:
    void connectionRequested(const std::string&, std::function<void(bool)> answer) override { answer(true); }
    void connectionStateChanged(bool) override {}
    void fileRejected() override {}
};

} // namespace

// Members are destroyed in reverse order: the observer tokens first, then the handler and its
// delegate, then the centre and the socket thread. A new member that uses one of these belongs
// below it.
struct AppLinks::Impl {
    // Runs the nearby sessions' sockets; outlives the handler (destroyed last).
    net::nearby::IoThread io;
    // The nearby protocol link's own centre, made before and gone after its handler.
    base::NotificationCenter nearbyCenter;
    std::shared_ptr<NearbyLinkCrew> nearbyCrew = std::make_shared<NearbyLinkCrew>();
    std::shared_ptr<CRProtocolMessageHandler> nearbyHandler;
    // Watches the default centre for peers joining, while the token below watches nearbyCenter for
    // messages to pass on.
    base::ObserverToken nearbyPeerState;
    base::ObserverToken nearbyForward;
};

std::shared_ptr<CRSSID> makeLinkSSID() {
    return std::make_shared<CRSSID>(std::shared_ptr<wifi::WifiNetworkNameSource>(wifi::makeNetworkManagerWifiName()));
}

// An empty name from the source means no network name is known, and callers get nullopt for it.
std::optional<std::string> currentSSIDOf(const CRSSID& ssid) {
    std::string name = ssid.fetchSSIDInfo();
    if (name.empty()) return std::nullopt;
    return name;
}

// Also runs for an AppLinks that assemble gave up on. If the connection manager could not be made,
// for example, m_impl is set but m_multiPeer is still null.
AppLinks::~AppLinks() {
    if (m_multiPeer) m_multiPeer->stop();
    if (m_impl) {
        // The observers go before the handler, so that no late peer change or message sets off
        // work on a link being taken down.
        m_impl->nearbyPeerState = {};
        m_impl->nearbyForward = {};
        m_impl->nearbyHandler.reset();
    }
    // The services share ownership of both links, so they go first; otherwise the two resets below
    // would not release the links.
    m_peerServices.reset();
    // This handler was given a plain pointer to the socket thread in m_impl, so it is let go while
    // m_impl still stands.
    m_multiPeer.reset();
    m_deviceConnection.reset();
}

// Relies on m_deviceConnection being set, which holds for every AppLinks that assemble hands out.
std::shared_ptr<CRProtocolMessageHandler> AppLinks::protocolMessageHandler() const {
    return m_deviceConnection->protocolMessageHandler();
}

// The pointer is good only as long as this AppLinks. Nearby messages of the "briefing" module have
// to be observed here, as they are not passed on to the default centre.
base::NotificationCenter* AppLinks::nearbyNotificationCenter() const { return &m_impl->nearbyCenter; }

base::Result<std::shared_ptr<AppLinks>> AppLinks::assemble(LinksInputs inputs) {
    if (!inputs.ssid) return linksError("The device links were made without: ssid");
    std::shared_ptr<AppLinks> links(new AppLinks());
    // Made before the links because they take the addresses of its socket thread and notification
    // centre.
    links->m_impl = std::make_unique<Impl>();
    // One object serves both links, so a question from one waits while a question from the other
    // is on screen.
    auto prompts = std::make_shared<LinkPrompts>();
    // The callbacks below keep this reference, so the preferences must outlive the links.
    CRPreferences& preferences = inputs.preferences;
    // Worked out once and copied to all three services, so both links announce the same name for
    // as long as they live.
    const std::string deviceName = CRUtilities::generatedDeviceName(preferences);
    // Files from peers arrive apart from the crew's folders; the hand-over
    // and the transfer area take them from here.
    const std::string linkFolder = inputs.paths.applicationTemporaryFolderPath() + "/DeviceLink";
    links->m_receivedFilesFolder = linkFolder + "/Received";

    CRDeviceConnectionManager::Services lan;
    lan.sockets = net::SocketService::make();
    lan.loop = &base::RunLoop::main();
    lan.notificationCenter = &base::NotificationCenter::defaultCenter();
    lan.preferences = &preferences;
    lan.prompts = prompts;
    lan.settings.limits = CRProtocolMessageLimits::fromPreferences(preferences);
    lan.temporaryFolder = linkFolder + "/Arriving";
    lan.incomingFolder = links->m_receivedFilesFolder;
    lan.deviceName = deviceName;
    // Read at each call, so a sign-in after assembly is seen; with nobody signed in the name is
    // empty.
    lan.userName = [&preferences] { return preferences.signedInUser().value_or(""); };
    lan.ownAddresses = [] { return net::localIPv4Addresses(); };
    // Without ports, the default settings stand. With ports but an empty address, only the port
    // numbers change and the device still counts all the host's addresses as its own.
    if (inputs.ports) {
        lan.settings.tcpPort = inputs.ports->tcp;
        lan.settings.discovery.udpPort = inputs.ports->udp;
        if (!inputs.ports->address.empty()) {
            // One address of the host's for this device, another for its peer:
            // it listens and announces on its own, and only its own is its.
            const std::string address = inputs.ports->address;
            lan.settings.listenAddress = address;
            lan.settings.discovery.bindAddress = address;
            lan.settings.discovery.sendAddress = address;
            lan.settings.discovery.broadcastAddress = inputs.ports->peerAddress;
            // Replaces the list of all local addresses set above. With two devices on one host,
            // that list would hold the peer's address too, and each would take the other for
            // itself.
            lan.ownAddresses = [address] { return std::vector<std::string>{address}; };
        }
    }
    auto manager = CRDeviceConnectionManager::create(std::move(lan));
    if (!manager) return manager.error();
    links->m_deviceConnection = *manager;

    CRMultiPeerHandler::Services nearby;
    nearby.preferences = &preferences;
    nearby.notificationCenter = &base::NotificationCenter::defaultCenter();
    nearby.prompts = prompts;
    nearby.io = &links->m_impl->io;
    nearby.network.receiveFolder = linkFolder + "/Nearby";
    if (inputs.ports) nearby.network.beaconPort = inputs.ports->nearby;
    (void)base::FileManager::createDirectory(nearby.network.receiveFolder);
    // Files the nearby session sends by itself land here, while those sent as protocol messages
    // over either link land in the Received folder.
    links->m_nearbyFilesFolder = nearby.network.receiveFolder.string();
    nearby.deviceName = [deviceName] { return deviceName; };
    nearby.limits = CRProtocolMessageLimits::fromPreferences(preferences);
    // Checked before create, so a missing service becomes an error naming the first one absent.
    if (auto missing = nearby.verify(); !missing.empty())
        return linksError("The nearby-peer handler was made without: " + missing.front());
    links->m_multiPeer = CRMultiPeerHandler::create(std::move(nearby));

    CRProtocolMessageHandler::Services nearbyLink;
    // Comes from the nearby handler, which therefore has to be made first.
    nearbyLink.transport = links->m_multiPeer->protocolTransport();
    nearbyLink.delegate = links->m_impl->nearbyCrew;
    // A centre of its own lets the forwarder below look at each message before the rest of the app
    // sees it.
    nearbyLink.notificationCenter = &links->m_impl->nearbyCenter;
    nearbyLink.limits = CRProtocolMessageLimits::fromPreferences(preferences);
    // Kept apart from the TCP link's Arriving folder, so that files still arriving on the two
    // links do not mix.
    nearbyLink.temporaryFolder = linkFolder + "/NearbyArriving";
    nearbyLink.incomingFolder = links->m_receivedFilesFolder;
    nearbyLink.deviceName = deviceName;
    // Only the name at assembly; it is set afresh just before a connection request is sent.
    nearbyLink.userName = preferences.signedInUser().value_or("");
    auto nearbyHandler = CRProtocolMessageHandler::create(std::move(nearbyLink));
    if (!nearbyHandler) return nearbyHandler.error();
    links->m_impl->nearbyHandler = *nearbyHandler;
    links->m_nearbyHandler = *nearbyHandler;
    // Each end asks once its peer is on the session; whichever request comes
    // first is accepted on both ends.
    std::weak_ptr<CRProtocolMessageHandler> weakNearby = *nearbyHandler;
    // Both are held weakly, so a request still queued when the links go finds nothing to lock and
    // returns before it touches the preferences.
    std::weak_ptr<CRNearbyProtocolTransport> weakTransport = links->m_multiPeer->protocolTransport();
    links->m_impl->nearbyPeerState = base::NotificationCenter::defaultCenter().addObserver(
        kPeerDidChangeStateNotification, nullptr, nullptr,
        [weakNearby, weakTransport, &preferences](const CRPeerStateChange& change) {
            if (change.state != 2) return;
            // The request goes out on a later turn of the main loop, not from inside the
            // notification.
            base::RunLoop::main().post([weakNearby, weakTransport, &preferences] {
                auto handler = weakNearby.lock();
                auto transport = weakTransport.lock();
                // Looked at again because things may have changed since the post: the peer may
                // have left, or its own request may already have been accepted, which makes a
                // second one needless.
                if (!handler || !transport || !transport->isConnected() || handler->connectionAccepted()) return;
                handler->setUserName(preferences.signedInUser().value_or(""));
                handler->sendRequestConnection();
            });
        });
    // Listens on the private centre and posts to the default one, so a forwarded message does not
    // come back here.
    links->m_impl->nearbyForward = links->m_impl->nearbyCenter.addObserver(
        kDidReceiveProtocolMessageNotification, nullptr, nullptr, [](const CRReceivedProtocolMessage& received) {
            const auto module = received.protocolMessage.find("Module");
            // A message with no module, or one that is not a string, gets an empty name and is
            // still passed on.
            const std::string name = module == received.protocolMessage.end()
                                         ? std::string()
                                         : module->second.stringValue().value_or("");
            if (name == "briefing") return;
            base::NotificationCenter::defaultCenter().post(kDidReceiveProtocolMessageNotification, nullptr, received);
        });

    links->m_peerServices =
        std::make_shared<LinkPeerServices>(links->m_deviceConnection, links->m_multiPeer, inputs.ssid);
    return links;
}

} // namespace corvane
