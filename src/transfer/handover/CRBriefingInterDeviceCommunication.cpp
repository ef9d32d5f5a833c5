/*
 * Runs both ends of moving the active briefing between two devices. To send, it packs the
 * briefing, sends the file and remembers peer, request id and briefing in `m_sending` until an
 * answer turns the local copy into a failover copy or reports a failure. Incoming notifications
 * are sorted by "MessageType" into packages, answers and control commands; packages go to the
 * inherited import, and the two receive callbacks answer the peer. `m_offeredTo` lets a peer that
 * was offered the briefing fetch it without a second question to the crew. Instances come from
 * `create`, which registers the observers once a shared pointer exists.
 */
#include "transfer/handover/CRBriefingInterDeviceCommunication.h"

#include <filesystem>
#include <system_error>

#include "base/Localization.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingQueries.h"
#include "briefings/model/CRBriefingUtilities.h"
#include "core/services/CRConnectionNotifications.h"
#include "log/Log.h"
#include "sec/Digest.h"
#include "store/ManagedObjectContext.h"
#include "transfer/handover/CRBriefingControlMessage.h"
#include "transfer/handover/CRBriefingCustomProperties.h"
#include "transfer/messages/CRProtocolMessageNotifications.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

constexpr const char* kControlProperty = "ControlMessage";

// The localised text with each "%@" replaced in order.
std::string format(const std::string& key, std::initializer_list<std::string> values) {
    std::string text = base::localized(key);
    // The search resumes behind the inserted value, so a "%@" inside a briefing or device name is
    // not taken for a placeholder. "%@ %@" with "x%@" and "y" becomes "x%@ %@", the search goes on
    // at 3, and the result is "x%@ y". Values without a placeholder are dropped; placeholders
    // without a value stay.
    std::size_t from = 0;
    for (const auto& value : values) {
        const auto at = text.find("%@", from);
        if (at == std::string::npos) break;
        text.replace(at, 2, value);
        from = at + value.size();
    }
    return text;
}

// An absent key and a value that is not a text both give an empty string, so callers treat empty
// as "not carried".
std::string textOf(const base::ValueDictionary& dictionary, const char* key) {
    const auto found = dictionary.find(key);
    if (found == dictionary.end()) return {};
    return found->second.stringValue().value_or("");
}

} // namespace

base::Result<std::shared_ptr<CRBriefingInterDeviceCommunication>> CRBriefingInterDeviceCommunication::create(
    Services services) {
    // An error of the base services is returned by itself; the names gathered below cover just
    // this class's own three.
    if (auto verified = CRBriefingTransferHandler::verify(services.base); !verified) return verified.error();
    // Each name brings its own leading space: without link and prompts the error ends in "lacks:
    // link prompts".
    std::string missing;
    if (!services.link) missing += " link";
    if (!services.notificationCenter) missing += " notificationCenter";
    if (!services.prompts) missing += " prompts";
    if (!missing.empty()) return base::Error("CRBriefingTransferHandlerErrorDomain", 1, "The briefing hand-over lacks:" + missing);
    // The constructor is private, so `std::make_shared` could not reach it.
    std::shared_ptr<CRBriefingInterDeviceCommunication> made(new CRBriefingInterDeviceCommunication(std::move(services)));
    // Must come after the shared pointer is made: inside the constructor `weak_from_this` would
    // still be empty and the observers would find no object.
    made->observe();
    return made;
}

CRBriefingInterDeviceCommunication::CRBriefingInterDeviceCommunication(Services services)
    : CRBriefingTransferHandler(std::move(services.base)),
      m_link(std::move(services.link)),
      m_center(services.notificationCenter),
      m_prompts(std::move(services.prompts)) {}

CRBriefingInterDeviceCommunication::~CRBriefingInterDeviceCommunication() = default;

void CRBriefingInterDeviceCommunication::observe() {
    // The observers hold a weak pointer, so they do not keep this object alive, and a notification
    // that arrives after its end does nothing. The pointer has the base type, hence the cast back;
    // it was taken from this very object, so the static cast holds.
    const std::weak_ptr<CRBriefingTransferHandler> weak = weak_from_this();
    auto self = [weak]() { return std::static_pointer_cast<CRBriefingInterDeviceCommunication>(weak.lock()); };
    m_tokens.push_back(m_center->addObserver(kDidReceiveProtocolMessageNotification, nullptr, nullptr,
                                             [self](const CRReceivedProtocolMessage& received) {
                                                 if (auto strong = self()) strong->handleBriefingNotification(received);
                                             }));
    m_tokens.push_back(m_center->addObserver(kTCPLostConnectionNotification, nullptr, nullptr, [self] {
        if (auto strong = self()) strong->linkLost();
    }));
}

// MARK: Sending

bool CRBriefingInterDeviceCommunication::isHandoverWithPeer() const {
    // An answer that comes after the workflow's time ran out still counts:
    // the peer may have taken the briefing, and this device must not stay
    // active beside it.
    return m_sending && m_link->isConnected() && m_link->peerName() == m_sending->peer;
}

// Forgets both the pending send and the offer before the workflow ends, so a late answer from the
// peer no longer matches anything.
void CRBriefingInterDeviceCommunication::failSending(const std::string& reason) {
    m_sending.reset();
    m_offeredTo.reset();
    finishWorkflowWithMessage(format("Active Briefing could not be transferred to other device! Error: %@", {reason}));
}

void CRBriefingInterDeviceCommunication::sendBriefing(Briefing& briefing) {
    // An earlier send is dropped first: its answer would carry another request id and must not be
    // counted for this one.
    m_sending.reset();
    if (!m_link->isConnected()) {
        failSending(base::localized("No other device is connected."));
        return;
    }
    auto package = prepareBriefingForTransfer(briefing);
    if (!package) {
        LOG_WARN("[Handover] Cannot pack the active briefing: %@", package.error().debugDescription());
        // The workflow gets the full error, while the crew's message below carries just its
        // reason.
        if (m_activeBriefingWorkflow) m_activeBriefingWorkflow->setError(package.error());
        failSending(reasonOf(package.error()));
        return;
    }
    auto properties = CRBriefingCustomProperties::customPropertiesForBriefing(briefing);
    // Packing alone is not enough: without a package hash on the briefing there are no properties
    // to send.
    if (!properties) {
        failSending(base::localized("The briefing has no package to send."));
        return;
    }
    // The receiver checks the bytes against this hash and files them under
    // it: it names what is sent, the package just packed.
    auto hash = sec::md5HexOfFile(*package);
    // With an error code the size query reports a failure instead of throwing, and it ends the
    // same way as a file that cannot be hashed.
    std::error_code ec;
    const auto size = fs::file_size(*package, ec);
    if (!hash || ec) {
        failSending(base::localized("The briefing has no package to send."));
        return;
    }
    (*properties)["BriefingVersionHash"] = base::Value(*hash);
    (*properties)["FileServerPath"] = base::Value(*hash + ".eff");
    (*properties)["BriefingVersionSize"] = base::Value(std::to_string(size));
    (*properties)["MessageType"] = base::Value("0");
    // Kept for matching the answer: it counts only while the connected peer still has this name.
    const std::string peer = m_link->peerName();
    auto sent = m_link->sendFile(*package, briefing.serverPath().value_or(""), kModule, std::move(*properties));
    if (!sent) {
        failSending(reasonOf(sent.error()));
        return;
    }
    // Set only once the file was accepted for sending, so a failed send never leaves the device
    // waiting. From here an answer with this request id counts, and other requests for the
    // briefing are refused.
    m_sending = Sending{peer, *sent, briefing.objectID()};
    // The offer is used up by the send.
    m_offeredTo.reset();
}

void CRBriefingInterDeviceCommunication::offerActiveBriefing() {
    m_sequence.check();
    auto* active = coredata::BriefingQueries::activeBriefingInContext(*m_services.context);
    // Without an active briefing nothing starts and nothing is shown.
    if (!active) return;
    // Started before the link is checked, so that `failSending` has a workflow to finish with its
    // message.
    startWorkflow(BriefingWorkflowType::BriefingWorkflowTypeMakeOtherMaster);
    if (!m_link->isConnected()) {
        failSending(base::localized("No other device is connected."));
        return;
    }
    // Recorded before the offer goes out, so that the peer's request is recognised however soon it
    // comes.
    m_offeredTo = m_link->peerName();
    // The offer carries the briefing's XML; the package itself follows only when the peer asks for
    // it.
    sendControl(CRBriefingControlMessage::kEditActiveBriefing, active->generateBriefingXml());
    m_activeBriefingWorkflow->nextActivity();
}

// Serves both the crew's own request and the reply to a peer's offer. `m_sending` stays untouched,
// because this device is the receiver: what comes back is a package of type "0" or a refusal
// command.
void CRBriefingInterDeviceCommunication::requestActiveBriefing() {
    m_sequence.check();
    startWorkflow(BriefingWorkflowType::BriefingWorkflowTypeRequestActiveMaster);
    if (!m_link->isConnected()) {
        // `failSending` is not used here, as its text speaks of sending and it would also clear a
        // pending send or offer.
        finishWorkflowWithMessage(format("Briefing cannot be received! Error: %@",
                                         {base::localized("No other device is connected.")}));
        return;
    }
    m_activeBriefingWorkflow->setMessage(base::localized("Briefing transfer in progress. Please, wait"));
    sendControl(CRBriefingControlMessage::kWantEditActiveBriefing);
    m_activeBriefingWorkflow->nextActivity();
}

void CRBriefingInterDeviceCommunication::sendControl(const char* command, const std::optional<std::string>& briefingXML) {
    // Without a peer the command is dropped silently; callers that must tell the crew check the
    // link themselves.
    if (!m_link->isConnected()) return;
    m_link->sendCustomMessage(kModule, {{kControlProperty, base::Value(CRBriefingControlMessage::make(command, briefingXML))}});
}

void CRBriefingInterDeviceCommunication::sendBriefingAnswer(base::ValueDictionary properties) {
    // When the link is gone the answer is dropped, but the callers still finish their workflow
    // with its message.
    if (!m_link->isConnected()) return;
    m_link->sendCustomMessage(kModule, std::move(properties));
}

void CRBriefingInterDeviceCommunication::linkLost() {
    // An offer dies with the link even when nothing else is under way, so a peer that connects
    // later under the same name has to go through the question.
    m_offeredTo.reset();
    // `m_sending` is tested beside the workflow because it can outlast it: the wait for an answer
    // goes on after the workflow's time ran out.
    if (!m_sending && !(m_activeBriefingWorkflow && m_activeBriefingWorkflow->isRunning())) return;
    m_sending.reset();
    if (m_activeBriefingWorkflow) m_activeBriefingWorkflow->cancel();
}

// MARK: Receiving

void CRBriefingInterDeviceCommunication::handleBriefingNotification(const CRReceivedProtocolMessage& received) {
    m_sequence.check();
    const auto& message = received.protocolMessage;
    // Only the received name is lowered, so "Briefing" matches but `kModule` itself must stay in
    // lower case.
    if (CRBriefingCustomProperties::lowercased(textOf(message, "Module")) != kModule) return;
    const auto found = message.find("CustomProperties");
    if (found == message.end() || !found->second.asDictionary()) return;
    const base::ValueDictionary& properties = *found->second.asDictionary();
    const auto type = CRBriefingCustomProperties::text(properties, "MessageType");
    // Control text is looked at only when there is no message type; a message that has both is
    // handled by its type.
    if (!type) {
        if (auto control = CRBriefingCustomProperties::text(properties, kControlProperty)) handleControlMessage(*control);
        return;
    }
    if (*type == "0") {
        if (!received.filePath) {
            didFailReceivingBriefing(properties, refusal("Briefing data not found"));
            return;
        }
        // A package can arrive when no workflow runs, for instance after its time ran out; one is
        // started so the result can be shown. A running one is kept.
        if (!m_activeBriefingWorkflow || !m_activeBriefingWorkflow->isRunning()) startReceivingBriefing();
        // The package's hash as its sender announced it; a hash the link
        // carried as well must agree with it.
        const std::string hash = CRBriefingCustomProperties::text(properties, "BriefingVersionHash").value_or("");
        // A missing hash is empty and skipped. "AB12" agrees with an announced "ab12", since case
        // is ignored. When the sender announced no hash, `hash` is empty and any carried one
        // counts as a mismatch.
        for (const std::string& carried : {textOf(message, "DataHash"),
                                           CRBriefingCustomProperties::text(properties, "FileHash").value_or("")}) {
            if (!carried.empty() && CRBriefingCustomProperties::lowercased(carried) !=
                                        CRBriefingCustomProperties::lowercased(hash)) {
                // A file that cannot be removed does not change the outcome: the package is
                // refused either way.
                std::error_code ignored;
                fs::remove(*received.filePath, ignored);
                didFailReceivingBriefing(properties,
                                         refusal("The briefing package does not match the hash it was sent with"));
                return;
            }
        }
        (void)importBriefingPackage(*received.filePath, properties, hash, m_link->peerName());
        return;
    }
    // The peer check comes first because it also proves that `m_sending` holds a value before its
    // request id is read. An answer without a "RequestId" compares as empty text.
    const bool ours = isHandoverWithPeer() &&
                      CRBriefingCustomProperties::text(properties, "RequestId").value_or("") == m_sending->requestId;
    if (!ours) {
        LOG_WARN("[Handover] Ignored an answer \"%@\" outside a hand-over with its peer", *type);
        return;
    }
    // A type other than "0", "1" or "2" falls through without effect.
    if (*type == "1") {
        briefingHandedOver();
    } else if (*type == "2") {
        handoverRefused(CRBriefingCustomProperties::text(properties, "Error").value_or(""));
    }
}

void CRBriefingInterDeviceCommunication::handleControlMessage(const std::string& text) {
    auto read = CRBriefingControlMessage::read(text);
    if (!read) {
        LOG_WARN("[Handover] Ignored a control message: %@", read.error().debugDescription());
        return;
    }
    const std::string& command = read->command;
    const std::string peer = m_link->peerName();
    if (command == CRBriefingControlMessage::kWantEditActiveBriefing) {
        auto* active = coredata::BriefingQueries::activeBriefingInContext(*m_services.context);
        // One hand-over at a time: while a send waits for its answer, a further request is refused
        // without asking the crew.
        if (!active || m_sending) {
            sendControl(CRBriefingControlMessage::kRefusedEditingActiveBriefing);
            return;
        }
        // The offer must be to this peer and its workflow still running; an offer whose time ran
        // out leads to the question below instead.
        if (m_offeredTo && *m_offeredTo == peer && m_activeBriefingWorkflow && m_activeBriefingWorkflow->isRunning()) {
            // The crew offered it to this very device.
            m_activeBriefingWorkflow->nextActivity();
            sendBriefing(*active);
            // A failed send has already finished the workflow, so it is moved on only while it
            // still runs.
            if (m_activeBriefingWorkflow && m_activeBriefingWorkflow->isRunning()) m_activeBriefingWorkflow->nextActivity();
            return;
        }
        // The question may be answered much later, so its closure holds this object weakly and
        // captures the peer's name, but not the briefing pointer.
        const std::weak_ptr<CRBriefingTransferHandler> weak = weak_from_this();
        m_prompts->askToHandOver(
            base::localized("Transferring active briefing"),
            format("%@ wants to take over the active briefing %@", {peer, active->displayName().value_or("")}),
            base::localized("Hand over"), base::localized("Refuse"), [weak, peer](bool handOver) {
                auto strong = std::static_pointer_cast<CRBriefingInterDeviceCommunication>(weak.lock());
                if (!strong) return;
                // The answer counts only for the peer that asked, still there.
                if (!strong->m_link->isConnected() || strong->m_link->peerName() != peer) return;
                // Looked up again, as the active briefing may have changed or gone while the
                // question waited.
                auto* active = coredata::BriefingQueries::activeBriefingInContext(*strong->m_services.context);
                // The peer hears a refusal in each of these cases, also when the crew agreed but
                // another send has begun meanwhile.
                if (!handOver || !active || strong->m_sending) {
                    strong->sendControl(CRBriefingControlMessage::kRefusedEditingActiveBriefing);
                    return;
                }
                strong->startWorkflow(BriefingWorkflowType::BriefingWorkflowTypeTransferActiveMaster);
                // Kept in a local so that the check after the send can tell whether this same
                // workflow is still the current one; a failed send ends it.
                const auto workflow = strong->m_activeBriefingWorkflow;
                workflow->nextActivity();
                strong->sendBriefing(*active);
                if (workflow == strong->m_activeBriefingWorkflow && workflow->isRunning()) workflow->nextActivity();
            });
        return;
    }
    if (command == CRBriefingControlMessage::kEditActiveBriefing) {
        // The peer offers its briefing: ask for it.
        requestActiveBriefing();
        return;
    }
    if (command == CRBriefingControlMessage::kDidStartEditingActiveBriefing) {
        // This command carries no request id to compare, so the peer alone decides. If a "1"
        // already completed the hand-over, `m_sending` is empty and the command is just logged.
        if (!isHandoverWithPeer()) {
            LOG_WARN("[Handover] Ignored \"%@\" outside a hand-over with %@", command, peer);
            return;
        }
        briefingHandedOver();
        return;
    }
    if (command == CRBriefingControlMessage::kRefusedEditingActiveBriefing) {
        // A refusal can mean the package sent, the offer made or, in the next branch, this
        // device's own request. The first two end with the sending message, the last with the
        // receiving one.
        if (isHandoverWithPeer() || (m_offeredTo && *m_offeredTo == peer)) {
            handoverRefused(base::localized(
                "Briefing was refused. Maybe there is already an activated briefing on the target device."));
        } else if (m_activeBriefingWorkflow && m_activeBriefingWorkflow->isRunning() &&
                   m_activeBriefingWorkflow->type() == BriefingWorkflowType::BriefingWorkflowTypeRequestActiveMaster) {
            // Reached only for a running request workflow, so a stray refusal cannot end a
            // workflow of another type.
            finishWorkflowWithMessage(format("Briefing cannot be received! Error: %@",
                                             {base::localized("The other device did not hand its briefing over.")}));
        }
        return;
    }
    LOG_WARN("[Handover] Ignored the control command \"%@\"", command);
}

void CRBriefingInterDeviceCommunication::briefingHandedOver() {
    // Needs `m_sending` to be set, which both callers ensure through `isHandoverWithPeer`. It is
    // copied before the reset because the briefing's id is still needed.
    const Sending sending = *m_sending;
    m_sending.reset();
    // Fetched by id, since the briefing may have been deleted during the wait. A failed lookup, an
    // object of another type and a deleted briefing all end with the same message.
    auto found = m_services.context->existingObjectWithID(sending.briefing);
    auto* briefing = found ? dynamic_cast<Briefing*>(*found) : nullptr;
    if (!briefing || briefing->isDeleted()) {
        finishWorkflowWithMessage(base::localized("Briefing data not found"));
        return;
    }
    // This device keeps its copy until the briefing comes back.
    const std::optional<std::string> oldState = briefing->stateText();
    // The old state was read just before, so that the log entry can show both sides of the change.
    briefing->changeBriefingState(BriefingState::FailoverCopy);
    briefing->setStateChangedByUser(m_services.deviceName());
    if (m_services.log) {
        CRBriefingUtilities::logBriefingWithOldStateNewState(*m_services.log, *briefing, oldState, briefing->stateText());
    }
    if (auto saved = m_services.context->save(); !saved) {
        LOG_ERROR("[Handover] Cannot save the handed-over briefing: %@", saved.error().debugDescription());
        m_services.context->rollback();
    }
    finishWorkflowWithMessage(format("Briefing %@ %@ was successfully transferred to other device!",
                                     {briefing->displayName().value_or(""), briefing->comment().value_or("")}));
}

void CRBriefingInterDeviceCommunication::handoverRefused(const std::string& reason) {
    // The briefing's state is not touched, so it stays active on this device.
    failSending(reason);
}

void CRBriefingInterDeviceCommunication::didReceiveBriefing(const base::ValueDictionary& properties, Briefing& briefing) {
    // Starts as a copy of what was received, so a "RequestId" among the properties goes back to
    // the sender, which matches the answer by it.
    base::ValueDictionary answer = properties;
    answer["MessageType"] = base::Value("1");
    answer.erase(kControlProperty);
    sendBriefingAnswer(std::move(answer));
    finishWorkflowWithMessage(format("Briefing package has been successfully received: %@ %@",
                                     {briefing.displayName().value_or(""), briefing.comment().value_or("")}));
}

// Called directly for a missing file or a hash mismatch as well, so a sender hears of a refusal
// made before the import began.
void CRBriefingInterDeviceCommunication::didFailReceivingBriefing(const base::ValueDictionary& properties,
                                                                  const base::Error& error) {
    base::ValueDictionary answer = properties;
    answer["MessageType"] = base::Value("2");
    // The peer gets the same reason that is shown here, and puts it into its own failure message.
    answer["Error"] = base::Value(reasonOf(error));
    answer.erase(kControlProperty);
    sendBriefingAnswer(std::move(answer));
    finishWorkflowWithMessage(format("Briefing cannot be received! Error: %@", {reasonOf(error)}));
}

} // namespace corvane
