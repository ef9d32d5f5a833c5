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
#include "base/Value.h"
#include "net/NearbyPeers.h"
#include "transfer/model/CRProtocolMessageManager.h"
#include "transfer/nearby/CRMultiPeerPrompts.h"
#include "transfer/nearby/CRNearbyProtocolTransport.h"
#include "transfer/nearby/CRPeer.h"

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
// Content travels three ways: control messages (plain text session data),
// files (session resources with progress, or one protocol message each when
// "transferringDataViaProtocolMessageEnabled" is on) and protocol messages
// (JSON and the end byte 0x04, read through the codec's limits). The handler
// keeps nothing it receives: it announces it (CRMultiPeerNotifications.h,
// kDidReceiveProtocolMessageNotification) and the observers take it.
// `protocolTransport()` offers the session to a protocol message handler;
// while one listens, protocol messages of its peer go to it instead.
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
        // How much a peer's protocol message may make this device hold.
        CRProtocolMessageLimits limits;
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

    // The briefing's hand-over properties for a file of the module
    // "briefing"; none when no briefing is active. Set by the hand-over's
    // assembler; until then such files carry none.
    void setActiveBriefingProperties(std::function<std::optional<base::ValueDictionary>()> properties) {
        m_activeBriefingProperties = std::move(properties);
    }

    // MARK: Data exchange
    using Completion = std::function<void(std::optional<base::Error>)>;
    // One file to one peer, as a resource named by the file's last path
    // component (or as a protocol message, by the setting). Returns at once.
    void transferFileWithFileURLToPeer(const std::filesystem::path& fileURL, const std::string& fileName,
                                       const std::string& module, std::shared_ptr<CRPeer> peer,
                                       Completion completion = {});
    // The file to each peer in turn; ends are announced by notification.
    void transferFileWithFileURLToPeers(const std::filesystem::path& fileURL, const std::string& fileName,
                                        const std::string& module, std::vector<std::shared_ptr<CRPeer>> peers);
    void sendControlMessageWithMessageToPeers(const std::string& message,
                                              const std::vector<std::shared_ptr<CRPeer>>& peers);
    // The whole file in one protocol message (status 1).
    void transferFileViaProtocolMessage(const std::filesystem::path& fileURL, const std::string& fileName,
                                        const std::string& module, std::shared_ptr<CRPeer> peer,
                                        Completion completion = {});
    // A status-1 message without data to every connected peer.
    void sendCustomProtocolMessage(const std::string& module, base::ValueDictionary customProperties);
    void didReceiveProtocolMessage(const base::Data& data);

    // The session as a protocol message handler's link.
    const std::shared_ptr<CRNearbyProtocolTransport>& protocolTransport() const { return m_protocolTransport; }

    // Delegates of the session, the advertiser and the browser.
    void sessionPeerDidChangeState(const net::nearby::PeerID& peer, net::nearby::SessionState state) override;
    void sessionDidReceiveData(const base::Data& data, const net::nearby::PeerID& peer) override;
    void sessionDidStartReceivingResource(const std::string& name, const net::nearby::PeerID& peer,
                                          const std::shared_ptr<net::nearby::ResourceProgress>& progress) override;
    void sessionDidFinishReceivingResource(const std::string& name, const net::nearby::PeerID& peer,
                                           const std::optional<std::filesystem::path>& file,
                                           const std::optional<base::Error>& error) override;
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
    void sendFileNow(const std::filesystem::path& fileURL, const std::string& fileName, const std::string& module,
                     const std::shared_ptr<CRPeer>& peer, Completion completion);
    void sendFileToOneOfSeveral(const std::filesystem::path& fileURL, const std::string& fileName,
                                const std::string& module, const std::shared_ptr<CRPeer>& peer);
    base::ValueDictionary fileProperties(const std::string& fileName, const std::string& module) const;
    void transferFailed(const base::Error& error, const Completion& completion);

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
    CRProtocolMessageManager m_codec;
    std::shared_ptr<CRNearbyProtocolTransport> m_protocolTransport;
    std::function<std::optional<base::ValueDictionary>()> m_activeBriefingProperties;
    // Progress observations of sends to several peers, ended with the send.
    std::map<std::uint64_t, base::ObserverToken> m_sendProgress;
    std::uint64_t m_nextSend = 0;
};

} // namespace corvane
