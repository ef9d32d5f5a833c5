#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/NotificationCenter.h"
#include "store/ObjectID.h"
#include "transfer/handover/CRBriefingHandoverLink.h"
#include "transfer/handover/CRBriefingTransferHandler.h"

namespace corvane {

struct CRReceivedProtocolMessage;

// Hands the active briefing to the crew device on the other end of the link,
// and takes one in, in protocol messages of module "briefing":
// - MessageType "0": the package, sent as a file with the briefing's
//   custom properties;
// - "1": the receiver took it; "2": it refused it, the reason in "Error";
// - no MessageType, a "ControlMessage": the active-briefing exchange
//   ("wantEditActiveBriefing", "editActiveBriefing",
//   "didStartEditingActiveBriefing", "refusedEditingActiveBriefing").
//
// A hand-over talks to one peer: the one connected when it started. Answers
// and control messages count only inside a hand-over with that peer (also
// after its workflow's time ran out), and a lost link ends it. A peer that asks for the active briefing
// gets it only when the crew says so. Main thread only.
class CRBriefingInterDeviceCommunication final : public CRBriefingTransferHandler {
public:
    static constexpr const char* kModule = "briefing";

    struct Services {
        CRBriefingTransferHandler::Services base;
        // Required: the link to the other device.
        std::shared_ptr<CRBriefingHandoverLink> link;
        // Required: where the link posts what arrives.
        base::NotificationCenter* notificationCenter = nullptr;
        // Required: asks the crew before the active briefing goes to a peer that wants it.
        std::shared_ptr<CRBriefingHandoverPrompts> prompts;
    };
    static base::Result<std::shared_ptr<CRBriefingInterDeviceCommunication>> create(Services services);
    ~CRBriefingInterDeviceCommunication() override;

    // Offers this device's active briefing to the peer, which asks for it
    // ("editActiveBriefing", then the package on its "wantEditActiveBriefing").
    void offerActiveBriefing();
    // Asks the peer for its active briefing.
    void requestActiveBriefing();

    // Whether a hand-over of ours waits for the peer's answer (tests, screens).
    bool isAwaitingAnswer() const { return m_sending.has_value(); }

protected:
    void sendBriefing(Briefing& briefing) override;
    void didReceiveBriefing(const base::ValueDictionary& properties, Briefing& briefing) override;
    void didFailReceivingBriefing(const base::ValueDictionary& properties, const base::Error& error) override;

private:
    struct Sending {
        std::string peer;
        std::string requestId;
        store::ObjectID briefing;
    };
    explicit CRBriefingInterDeviceCommunication(Services services);
    void observe();
    void handleBriefingNotification(const CRReceivedProtocolMessage& received);
    void handleControlMessage(const std::string& text);
    void briefingHandedOver();
    void handoverRefused(const std::string& reason);
    void sendBriefingAnswer(base::ValueDictionary properties);
    void sendControl(const char* command, const std::optional<std::string>& briefingXML = std::nullopt);
    void failSending(const std::string& reason);
    bool isHandoverWithPeer() const;
    void linkLost();

    std::shared_ptr<CRBriefingHandoverLink> m_link;
    base::NotificationCenter* m_center = nullptr;
    std::shared_ptr<CRBriefingHandoverPrompts> m_prompts;
    std::optional<Sending> m_sending;
    // The peer this device offered its briefing to, until it asks for it.
    std::optional<std::string> m_offeredTo;
    std::vector<base::ObserverToken> m_tokens;
};

} // namespace corvane
