#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/ObserverToken.h"
#include "base/SequenceChecker.h"
#include "base/Timer.h"
#include "net/NearbyPeers.h"
#include "transfer/nearby/CRPeer.h"
#include "transfer/nearby/CRMultiPeerPrompts.h"

namespace base {
class NotificationCenter;
}

namespace corvane {

class CRPreferences;

// The nearby-peer transport: the local peer, its session, the advertiser and
// the browser of the service "CRFileTransfer". It invites and accepts
// devices, keeps the connected peers and posts every state change as
// kPeerDidChangeStateNotification. The start-up makes one and hands it to
// whoever drives it. Main thread only.
//
// Peers are keyed by net::nearby::peerKeyForDisplayName, the value the app
// core stores as `lastConnectedPeerID`, so a reconnection after a restart
// finds the same device.
class CRMultiPeerHandler : public std::enable_shared_from_this<CRMultiPeerHandler>,
                           public net::nearby::SessionDelegate,
                           public net::nearby::AdvertiserDelegate,
                           public net::nearby::BrowserDelegate {
public:
    static constexpr const char* kServiceType = "CRFileTransfer";
    static constexpr const char* kMultiPeerModeEnabledPreference = "multiPeerModeEnabled";
    static constexpr base::Duration kInvitationTimeout = std::chrono::seconds(10);
    static constexpr base::Duration kNoResponseCheck = std::chrono::milliseconds(10100);
    static constexpr base::Duration kReconnectBrowsing = std::chrono::milliseconds(3500);

    struct Services {
        CRPreferences* preferences = nullptr;
        base::NotificationCenter* notificationCenter = nullptr;
        std::shared_ptr<CRMultiPeerPrompts> prompts;
        net::nearby::IoThread* io = nullptr;
        net::nearby::NearbyConfiguration network;
        // The local display name (the signed-in user and the device); never empty.
        std::function<std::string()> deviceName;
        // The names of what is missing; empty when complete.
        std::vector<std::string> verify() const;
    };

    static std::shared_ptr<CRMultiPeerHandler> create(Services services);
    ~CRMultiPeerHandler() override;

    void setupPeerAndSession();
    // Set-up, the setting's observation (once), then advertising and the
    // reconnection when the settings allow.
    void start();
    void stop();
    void startAdvertising();
    void stopAdvertising();
    // Leaves the session and forgets found and connected peers.
    void disconnect();
    void invitePeer(const net::nearby::PeerID& peer);
    void reconnectToLastPeer();
    // The network changed: every peer is let go, and advertising starts again
    // when the setting is on. The start-up wires the path monitor to it.
    void reachabilityChanged();

    const std::optional<net::nearby::PeerID>& myPeerId() const { return m_myPeerId; }
    net::nearby::Session* session() const { return m_session.get(); }
    // Started and stopped by the device list.
    net::nearby::Browser* serviceBrowser() const { return m_browser.get(); }
    net::nearby::Advertiser* serviceAdvertiser() const { return m_advertiser.get(); }
    // Found peers by key; the device list empties it when it opens.
    const std::map<std::string, net::nearby::PeerID>& foundedPeerDict() const { return m_foundedPeerDict; }
    void clearFoundedPeers() { m_foundedPeerDict.clear(); }
    // The connected peers, in the order they connected.
    const std::vector<std::shared_ptr<CRPeer>>& connectedPeers() const { return m_connectedPeers; }
    std::shared_ptr<CRPeer> peerForDisplayName(const std::string& displayName) const;
    bool hasPendingInvitationCheck(const std::string& peerKey) const { return m_inviteTimeoutTasks.count(peerKey) > 0; }

    // Delegates of the session, the advertiser and the browser.
    void sessionPeerDidChangeState(const net::nearby::PeerID& peer, net::nearby::SessionState state) override;
    void sessionDidReceiveData(const base::Data&, const net::nearby::PeerID&) override {}
    void sessionDidStartReceivingResource(const std::string&, const net::nearby::PeerID&,
                                          const std::shared_ptr<net::nearby::ResourceProgress>&) override {}
    void sessionDidFinishReceivingResource(const std::string&, const net::nearby::PeerID&,
                                           const std::optional<std::filesystem::path>&,
                                           const std::optional<base::Error>&) override {}
    void advertiserDidReceiveInvitation(const net::nearby::PeerID& peer,
                                        std::shared_ptr<net::nearby::Invitation> invitation) override;
    void advertiserDidNotStartAdvertising(const base::Error& error) override;
    void browserFoundPeer(const net::nearby::PeerID& peer) override;
    void browserLostPeer(const net::nearby::PeerID& peer) override;
    void browserDidNotStartBrowsing(const base::Error& error) override;

private:
    explicit CRMultiPeerHandler(Services services);
    net::nearby::Session& ensureSession();
    void checkInviteResponse(const std::string& peerKey);
    void postState(const net::nearby::PeerID& peer, int state);
    void multiPeerSettingChanged();

    Services m_services;
    base::SequenceChecker m_sequence{"CRMultiPeerHandler"};
    std::optional<net::nearby::PeerID> m_myPeerId;
    std::unique_ptr<net::nearby::Session> m_session;
    std::unique_ptr<net::nearby::Advertiser> m_advertiser;
    std::unique_ptr<net::nearby::Browser> m_browser;
    std::map<std::string, net::nearby::PeerID> m_foundedPeerDict;
    std::vector<std::shared_ptr<CRPeer>> m_connectedPeers;
    std::map<std::string, std::unique_ptr<base::Timer>> m_inviteTimeoutTasks;
    std::unique_ptr<base::Timer> m_reconnectTask;
    base::ObserverToken m_settingObservation;
    bool m_observing = false;
};

} // namespace corvane
