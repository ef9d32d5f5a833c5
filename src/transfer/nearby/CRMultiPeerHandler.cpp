/*
 * Connects this device with others nearby and exchanges files and messages with them over one
 * session. Advertiser and browser bring peers in; session callbacks then keep the list of
 * connected peers, and the outcome is told through notifications and prompts. A preference read at
 * the time of sending decides whether a file travels as a session resource or as one encoded
 * protocol message. Incoming data is offered to the protocol transport first, then handled as a
 * protocol message or passed on raw. Delayed work holds the handler weakly, which needs the
 * shared_ptr ownership that create sets up.
 */
#include "transfer/nearby/CRMultiPeerHandler.h"

#include <algorithm>

#include "base/FileManager.h"
#include "base/Localization.h"
#include "base/NotificationCenter.h"
#include "base/UUID.h"
#include "base/UserDefaults.h"
#include "base/WeakHandle.h"
#include "core/services/CRConnectionNotifications.h"
#include "core/services/CRPreferences.h"
#include "log/Log.h"
#include "transfer/messages/CRProtocolMessageNotifications.h"
#include "transfer/nearby/CRMultiPeerNotifications.h"

namespace corvane {

using net::nearby::PeerID;
using net::nearby::SessionState;

// Returns the names of the missing services, empty when complete. Neither create nor the
// constructor calls this, and the other methods use preferences, prompts, io and the notification
// center without a null check, so the caller has to verify first.
std::vector<std::string> CRMultiPeerHandler::Services::verify() const {
    std::vector<std::string> missing;
    if (!preferences) missing.push_back("preferences");
    if (!notificationCenter) missing.push_back("notificationCenter");
    if (!prompts) missing.push_back("prompts");
    if (!io) missing.push_back("io");
    if (!deviceName) missing.push_back("deviceName");
    if (network.receiveFolder.empty()) missing.push_back("network.receiveFolder");
    return missing;
}

// The transport is wired up here and not in the constructor because a weak pointer to the handler
// exists only once a shared_ptr owns it.
std::shared_ptr<CRMultiPeerHandler> CRMultiPeerHandler::create(Services services) {
    std::shared_ptr<CRMultiPeerHandler> handler(new CRMultiPeerHandler(std::move(services)));
    std::weak_ptr<CRMultiPeerHandler> weak = handler;
    // The handler owns the transport, so a strong capture in its send function would form a cycle
    // and neither would be freed. A send after the handler or its session is gone reports
    // kNotConnected.
    handler->m_protocolTransport = std::make_shared<CRNearbyProtocolTransport>(
        [weak](const base::Data& bytes, const PeerID& peer) -> base::Result<void> {
            auto self = weak.lock();
            if (!self || !self->m_session)
                return base::Error(net::nearby::kErrorDomain, net::nearby::kNotConnected, "No session.");
            return self->m_session->sendData(bytes, {peer});
        });
    return handler;
}

CRMultiPeerHandler::CRMultiPeerHandler(Services services) : m_services(std::move(services)) {}

CRMultiPeerHandler::~CRMultiPeerHandler() {
    if (m_advertiser) m_advertiser->stopAdvertisingPeer();
    if (m_browser) m_browser->stopBrowsingForPeers();
}

// Creates only what is missing, and only the peer ID and session, not the advertiser or browser.
// An existing session is kept, so inviting a peer or accepting an invitation does not drop the
// peers already on it.
net::nearby::Session& CRMultiPeerHandler::ensureSession() {
    if (!m_myPeerId) m_myPeerId = PeerID::local(m_services.deviceName());
    if (!m_session) {
        m_session = std::make_unique<net::nearby::Session>(*m_services.io, *m_myPeerId, m_services.network);
        m_session->setDelegate(weak_from_this());
    }
    return *m_session;
}

void CRMultiPeerHandler::setupPeerAndSession() {
    m_sequence.check();
    // The device name is read again on each set-up, so a renamed device appears under its new
    // name. Session, advertiser and browser must share this one ID, which is why all of them are
    // rebuilt together.
    m_myPeerId = PeerID::local(m_services.deviceName());
    // The caller has stopped the old session; the new one replaces it.
    m_session = std::make_unique<net::nearby::Session>(*m_services.io, *m_myPeerId, m_services.network);
    m_session->setDelegate(weak_from_this());
    m_advertiser = std::make_unique<net::nearby::Advertiser>(*m_services.io, *m_myPeerId, kServiceType, m_services.network);
    m_advertiser->setDelegate(weak_from_this());
    m_browser = std::make_unique<net::nearby::Browser>(*m_services.io, *m_myPeerId, kServiceType, m_services.network);
    m_browser->setDelegate(weak_from_this());
}

// Can run more than once, since multiPeerSettingChanged calls it when the mode is turned on. Each
// run rebuilds the session objects, while m_observing keeps the preference observer to a single
// registration.
void CRMultiPeerHandler::start() {
    m_sequence.check();
    setupPeerAndSession();
    // Registered before the mode is looked at, so a handler started with the mode off still
    // notices when it is turned on later.
    if (!m_observing) {
        m_observing = true;
        // Equal writes are not told, so storing the same value cannot restart us.
        base::WeakHandle<CRMultiPeerHandler> weak(weak_from_this());
        m_settingObservation = m_services.preferences->userDefaults().addObserver(
            kMultiPeerModeEnabledPreference, [weak](const base::Value&, const base::Value&) {
                weak.post([](CRMultiPeerHandler& self) { self.multiPeerSettingChanged(); });
            });
    }
    if (!m_services.preferences->multiPeerModeEnabled()) return;
    startAdvertising();
    if (m_services.preferences->shouldReconnectOnStart()) reconnectToLastPeer();
}

void CRMultiPeerHandler::stop() {
    m_sequence.check();
    if (m_advertiser) {
        // The delegate is cleared before stopping, so that a late callback from the advertiser
        // does not reach a handler that is shutting down. The browser below is treated the same
        // way.
        m_advertiser->setDelegate({});
        m_advertiser->stopAdvertisingPeer();
    }
    if (m_browser) {
        m_browser->setDelegate({});
        m_browser->stopBrowsingForPeers();
    }
    disconnect();
}

void CRMultiPeerHandler::startAdvertising() {
    m_sequence.check();
    // Without an earlier start() there is no advertiser yet, so the whole set of objects is made
    // here.
    if (!m_advertiser) setupPeerAndSession();
    m_advertiser->startAdvertisingPeer();
}

// Goes further than its name: it also ends the session through disconnect, so peers already
// connected are dropped as well.
void CRMultiPeerHandler::stopAdvertising() {
    m_sequence.check();
    if (m_advertiser) m_advertiser->stopAdvertisingPeer();
    disconnect();
}

void CRMultiPeerHandler::disconnect() {
    m_sequence.check();
    // Must come before the list is cleared, as the message is meant only for a crew that had a
    // connection.
    if (!m_connectedPeers.empty()) m_services.prompts->showSnackbar(base::localized("Disconnected"), "checkmark.circle");
    m_foundedPeerDict.clear();
    // Cleared before the session disconnects: a NotConnected report arriving afterwards finds the
    // list already empty, sees no change in its size and shows no "Connection lost" on top of
    // "Disconnected".
    m_connectedPeers.clear();
    if (m_session) m_session->disconnect();
    m_services.prompts->stopActivityIndicator();
}

// Each invitation gets its own no-response check, kept under the peer's key.
// sessionPeerDidChangeState removes the check once the peer reports any state other than
// NotConnected; otherwise checkInviteResponse tells the crew that no answer came.
void CRMultiPeerHandler::invitePeer(const PeerID& peer) {
    m_sequence.check();
    const std::string key = peer.key();
    m_inviteTimeoutTasks.erase(key); // cancels the earlier check
    if (m_browser) ensureSession().invitePeer(peer, kInvitationTimeout);
    base::WeakHandle<CRMultiPeerHandler> weak(weak_from_this());
    m_inviteTimeoutTasks[key] = base::performAfter(kNoResponseCheck, [weak, key] {
        weak.post([key](CRMultiPeerHandler& self) { self.checkInviteResponse(key); });
    });
}

void CRMultiPeerHandler::checkInviteResponse(const std::string& peerKey) {
    // Moved out first: the timer whose block this is must outlive the block.
    auto task = std::move(m_inviteTimeoutTasks[peerKey]);
    m_inviteTimeoutTasks.erase(peerKey);
    // The session itself is asked and not m_connectedPeers, so a peer that is already connected
    // there gives no false alert.
    if (m_session) {
        for (const auto& connected : m_session->connectedPeers())
            if (connected.key() == peerKey) return;
    }
    m_services.prompts->showAlert(base::localized("Connection failed"), base::localized("No response from selected device."));
    // Observers are told state 0 only for a peer the browser has found and not lost since, because
    // the key alone does not give the display name that postState needs.
    if (auto found = m_foundedPeerDict.find(peerKey); found != m_foundedPeerDict.end()) postState(found->second, 0);
    // The empty block only carries the timer, so that it is released when the main run loop drops
    // the block and not at the end of this method.
    base::RunLoop::main().post([task = std::shared_ptr<base::Timer>(std::move(task))] {});
}

// Works in two steps: browse for kReconnectBrowsing, then invite the remembered peer if it was
// found in that time. With no stored peer, or an empty one, nothing is started.
void CRMultiPeerHandler::reconnectToLastPeer() {
    m_sequence.check();
    const auto stored = m_services.preferences->lastConnectedPeerID();
    if (!stored || stored->empty()) return;
    const std::string last = *stored;
    if (!m_browser) setupPeerAndSession();
    m_browser->startBrowsingForPeers();
    // Peers found by an earlier browse may be out of reach by now; after clearing, only those
    // reported during this browse can be invited.
    m_foundedPeerDict.clear();
    base::WeakHandle<CRMultiPeerHandler> weak(weak_from_this());
    m_reconnectTask = base::performAfter(kReconnectBrowsing, [weak, last] {
        weak.post([last](CRMultiPeerHandler& self) {
            // The found peers are keyed, so at most one matches. It is copied out first, so the
            // invitation does not depend on the dictionary staying unchanged.
            std::vector<PeerID> matching;
            for (const auto& [key, peer] : self.m_foundedPeerDict)
                if (key == last) matching.push_back(peer);
            for (const auto& peer : matching) self.invitePeer(peer);
            if (self.m_browser) self.m_browser->stopBrowsingForPeers();
        });
    });
}

// Advertising is restarted from scratch on a network change. stopAdvertising also disconnects, so
// existing peers have to connect again, and with the mode off everything simply stays stopped.
void CRMultiPeerHandler::reachabilityChanged() {
    m_sequence.check();
    stopAdvertising();
    if (m_services.preferences->multiPeerModeEnabled()) startAdvertising();
}

// Display names are not checked for uniqueness: with two connected peers of the same name the one
// that connected first is returned. Null means no connected peer has that name.
std::shared_ptr<CRPeer> CRMultiPeerHandler::peerForDisplayName(const std::string& displayName) const {
    for (const auto& peer : m_connectedPeers)
        if (peer->peerID().displayName == displayName) return peer;
    return nullptr;
}

void CRMultiPeerHandler::multiPeerSettingChanged() {
    if (!m_services.preferences->multiPeerModeEnabled()) {
        stopAdvertising();
        return;
    }
    start();
    // Turning the multi-peer mode on switches "dittoEnabled" off. The reverse does not hold:
    // turning the mode off returns above and leaves that preference as it is.
    m_services.preferences->setBoolForKey(false, "dittoEnabled");
}

void CRMultiPeerHandler::postState(const PeerID& peer, int state) {
    m_services.notificationCenter->post(kPeerDidChangeStateNotification, nullptr, CRPeerStateChange{peer.displayName, state});
}

// Updates the peer list first, then tells the transport, and only then posts the state, so an
// observer that calls peerForDisplayName from the notification already sees the new list.
void CRMultiPeerHandler::sessionPeerDidChangeState(const PeerID& peer, SessionState state) {
    // The size and the earlier connection are noted before the list changes: wasConnected
    // separates a lost connection from an unanswered invitation, and the size shows at the end
    // whether a peer was added or removed.
    m_sequence.check();
    const std::size_t before = m_connectedPeers.size();
    const bool wasConnected = peerForDisplayName(peer.displayName) != nullptr;
    // A refused or unanswered invitation ends without "connecting": for the
    // crew that is no answer, and its check still tells them so.
    if (state != SessionState::NotConnected || wasConnected) m_inviteTimeoutTasks.erase(peer.key());
    if (state == SessionState::NotConnected) {
        std::erase_if(m_connectedPeers, [&](const auto& held) { return held->peerID() == peer; });
        m_services.prompts->stopActivityIndicator();
    } else if (state == SessionState::Connected) {
        auto held = std::find_if(m_connectedPeers.begin(), m_connectedPeers.end(),
                                 [&](const auto& record) { return record->peerID() == peer; });
        // A peer reported Connected twice keeps its one record, so the count does not change and
        // no second snackbar appears.
        if (held == m_connectedPeers.end()) {
            auto record = CRPeer::peerWithPeeID(peer);
            record->setState(2);
            m_connectedPeers.push_back(std::move(record));
        }
    }
    if (state == SessionState::Connected) m_protocolTransport->peerConnected(peer);
    if (state == SessionState::NotConnected) m_protocolTransport->peerDisconnected(peer);
    postState(peer, static_cast<int>(state));
    if (m_connectedPeers.size() != before) {
        if (!m_connectedPeers.empty())
            m_services.prompts->showSnackbar(base::localized("Connection established"), "checkmark.circle");
        else
            m_services.prompts->showSnackbar(base::localized("Connection lost"), "xmark.circle");
    }
}

void CRMultiPeerHandler::advertiserDidReceiveInvitation(const PeerID& peer, std::shared_ptr<net::nearby::Invitation> invitation) {
    m_sequence.check();
    base::WeakHandle<CRMultiPeerHandler> weak(weak_from_this());
    // The question can stay open longer than the handler lives. The block therefore holds the
    // invitation strongly and the handler weakly, and refuses when the handler is gone, so the
    // inviting device gets an answer on either path.
    m_services.prompts->askToAcceptConnection(
        "Corvane", peer.displayName + " " + base::localized("wants to establish a connection"), base::localized("Accept"),
        base::localized("Refuse"), [weak, invitation](bool accepted) {
            auto self = weak.lock();
            // ensureSession is called only at the moment of accepting, so the invitation joins the
            // session in use by then, or a new one if none exists.
            if (accepted && self) invitation->accept(self->ensureSession());
            else invitation->refuse();
        });
}

void CRMultiPeerHandler::advertiserDidNotStartAdvertising(const base::Error& error) {
    LOG_INFO("didNotStartAdvertisingPeer: %@", error.debugDescription());
}

void CRMultiPeerHandler::browserFoundPeer(const PeerID& peer) {
    m_sequence.check();
    const std::string key = peer.key();
    // The first report of a key wins, and a repeated one changes nothing until browserLostPeer
    // removes the entry.
    if (m_foundedPeerDict.count(key)) return;
    // Advertiser and browser use the same service type, so the browser can come across this very
    // device; it must not be listed as a peer.
    if (m_myPeerId && key == m_myPeerId->key()) return;
    m_foundedPeerDict.emplace(key, peer);
}

void CRMultiPeerHandler::browserLostPeer(const PeerID& peer) {
    m_sequence.check();
    m_foundedPeerDict.erase(peer.key());
}

void CRMultiPeerHandler::browserDidNotStartBrowsing(const base::Error& error) {
    LOG_INFO("didNotStartBrowsingForPeers: %@", error.debugDescription());
}

// MARK: Data exchange

namespace {

// The texts of a failed send, shown without a lookup as the crew knows them.
constexpr const char* kErrorTitle = "Error";
constexpr const char* kCannotTransfer = "Cannot transfer data to other device.";

base::Error exchangeError(long code, const std::string& reason) {
    return base::Error(net::nearby::kErrorDomain, code, reason);
}

} // namespace

// Only queues the send, so the caller gets control back before the file is touched. The arguments
// are copied into the block, but the file itself must still exist when sendFileNow runs.
void CRMultiPeerHandler::transferFileWithFileURLToPeer(const std::filesystem::path& fileURL, const std::string& fileName,
                                                       const std::string& module, std::shared_ptr<CRPeer> peer,
                                                       Completion completion) {
    m_sequence.check();
    base::WeakHandle<CRMultiPeerHandler> weak(weak_from_this());
    weak.postLater([=](CRMultiPeerHandler& self) { self.sendFileNow(fileURL, fileName, module, peer, completion); });
}

void CRMultiPeerHandler::sendFileNow(const std::filesystem::path& fileURL, const std::string& fileName,
                                     const std::string& module, const std::shared_ptr<CRPeer>& peer,
                                     Completion completion) {
    // The preference is read when the send runs, not when it was requested. The passed fileName
    // and module matter only on this route; a resource is named after the file on disk.
    if (m_services.preferences->transferringDataViaProtocolMessageEnabled()) {
        transferFileViaProtocolMessage(fileURL, fileName, module, peer, std::move(completion));
        return;
    }
    if (!peer || !m_session) {
        if (completion) completion(exchangeError(net::nearby::kNotConnected, "No session to send the file on."));
        return;
    }
    // Named by the file itself; the peer keeps only the name's last component.
    m_session->sendResource(fileURL, fileURL.filename().string(), peer->peerID(), std::move(completion));
}

void CRMultiPeerHandler::transferFileWithFileURLToPeers(const std::filesystem::path& fileURL,
                                                        const std::string& fileName, const std::string& module,
                                                        std::vector<std::shared_ptr<CRPeer>> peers) {
    m_sequence.check();
    base::WeakHandle<CRMultiPeerHandler> weak(weak_from_this());
    // Each peer gets a queued send of its own, so a failure for one does not keep the file from
    // the others.
    for (auto& peer : peers) {
        weak.postLater([=](CRMultiPeerHandler& self) { self.sendFileToOneOfSeveral(fileURL, fileName, module, peer); });
    }
}

void CRMultiPeerHandler::sendFileToOneOfSeveral(const std::filesystem::path& fileURL, const std::string& fileName,
                                                const std::string& module, const std::shared_ptr<CRPeer>& peer) {
    // With no completion given, a failure on this route shows only as the alert and log entry of
    // transferFailed; kMCdidFinishSendingResourceNotification is posted only for resource sends.
    if (m_services.preferences->transferringDataViaProtocolMessageEnabled()) {
        transferFileViaProtocolMessage(fileURL, fileName, module, peer, {});
        return;
    }
    auto* center = m_services.notificationCenter;
    if (!peer || !m_session) {
        // A send that cannot start still posts its end, so observers counting finished sends per
        // peer are not left waiting.
        center->post(kMCdidFinishSendingResourceNotification, nullptr,
                     CRMultiPeerSendEnd{peer, exchangeError(net::nearby::kNotConnected, "No session.")});
        return;
    }
    m_services.prompts->startActivityIndicator();
    // The number ties the progress observation stored below to the completion that erases it. A
    // peer's key would not do, since the same peer can be receiving two files at once.
    const std::uint64_t send = ++m_nextSend;
    base::WeakHandle<CRMultiPeerHandler> weak(weak_from_this());
    auto progress = m_session->sendResource(
        fileURL, fileURL.filename().string(), peer->peerID(), [weak, center, peer, send](std::optional<base::Error> error) {
            // Posted through the captured center and not through the handler, so the end is
            // announced even when the handler is gone. The center must therefore outlive every
            // running send.
            center->post(kMCdidFinishSendingResourceNotification, nullptr, CRMultiPeerSendEnd{peer, error});
            weak.post([send](CRMultiPeerHandler& self) {
                self.m_sendProgress.erase(send);
                self.m_services.prompts->stopActivityIndicator();
            });
        });
    if (!progress) return;
    // The observer is stored inside the progress object; a strong capture there would make the
    // object keep itself alive.
    std::weak_ptr<net::nearby::ResourceProgress> weakProgress = progress;
    // Progress of a send goes out under kMCReceivingProgressNotification, so observers cannot tell
    // the direction from the notification's name.
    m_sendProgress[send] = progress->observers().add([center, weakProgress](double fraction) {
        center->post(kMCReceivingProgressNotification, nullptr, CRMultiPeerProgress{weakProgress.lock(), fraction});
    });
}

// Sends plain text without the end-of-transmission byte, which sessionDidReceiveData uses to tell
// such a message from a protocol message. Null peers are skipped, and one alert covers a failure
// for the whole group.
void CRMultiPeerHandler::sendControlMessageWithMessageToPeers(const std::string& message,
                                                              const std::vector<std::shared_ptr<CRPeer>>& peers) {
    m_sequence.check();
    std::vector<PeerID> ids;
    for (const auto& peer : peers)
        if (peer) ids.push_back(peer->peerID());
    base::Result<void> sent = m_session ? m_session->sendData(base::dataFromString(message), ids)
                                        : base::Result<void>(exchangeError(net::nearby::kNotConnected, "No session."));
    if (!sent) m_services.prompts->showAlert(kErrorTitle, kCannotTransfer);
}

base::ValueDictionary CRMultiPeerHandler::fileProperties(const std::string& fileName, const std::string& module) const {
    const auto signedIn = m_services.preferences->signedInUser();
    std::string extension = std::filesystem::path(fileName).extension().string();
    // The path library returns the extension with its dot, and the lookup takes it without: ".pdf"
    // becomes "pdf". A name without an extension passes an empty string.
    if (!extension.empty()) extension.erase(0, 1);
    base::ValueDictionary properties{
        {"DeviceName", base::Value(m_myPeerId ? m_myPeerId->displayName : m_services.deviceName())},
        {"UserName", base::Value(signedIn && !signedIn->empty() ? *signedIn : std::string("No User"))},
        {"Platform", base::Value("iOS")},
        {"RequestId", base::Value(base::UUID::random().uuidString())},
        {"OriginFileType", base::Value(m_codec.mimeTypeForFileExtension(extension))}};
    if (module == "briefing" && m_activeBriefingProperties) {
        if (auto briefing = m_activeBriefingProperties()) {
            // Briefing values replace the general ones above when the keys are equal. MessageType
            // is set after the loop, so "0" stands whatever the briefing supplies.
            for (auto& [key, value] : *briefing) properties[key] = value;
            properties["MessageType"] = base::Value("0");
        }
    }
    return properties;
}

void CRMultiPeerHandler::transferFileViaProtocolMessage(const std::filesystem::path& fileURL,
                                                        const std::string& fileName, const std::string& module,
                                                        std::shared_ptr<CRPeer> peer, Completion completion) {
    m_sequence.check();
    // The whole file goes as one message: refused before it is read when
    // the peer could not take it (or this device not hold it).
    std::error_code sizeError;
    const auto size = std::filesystem::file_size(fileURL, sizeError);
    if (sizeError) {
        transferFailed(exchangeError(net::nearby::kFileError, "Cannot read " + fileURL.string()), completion);
        return;
    }
    // The length of padded Base64 text, four characters for every three bytes begun: 10 bytes give
    // (10 + 2) / 3 * 4 = 16. With the 4096 added below, maxDataSize must then be at least 4112.
    const std::uint64_t encoded = (size + 2) / 3 * 4;
    if (static_cast<std::int64_t>(size) > m_services.limits.maxPayloadBytes ||
        encoded + 4096 > m_services.network.maxDataSize) {
        transferFailed(exchangeError(net::nearby::kBadInput, fileName + " is too large for one message."), completion);
        return;
    }
    auto bytes = base::FileManager::readFile(fileURL);
    if (!bytes) {
        transferFailed(bytes.error(), completion);
        return;
    }
    // Taken before the call because the bytes are moved within the same argument list, whose
    // evaluation order is not fixed. It is also the size actually read, which may differ from the
    // earlier file_size.
    const auto length = static_cast<std::int64_t>(bytes->size());
    std::string text = m_codec.makeProtocolMessage(CRProtocolStatus::data, std::move(*bytes), module, fileName, length,
                                                   fileProperties(fileName, module));
    base::Data message = CRProtocolMessageManager::appendingEndOfTransmission(base::byteView(text));
    base::Result<void> sent = peer && m_session
                                  ? m_session->sendData(message, {peer->peerID()})
                                  : base::Result<void>(exchangeError(net::nearby::kNotConnected, "No session."));
    if (!sent) {
        transferFailed(sent.error(), completion);
        return;
    }
    // Success means that sendData returned no error; nothing here waits for the peer to confirm
    // that it received or could read the message.
    if (completion) completion(std::nullopt);
}

// The crew see one general alert whatever the cause, while the actual error goes to the log and to
// the completion, if there is one.
void CRMultiPeerHandler::transferFailed(const base::Error& error, const Completion& completion) {
    m_services.prompts->showAlert(base::localized(kErrorTitle), base::localized(kCannotTransfer));
    LOG_ERROR("MultiPeer transfer file error");
    LOG_INFO("[MultiPeer] %@", error.debugDescription());
    if (completion) completion(error);
}

// Goes to every peer connected on the session, with properties only and no file. Without a
// connected peer it ends silently, with no alert.
void CRMultiPeerHandler::sendCustomProtocolMessage(const std::string& module, base::ValueDictionary customProperties) {
    m_sequence.check();
    const std::string text = m_codec.makeProtocolMessage(CRProtocolStatus::data, std::nullopt, module, std::nullopt,
                                                         std::nullopt, std::move(customProperties));
    const std::vector<PeerID> peers = m_session ? m_session->connectedPeers() : std::vector<PeerID>{};
    if (peers.empty()) return;
    // m_session needs no check here: without a session the peer list is empty and the method has
    // already returned.
    if (auto sent = m_session->sendData(CRProtocolMessageManager::appendingEndOfTransmission(base::byteView(text)), peers);
        !sent) {
        transferFailed(sent.error(), {});
    }
}

void CRMultiPeerHandler::sessionDidReceiveData(const base::Data& data, const PeerID& peer) {
    m_sequence.check();
    // The order matters: the transport must see the data first, because anything it takes must not
    // also be announced as a protocol message or as raw data.
    if (m_protocolTransport->takeData(data, peer)) return;
    // Any data ending in this byte is treated as a protocol message, so raw data whose last byte
    // happens to match does not reach kMCDidReceiveDataNotification.
    if (!data.empty() && data.back() == CRProtocolMessageManager::kEndOfTransmission) {
        didReceiveProtocolMessage(data);
        return;
    }
    m_services.notificationCenter->post(kMCDidReceiveDataNotification, nullptr, CRMultiPeerData{peer, data});
}

void CRMultiPeerHandler::didReceiveProtocolMessage(const base::Data& data) {
    m_sequence.check();
    // Drops the last byte without looking at it, so callers must pass data that still carries the
    // end-of-transmission byte. Empty data is handled apart because size() - 1 would wrap around
    // to a huge length.
    const base::ByteView body = data.empty() ? base::ByteView() : base::ByteView(data).first(data.size() - 1);
    // The limits are passed along because the message comes from another device. A message that
    // fails to convert ends in an alert, and no notification is posted for it.
    auto message = m_codec.convertToProtocolMessage(body, m_services.limits);
    if (!message) {
        LOG_ERROR("MultiPeer receiving file error");
        LOG_INFO("[MultiPeer] %@", message.error().debugDescription());
        m_services.prompts->showAlert(base::localized("Error"),
                                      base::localized("Could not receive file from other device."));
        return;
    }
    m_services.notificationCenter->post(kDidReceiveProtocolMessageNotification, nullptr,
                                        CRReceivedProtocolMessage{m_codec.protocolMessageDictionary(*message), std::nullopt});
}

// Starts the activity indicator that sessionDidFinishReceivingResource stops, whether the transfer
// succeeded or failed.
void CRMultiPeerHandler::sessionDidStartReceivingResource(const std::string& name, const PeerID& peer,
                                                          const std::shared_ptr<net::nearby::ResourceProgress>& progress) {
    m_sequence.check();
    m_services.notificationCenter->post(kMCDidStartReceivingResourceNotification, nullptr,
                                        CRMultiPeerResourceStart{peer, name, progress});
    m_services.prompts->startActivityIndicator();
}

void CRMultiPeerHandler::sessionDidFinishReceivingResource(const std::string& name, const PeerID& peer,
                                                           const std::optional<std::filesystem::path>& file,
                                                           const std::optional<base::Error>& error) {
    m_sequence.check();
    // With an error the file path is withheld, so observers never get a path and an error together
    // and cannot mistake a failed transfer for a usable file.
    m_services.notificationCenter->post(kMCdidFinishReceivingResourceNotification, nullptr,
                                        CRMultiPeerResourceEnd{peer, name, error ? std::nullopt : file, error});
    m_services.prompts->stopActivityIndicator();
}

} // namespace corvane
