/*
 * Presents the TCP link and the nearby session as one source of events and one way to send a file.
 * Notifications from the links become events that observers get on a later turn of the main queue.
 * A file goes to the nearby peers when one is connected, otherwise over TCP. Files sent through a
 * protocol handler wait in a list under their request id until the handler reports the outcome;
 * direct nearby transfers carry their own completion. Objects are made through create() or over(),
 * because observing needs shared ownership to be in place.
 */
#include "DeviceLinksAdapter.h"

#include <fstream>
#include <optional>
#include <system_error>
#include <utility>

#include "LinksAssembly.h"
#include "base/DispatchQueue.h"
#include "base/NotificationCenter.h"
#include "core/services/CRConnectionNotifications.h"
#include "core/services/CRPreferences.h"
#include "log/Log.h"
#include "net/NearbyPeers.h"
#include "transfer/lan/CRDeviceConnectionManager.h"
#include "transfer/messages/CRProtocolMessageHandler.h"
#include "transfer/nearby/CRMultiPeerHandler.h"
#include "transfer/nearby/CRMultiPeerNotifications.h"
#include "transfer/screens/CRTransferReceivedFiles.h"

namespace corvane {

namespace {

// Every error made here has the same domain and code, so only the reason text tells one from
// another.
base::Error linkError(const std::string& reason) { return base::Error("CorvaneDomain", 1, reason); }

// A file the sender can really read: a regular file that opens. An empty
// file is sent as it is; a missing one is an error, never an empty file.
base::Result<void> readable(const std::filesystem::path& path) {
    // The error code overload keeps a file system failure from throwing; such a failure counts as
    // not being a regular file.
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        return linkError("\"" + path.filename().string() + "\" is not a file that can be sent.");
    // Opening the file is the test of access, which the file's type alone does not show. The
    // stream closes again on return, so a sender opens the file anew.
    std::ifstream stream(path, std::ios::binary);
    if (!stream) return linkError("\"" + path.filename().string() + "\" cannot be read.");
    return {};
}

} // namespace

// Preferences, notification centre and device connection are required, because later methods use
// them without a null check. The nearby session and its handler may be absent; the methods that
// use them check first.
base::Result<std::shared_ptr<AppDeviceLinks>> AppDeviceLinks::create(Services services) {
    if (!services.preferences) return linkError("The device links were made without: preferences");
    if (!services.notificationCenter) return linkError("The device links were made without: notificationCenter");
    if (!services.deviceConnection) return linkError("The device links were made without: deviceConnection");
    std::shared_ptr<AppDeviceLinks> links(new AppDeviceLinks(std::move(services)));
    // Must come after the shared pointer exists: startObserving() uses weak_from_this(), which
    // would give an empty pointer inside the constructor, and every observer would then do
    // nothing.
    links->startObserving();
    return links;
}

base::Result<std::shared_ptr<AppDeviceLinks>> AppDeviceLinks::over(const AppLinks& links, CRPreferences& preferences) {
    Services services;
    services.preferences = &preferences;
    services.notificationCenter = &base::NotificationCenter::defaultCenter();
    services.deviceConnection = links.deviceConnection();
    services.multiPeer = links.multiPeer();
    services.nearbyHandler = links.nearbyProtocolMessageHandler();
    // Stricter than create(): links built from the app's own set must have the nearby session. A
    // missing device connection is left for create() to report.
    if (!services.multiPeer) return linkError("The device links were made without: multiPeer");
    return create(std::move(services));
}

AppDeviceLinks::AppDeviceLinks(Services services) : m_services(std::move(services)) {}

// Observers are dropped first. The pending callbacks are then moved out and queued, each owning
// its callback, so none of them touches this object after it is gone.
AppDeviceLinks::~AppDeviceLinks() {
    m_tokens.clear();
    // Whoever still waits hears that the file did not go.
    auto sending = std::move(m_sending);
    for (auto& [requestId, done] : sending)
        base::DispatchQueue::main().async([done = std::move(done)] {
            done(linkError("The device links were closed before the file was sent."));
        });
}

void AppDeviceLinks::startObserving() {
    // The links post on the main queue; each notification is read at once,
    // while the state it tells of holds, and passed on later (emit).
    auto& center = *m_services.notificationCenter;
    // Observers hold only a weak pointer, so the tokens kept in this object do not keep it alive,
    // and a notification that comes too late finds nothing to call.
    std::weak_ptr<AppDeviceLinks> weak = weak_from_this();
    m_tokens.push_back(center.addObserver(kNewUDPMessageNotification, nullptr, nullptr, [weak](const CRUDPMessage& m) {
        auto self = weak.lock();
        if (!self) return;
        CRDeviceLinkEvent event;
        event.kind = CRDeviceLinkEvent::Kind::announced;
        event.type = InterDeviceType::udp;
        // A device found by broadcast has no key of its own, so its address serves as both key and
        // address.
        event.key = m.address;
        event.address = m.address;
        event.displayName = m.deviceName;
        self->emit(std::move(event));
    }));
    m_tokens.push_back(
        center.addObserver(kPeerDidChangeStateNotification, nullptr, nullptr, [weak](const CRPeerStateChange& change) {
            auto self = weak.lock();
            if (!self) return;
            CRDeviceLinkEvent event;
            event.kind = CRDeviceLinkEvent::Kind::peerStateChanged;
            event.type = InterDeviceType::multipeer;
            // The notification names the peer by display name only; the key is derived from that
            // name.
            event.key = net::nearby::peerKeyForDisplayName(change.peerID);
            event.displayName = change.peerID;
            event.peerState = static_cast<int>(change.state);
            self->emit(std::move(event));
        }));
    m_tokens.push_back(center.addObserver(kTCPDidConnectNotification, nullptr, nullptr, [weak] {
        if (auto self = weak.lock()) self->tcpConnected();
    }));
    m_tokens.push_back(center.addObserver(kTCPLostConnectionNotification, nullptr, nullptr, [weak] {
        if (auto self = weak.lock()) self->tcpLost();
    }));
    m_tokens.push_back(m_services.deviceConnection->observeConnectFailures([weak](const std::string& reason) {
        auto self = weak.lock();
        // A failure counts only while an address is remembered from connect(). Taking the address
        // below empties the member, so a second report for the same attempt is ignored.
        if (!self || self->m_connectingAddress.empty()) return;
        CRDeviceLinkEvent event;
        event.kind = CRDeviceLinkEvent::Kind::connectFailed;
        event.type = InterDeviceType::udp;
        event.key = std::exchange(self->m_connectingAddress, std::string());
        // Copied from the key, since the exchange above has already emptied the remembered
        // address.
        event.address = event.key;
        event.reason = reason;
        self->emit(std::move(event));
    }));
    // Both handlers report into the same pending list, where finishFile() finds the entry by
    // request id. The nearby handler may be null and is then skipped.
    for (const auto& handler : {m_services.deviceConnection->protocolMessageHandler(), m_services.nearbyHandler}) {
        if (!handler) continue;
        m_tokens.push_back(handler->observeFileOutcomes(
            [weak](const std::string& requestId, const base::Result<void>& outcome) {
                if (auto self = weak.lock()) self->finishFile(requestId, outcome);
            }));
    }
}

// Queues the event with a weak pointer: observers never run inside the notification or call that
// caused it, and an event still queued when this object goes is dropped.
void AppDeviceLinks::emit(CRDeviceLinkEvent event) {
    std::weak_ptr<AppDeviceLinks> weak = weak_from_this();
    base::DispatchQueue::main().async([weak, event = std::move(event)] {
        if (auto self = weak.lock()) self->m_observers.notify(event);
    });
}

// Checks the connection itself as well as the flag, so a notification that arrives when the link
// is already down again makes no event.
void AppDeviceLinks::tcpConnected() {
    // Both sides post it once their link is accepted; one link, one event.
    if (m_linkUp || !m_services.deviceConnection->isTCPConnected()) return;
    m_linkUp = true;
    CRDeviceLinkEvent event;
    event.kind = CRDeviceLinkEvent::Kind::linkEstablished;
    event.type = InterDeviceType::udp;
    // Holds the address given to connect() when this side dialled. It is empty when no address was
    // remembered, as after startListening() when the other device made the link.
    event.key = std::exchange(m_connectingAddress, std::string());
    event.address = event.key;
    event.displayName = m_services.deviceConnection->connectedDeviceName();
    // Goes up by one per link, and tcpLost() sends the same number: if one link gets 4, its loss
    // carries 4 and the next link gets 5.
    event.connectionID = ++m_connectionID;
    emit(std::move(event));
}

// The flag lets a loss through only after an established event, so observers see the two in pairs.
void AppDeviceLinks::tcpLost() {
    // Posted for every closed link, accepted or not.
    if (!m_linkUp) return;
    m_linkUp = false;
    CRDeviceLinkEvent event;
    event.kind = CRDeviceLinkEvent::Kind::linkLost;
    event.type = InterDeviceType::udp;
    event.connectionID = m_connectionID;
    emit(std::move(event));
}

bool AppDeviceLinks::multiPeerModeEnabled() const { return m_services.preferences->multiPeerModeEnabled(); }

bool AppDeviceLinks::tcpModeEnabled() const { return m_services.preferences->tcpModeEnabled(); }

void AppDeviceLinks::startBrowsing() {
    m_sequence.check();
    if (!m_services.multiPeer) return;
    // The browser exists once the transport has started (the app core starts
    // it when the setting is on); before that there is nothing to browse.
    if (auto* browser = m_services.multiPeer->serviceBrowser()) browser->startBrowsingForPeers();
    // Peers found earlier are forgotten even when there is no browser yet, so foundPeers() starts
    // from an empty list.
    m_services.multiPeer->clearFoundedPeers();
}

void AppDeviceLinks::stopBrowsing() {
    m_sequence.check();
    if (!m_services.multiPeer) return;
    if (auto* browser = m_services.multiPeer->serviceBrowser()) browser->stopBrowsingForPeers();
}

void AppDeviceLinks::startListening() {
    m_sequence.check();
    // Forgets an attempt still under way, so that its late failure is not reported and a link
    // accepted from another device is not given the old address.
    m_connectingAddress.clear();
    m_services.deviceConnection->startConnection();
}

void AppDeviceLinks::resumeAnnouncing() {
    m_sequence.check();
    m_services.deviceConnection->startSendingBroadcastMessagesAndCreateTCPServer();
}

std::vector<CRNearbyDevice> AppDeviceLinks::foundPeers() const {
    m_sequence.check();
    std::vector<CRNearbyDevice> peers;
    // Without a nearby session the list is empty, which callers cannot tell from having found no
    // one.
    if (!m_services.multiPeer) return peers;
    for (const auto& [key, peer] : m_services.multiPeer->foundedPeerDict())
        peers.push_back({InterDeviceType::multipeer, key, peer.address, peer.displayName});
    return peers;
}

// Starts a connection and returns at once. Failures known here are emitted as connectFailed events
// rather than returned, so callers learn of them in the same way as of later ones.
void AppDeviceLinks::connect(const CRNearbyDevice& device) {
    m_sequence.check();
    // Holds the device by reference, which is fine only because it is called before connect()
    // returns; the event itself copies the fields.
    auto failed = [this, &device](const std::string& reason) {
        CRDeviceLinkEvent event;
        event.kind = CRDeviceLinkEvent::Kind::connectFailed;
        event.type = device.type;
        event.key = device.key;
        event.address = device.address;
        event.displayName = device.displayName;
        event.reason = reason;
        emit(std::move(event));
    };
    if (device.type == InterDeviceType::multipeer) {
        // Looks the peer up again by key, because the caller's device may come from an older list
        // and the session needs its own peer object for the invitation.
        const auto* found = [&]() -> const net::nearby::PeerID* {
            if (!m_services.multiPeer) return nullptr;
            const auto& peers = m_services.multiPeer->foundedPeerDict();
            const auto it = peers.find(device.key);
            return it == peers.end() ? nullptr : &it->second;
        }();
        if (!found) {
            failed("The device is no longer nearby.");
            return;
        }
        // Nothing is emitted for the invitation itself; a change in the peer's state reaches
        // observers through the peerStateChanged event.
        m_services.multiPeer->invitePeer(*found);
        return;
    }
    if (device.address.empty()) {
        failed("The device gave no address.");
        return;
    }
    // Set before the call, so that a success or failure posted while connectToDevice() runs
    // already finds the address.
    m_connectingAddress = device.address;
    m_services.deviceConnection->connectToDevice(device.address);
}

bool AppDeviceLinks::hasConnectedPeer() const {
    m_sequence.check();
    return m_services.multiPeer && !m_services.multiPeer->connectedPeers().empty();
}

bool AppDeviceLinks::isTCPConnected() const {
    m_sequence.check();
    return m_services.deviceConnection->isTCPConnected();
}

base::ObserverToken AppDeviceLinks::observe(std::function<void(const CRDeviceLinkEvent&)> observer) {
    m_sequence.check();
    return m_observers.add(std::move(observer));
}

// Checks the file first, then picks the link: nearby peers win over TCP when both are connected.
// An unreadable file is therefore reported as such even when no device is connected.
void AppDeviceLinks::sendFile(const std::filesystem::path& path, const std::string& fileName,
                              const std::string& module, std::function<void(base::Result<void>)> done) {
    m_sequence.check();
    // Every outcome is told on a later turn, so the caller never hears it
    // from inside its own call.
    auto later = [done](base::Result<void> outcome) {
        base::DispatchQueue::main().async([done, outcome = std::move(outcome)] {
            if (done) done(outcome);
        });
    };
    if (auto ok = readable(path); !ok) {
        later(ok.error());
        return;
    }
    if (hasConnectedPeer()) {
        sendOverNearby(path, fileName, module, std::move(done));
        return;
    }
    if (!isTCPConnected()) {
        later(linkError("No other device is connected."));
        return;
    }
    auto requestId = m_services.deviceConnection->protocolMessageHandler()->sendFile(path, fileName, module);
    if (!requestId) {
        later(requestId.error());
        return;
    }
    // The callback now waits for finishFile(), or for the destructor if no outcome comes before
    // that.
    m_sending.emplace_back(*requestId, std::move(done));
}

void AppDeviceLinks::sendOverNearby(const std::filesystem::path& path, const std::string& fileName,
                                    const std::string& module, std::function<void(base::Result<void>)> done) {
    // With files going as protocol messages, the peer's protocol link takes
    // what arrives on the session and keeps only files it was told of first:
    // the file goes through that link, announced, as over TCP.
    const auto& nearby = m_services.nearbyHandler;
    // All three must hold: the setting, a handler, and a link that handler has accepted. Otherwise
    // the file goes directly to each peer below.
    if (m_services.preferences->transferringDataViaProtocolMessageEnabled() && nearby && nearby->connectionAccepted()) {
        auto requestId = nearby->sendFile(path, fileName, module);
        if (!requestId) {
            base::DispatchQueue::main().async([done = std::move(done), error = requestId.error()] {
                if (done) done(error);
            });
            return;
        }
        m_sending.emplace_back(*requestId, std::move(done));
        return;
    }
    // To every connected peer; the sender hears once, when the last has ended,
    // of the first failure if there was one.
    struct Together {
        std::size_t left = 0;
        std::optional<base::Error> failure;
        std::function<void(base::Result<void>)> done;
    };
    // Relies on sendFile() having seen a connected peer. With an empty list no transfer would
    // start and the callback would never be told.
    const auto peers = m_services.multiPeer->connectedPeers();
    // Shared by the completions of all transfers, which do not use this object and so can still
    // finish after it is gone.
    auto together = std::make_shared<Together>();
    together->left = peers.size();
    together->done = std::move(done);
    for (const auto& peer : peers) {
        m_services.multiPeer->transferFileWithFileURLToPeer(
            path, fileName, module, peer, [together](std::optional<base::Error> error) {
                if (together->left == 0) return; // told twice: the first counts
                if (error && !together->failure) together->failure = std::move(error);
                // With three peers where the second fails, the count goes 3, 2, 1, 0; the sender
                // is told once, at 0, with the second peer's error.
                if (--together->left != 0) return;
                auto outcome = together->failure ? base::Result<void>(*together->failure) : base::Result<void>();
                base::DispatchQueue::main().async([done = std::move(together->done), outcome = std::move(outcome)] {
                    if (done) done(outcome);
                });
            });
    }
}

// Completes the pending file with this request id. An id that is not in the list is ignored, as is
// a repeated outcome, because the first one removes the entry.
void AppDeviceLinks::finishFile(const std::string& requestId, base::Result<void> outcome) {
    for (auto it = m_sending.begin(); it != m_sending.end(); ++it) {
        if (it->first != requestId) continue;
        // The callback is moved out before the erase destroys its entry. The erase also makes the
        // iterator invalid, so the loop must end with the return below.
        auto done = std::move(it->second);
        m_sending.erase(it);
        if (!outcome) LOG_WARN("[Transfer] A file was not sent: %@", outcome.error().debugDescription());
        base::DispatchQueue::main().async([done = std::move(done), outcome = std::move(outcome)] {
            if (done) done(outcome);
        });
        return;
    }
}

// The observer keeps a reference to the store of received files, which must therefore outlive the
// observation.
base::ObserverToken storeNearbyResources(base::NotificationCenter& center, CRTransferReceivedFiles& received) {
    // Synchronous: the file is valid only while the observers run.
    return center.addObserver(kMCdidFinishReceivingResourceNotification, nullptr, nullptr,
                              [&received](const CRMultiPeerResourceEnd& end) {
                                  if (end.error || !end.localURL) return; // the transport reported it
                                  // Files with this extension are left alone here. The comparison
                                  // is exact, so a name ending in ".EFF" would be stored.
                                  if (std::filesystem::path(end.resourceName).extension() == ".eff") return;
                                  auto stored = received.storeResource(end.resourceName, *end.localURL);
                                  if (!stored)
                                      LOG_WARN("[Transfer] A file from a nearby device was not stored: %@",
                                               stored.error().debugDescription());
                              });
}

} // namespace corvane
