#include "transfer/nearby/CRMultiPeerHandler.h"

#include <algorithm>

#include "base/Localization.h"
#include "base/NotificationCenter.h"
#include "base/UserDefaults.h"
#include "base/WeakHandle.h"
#include "core/services/CRConnectionNotifications.h"
#include "core/services/CRPreferences.h"
#include "log/Log.h"

namespace corvane {

using net::nearby::PeerID;
using net::nearby::SessionState;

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

std::shared_ptr<CRMultiPeerHandler> CRMultiPeerHandler::create(Services services) {
    return std::shared_ptr<CRMultiPeerHandler>(new CRMultiPeerHandler(std::move(services)));
}

CRMultiPeerHandler::CRMultiPeerHandler(Services services) : m_services(std::move(services)) {}

CRMultiPeerHandler::~CRMultiPeerHandler() {
    if (m_advertiser) m_advertiser->stopAdvertisingPeer();
    if (m_browser) m_browser->stopBrowsingForPeers();
}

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
    m_myPeerId = PeerID::local(m_services.deviceName());
    // The caller has stopped the old session; the new one replaces it.
    m_session = std::make_unique<net::nearby::Session>(*m_services.io, *m_myPeerId, m_services.network);
    m_session->setDelegate(weak_from_this());
    m_advertiser = std::make_unique<net::nearby::Advertiser>(*m_services.io, *m_myPeerId, kServiceType, m_services.network);
    m_advertiser->setDelegate(weak_from_this());
    m_browser = std::make_unique<net::nearby::Browser>(*m_services.io, *m_myPeerId, kServiceType, m_services.network);
    m_browser->setDelegate(weak_from_this());
}

void CRMultiPeerHandler::start() {
    m_sequence.check();
    setupPeerAndSession();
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
    if (!m_advertiser) setupPeerAndSession();
    m_advertiser->startAdvertisingPeer();
}

void CRMultiPeerHandler::stopAdvertising() {
    m_sequence.check();
    if (m_advertiser) m_advertiser->stopAdvertisingPeer();
    disconnect();
}

void CRMultiPeerHandler::disconnect() {
    m_sequence.check();
    if (!m_connectedPeers.empty()) m_services.prompts->showSnackbar(base::localized("Disconnected"), "checkmark.circle");
    m_foundedPeerDict.clear();
    m_connectedPeers.clear();
    if (m_session) m_session->disconnect();
    m_services.prompts->stopActivityIndicator();
}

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
    if (m_session) {
        for (const auto& connected : m_session->connectedPeers())
            if (connected.key() == peerKey) return;
    }
    m_services.prompts->showAlert(base::localized("Connection failed"), base::localized("No response from selected device."));
    if (auto found = m_foundedPeerDict.find(peerKey); found != m_foundedPeerDict.end()) postState(found->second, 0);
    base::RunLoop::main().post([task = std::shared_ptr<base::Timer>(std::move(task))] {});
}

void CRMultiPeerHandler::reconnectToLastPeer() {
    m_sequence.check();
    const auto stored = m_services.preferences->lastConnectedPeerID();
    if (!stored || stored->empty()) return;
    const std::string last = *stored;
    if (!m_browser) setupPeerAndSession();
    m_browser->startBrowsingForPeers();
    m_foundedPeerDict.clear();
    base::WeakHandle<CRMultiPeerHandler> weak(weak_from_this());
    m_reconnectTask = base::performAfter(kReconnectBrowsing, [weak, last] {
        weak.post([last](CRMultiPeerHandler& self) {
            std::vector<PeerID> matching;
            for (const auto& [key, peer] : self.m_foundedPeerDict)
                if (key == last) matching.push_back(peer);
            for (const auto& peer : matching) self.invitePeer(peer);
            if (self.m_browser) self.m_browser->stopBrowsingForPeers();
        });
    });
}

void CRMultiPeerHandler::reachabilityChanged() {
    m_sequence.check();
    stopAdvertising();
    if (m_services.preferences->multiPeerModeEnabled()) startAdvertising();
}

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
    m_services.preferences->setBoolForKey(false, "dittoEnabled");
}

void CRMultiPeerHandler::postState(const PeerID& peer, int state) {
    m_services.notificationCenter->post(kPeerDidChangeStateNotification, nullptr, CRPeerStateChange{peer.displayName, state});
}

void CRMultiPeerHandler::sessionPeerDidChangeState(const PeerID& peer, SessionState state) {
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
        if (held == m_connectedPeers.end()) {
            auto record = CRPeer::peerWithPeeID(peer);
            record->setState(2);
            m_connectedPeers.push_back(std::move(record));
        }
    }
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
    m_services.prompts->askToAcceptConnection(
        "Corvane", peer.displayName + " " + base::localized("wants to establish a connection"), base::localized("Accept"),
        base::localized("Refuse"), [weak, invitation](bool accepted) {
            auto self = weak.lock();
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
    if (m_foundedPeerDict.count(key)) return;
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

} // namespace corvane
