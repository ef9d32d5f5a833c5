#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/NotificationCenter.h"
#include "store/ObjectID.h"
#include "transfer/handover/CRBriefingHandoverLink.h"
#include "transfer/handover/CRBriefingTransferHandler.h"

namespace corvane {

class CRMultiPeerHandler;
struct CRMultiPeerData;
struct CRMultiPeerResourceEnd;
struct CRPeerStateChange;

// Briefings between crew devices over the nearby-peer session itself:
// packages go as session resources, the active-briefing exchange as plain
// text control messages ("editActiveBriefing", "wantEditActiveBriefing",
// "didStartEditingActiveBriefing", "refusedEditingActiveBriefing").
//
// A package resource is named by its MD5 ("<hash>.eff"): that is the hash its
// sender announces, and a package is taken only when its bytes match it and
// it passes the package verification (the transfer handler's checked
// import). A package this device asked for in a hand-over, from the peer it
// asked, becomes its active briefing; any other active one is kept as the
// hand-over copy ("4"), a finalised one as closed ("6").
//
// A hand-over talks to one peer: the one the briefing was offered to or asked
// of. "didStartEditingActiveBriefing" and refusals count only from that peer
// inside a running hand-over, and its leaving ends the hand-over. A peer that
// asks for the active briefing unasked gets it only when the crew says so.
// Main thread only.
class CRBriefingMultiPeerCommunication final : public CRBriefingTransferHandler {
public:
    struct Services {
        CRBriefingTransferHandler::Services base;
        // Required: the nearby-peer session.
        std::weak_ptr<CRMultiPeerHandler> multiPeer;
        // Required: where the multipeer handler posts.
        base::NotificationCenter* notificationCenter = nullptr;
        // Required: asks the crew (hand over to a peer that wants it; roll back).
        std::shared_ptr<CRBriefingHandoverPrompts> prompts;
        // Required: where packages wait while they go out.
        std::filesystem::path outgoingFolder;
    };
    static base::Result<std::shared_ptr<CRBriefingMultiPeerCommunication>> create(Services services);
    ~CRBriefingMultiPeerCommunication() override;

    // Sends the briefing's package to every connected peer (module
    // "Briefing"); the outcome of each goes into the briefing log.
    void transferBriefingToAllPeers(Briefing& briefing);
    // Offers this device's active briefing to the one connected peer. With
    // no peer or several the hand-over fails at once.
    void handOverActiveBriefing();

    bool isWaitingForActiveBriefing() const { return m_waitingFrom.has_value(); }
    bool isAwaitingAnswer() const { return m_sending.has_value(); }

protected:
    void sendBriefing(Briefing& briefing) override;
    void didReceiveBriefing(const base::ValueDictionary& properties, Briefing& briefing) override;
    void didFailReceivingBriefing(const base::ValueDictionary& properties, const base::Error& error) override;
    bool expectsActiveBriefing() const override { return m_receivingAsked; }
    bool takesInactiveBriefings() const override { return true; }

private:
    struct Sending {
        std::string peer;
        store::ObjectID briefing;
    };
    explicit CRBriefingMultiPeerCommunication(Services services);
    void observe();
    void handleData(const CRMultiPeerData& data);
    void handleResource(const CRMultiPeerResourceEnd& resource);
    void peerChanged(const CRPeerStateChange& change);
    void wantsActiveBriefing(const std::string& peer);
    void sendActiveBriefingTo(const std::string& peer, Briefing& active);
    void sendControl(const std::string& peer, const std::string& text);
    void briefingHandedOver();
    void failSending(const std::string& reason);
    void offerRollback();
    // The package staged under its hash, for the resource's name.
    base::Result<std::filesystem::path> stagePackage(Briefing& briefing);

    std::weak_ptr<CRMultiPeerHandler> m_multiPeer;
    base::NotificationCenter* m_center = nullptr;
    std::shared_ptr<CRBriefingHandoverPrompts> m_prompts;
    std::filesystem::path m_outgoingFolder;
    std::optional<Sending> m_sending;
    // The peer the active briefing was offered to, until it asks for it.
    std::optional<std::string> m_offeredTo;
    // The peer this device asked for its active briefing.
    std::optional<std::string> m_waitingFrom;
    // The package being taken in is the one asked for.
    bool m_receivingAsked = false;
    std::string m_receivingFrom;
    // Where the package being sent by `sendBriefing` goes.
    std::string m_sendTo;
    std::vector<base::ObserverToken> m_tokens;
};

} // namespace corvane
