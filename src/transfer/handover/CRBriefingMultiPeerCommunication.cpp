/*
 * Moves briefings between devices over a nearby-peer session, as plain broadcasts or as a
 * hand-over in which the active briefing changes device. Session notifications enter through
 * observers and fan out to text commands, arrived resources and peer state changes. A hand-over
 * runs as offer, request, package, then confirmation or refusal, and three optional fields tell
 * which step this device is in and with whom. The sending device gives up its active state when
 * the confirmation arrives. The receiving device leaves checking and storing to the base class
 * import and answers from its two result hooks.
 */
#include "transfer/handover/CRBriefingMultiPeerCommunication.h"

#include <cctype>
#include <system_error>

#include "base/Data.h"
#include "base/Date.h"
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
#include "transfer/nearby/CRMultiPeerHandler.h"
#include "transfer/nearby/CRMultiPeerNotifications.h"
#include "transfer/nearby/CRPeer.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

// The hand-over and the broadcast pass the peer handler module names that differ only in the case
// of the first letter. They are separate values, so folding them into one would change the module
// that one of the two sends under.
constexpr const char* kHandoverModule = "briefing";
constexpr const char* kBroadcastModule = "Briefing";
// Has to stay equal to the code the import gives its error when the same briefing is already
// active here; didFailReceivingBriefing compares against it to decide whether a rollback is
// offered.
constexpr long kAlreadyActiveCode = 4001;

// Replaces the "%@" marks of the localized text from left to right, one per value. Surplus values
// are dropped and surplus marks stay in the text.
std::string fillIn(const std::string& key, std::initializer_list<std::string> values) {
    std::string text = base::localized(key);
    std::size_t from = 0;
    for (const auto& value : values) {
        const auto at = text.find("%@", from);
        if (at == std::string::npos) break;
        text.replace(at, 2, value);
        // Continues behind the inserted value, so a "%@" inside a value is not taken for the next
        // mark. With the text "%@ wants %@" and the values "A%@" and "B", the first step leaves
        // from at 3 and the result is "A%@ wants B".
        from = at + value.size();
    }
    return text;
}

// The hash a package resource announces by its name: 32 hex digits and
// ".eff" exactly (upper case is no package of ours).
std::optional<std::string> announcedHashOf(const std::string& resourceName) {
    const fs::path name(resourceName);
    // A name with a folder part announces nothing, even if its last component would fit.
    if (name.extension().string() != ".eff" || name.has_parent_path()) return std::nullopt;
    const std::string stem = name.stem().string();
    // An MD5 has 16 bytes, written as two hex digits each, hence 32 characters. A name such as
    // "abc.eff" stops here and yields no hash, which handleResource passes on as an empty one.
    if (stem.size() != 32) return std::nullopt;
    for (const char c : stem)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    return stem;
}

} // namespace

// Builds the object in two steps because the observers need a weak pointer to it, and that exists
// only once a shared_ptr owns the object. Missing services of this class are gathered into one
// error, for example "lacks: multiPeer prompts"; those of the base class are reported first and on
// their own.
base::Result<std::shared_ptr<CRBriefingMultiPeerCommunication>> CRBriefingMultiPeerCommunication::create(
    Services services) {
    if (auto verified = CRBriefingTransferHandler::verify(services.base); !verified) return verified.error();
    std::string missing;
    if (services.multiPeer.expired()) missing += " multiPeer";
    if (!services.notificationCenter) missing += " notificationCenter";
    if (!services.prompts) missing += " prompts";
    if (services.outgoingFolder.empty()) missing += " outgoingFolder";
    if (!missing.empty()) return base::Error("CRBriefingTransferHandlerErrorDomain", 1, "The briefing hand-over lacks:" + missing);
    // The constructor is private, which rules out std::make_shared, so the shared_ptr takes the
    // new object directly.
    std::shared_ptr<CRBriefingMultiPeerCommunication> made(new CRBriefingMultiPeerCommunication(std::move(services)));
    made->observe();
    return made;
}

// Only services.base is moved away for the base class, which is constructed first; the other
// members of services are still intact when the fields below take them.
CRBriefingMultiPeerCommunication::CRBriefingMultiPeerCommunication(Services services)
    : CRBriefingTransferHandler(std::move(services.base)),
      m_multiPeer(std::move(services.multiPeer)),
      m_center(services.notificationCenter),
      m_prompts(std::move(services.prompts)),
      m_outgoingFolder(std::move(services.outgoingFolder)) {}

CRBriefingMultiPeerCommunication::~CRBriefingMultiPeerCommunication() = default;

void CRBriefingMultiPeerCommunication::observe() {
    const std::weak_ptr<CRBriefingTransferHandler> weak = weak_from_this();
    // Copied into the observers below. It gives a strong pointer for the length of one call, or
    // null once the object is gone, so a late notification is dropped. Capturing this directly
    // would leave a dangling pointer in that case.
    auto self = [weak]() { return std::static_pointer_cast<CRBriefingMultiPeerCommunication>(weak.lock()); };
    m_tokens.push_back(m_center->addObserver(kMCDidReceiveDataNotification, nullptr, nullptr,
                                             [self](const CRMultiPeerData& data) {
                                                 if (auto strong = self()) strong->handleData(data);
                                             }));
    // The resource's file is there only while observers run: it is taken now.
    m_tokens.push_back(m_center->addObserver(kMCdidFinishReceivingResourceNotification, nullptr, nullptr,
                                             [self](const CRMultiPeerResourceEnd& resource) {
                                                 if (auto strong = self()) strong->handleResource(resource);
                                             }));
    m_tokens.push_back(m_center->addObserver(kPeerDidChangeStateNotification, nullptr, nullptr,
                                             [self](const CRPeerStateChange& change) {
                                                 if (auto strong = self()) strong->peerChanged(change);
                                             }));
}

// MARK: Sending

base::Result<fs::path> CRBriefingMultiPeerCommunication::stagePackage(Briefing& briefing) {
    auto package = prepareBriefingForTransfer(briefing);
    if (!package) return package.error();
    auto hash = sec::md5HexOfFile(*package);
    if (!hash) return refusal("The briefing has no package to send.");
    // The receiver takes the announced hash from this file name and compares it with the bytes it
    // got, so the name must come from the packed file itself.
    const fs::path staged = m_outgoingFolder / (CRBriefingCustomProperties::lowercased(*hash) + ".eff");
    std::error_code ec;
    // The outcome of this call is not looked at by itself: copy_file sets ec anew, and a folder
    // that could not be made shows up there as a failed copy.
    fs::create_directories(m_outgoingFolder, ec);
    fs::copy_file(*package, staged, fs::copy_options::overwrite_existing, ec);
    if (ec) return refusal("The briefing has no package to send.");
    return staged;
}

// Packs once and sends the one staged file to the connected peers. This runs outside the hand-over
// state: neither m_sending nor the workflow is touched, and no answer is awaited. With no session
// or no peers it returns before packing.
void CRBriefingMultiPeerCommunication::transferBriefingToAllPeers(Briefing& briefing) {
    m_sequence.check();
    auto multiPeer = m_multiPeer.lock();
    if (!multiPeer || multiPeer->connectedPeers().empty()) return;
    auto staged = stagePackage(briefing);
    if (!staged) {
        LOG_WARN("[Handover] Cannot pack the briefing for the nearby peers: %@", staged.error().debugDescription());
        return;
    }
    // The callbacks can run after this call has returned, so they carry the object ID and look the
    // briefing up again instead of holding the reference. They do not capture this object either,
    // so the log entry does not depend on it.
    const store::ObjectID id = briefing.objectID();
    const auto context = m_services.context;
    const auto log = m_services.log;
    // The staged copy goes once the last peer has it (or failed to get it).
    auto left = std::make_shared<std::size_t>(multiPeer->connectedPeers().size());
    const fs::path file = *staged;
    for (const auto& connected : multiPeer->connectedPeers()) {
        auto peer = CRPeer::peerWithPeeID(connected->peerID());
        const base::Date start = base::Date::now();
        multiPeer->transferFileWithFileURLToPeer(
            file, file.filename().string(), kBroadcastModule, peer,
            [context, log, id, start, left, file](std::optional<base::Error> error) {
                // Counts the open transfers down, whatever their outcome. With three peers the
                // callbacks take it from 3 to 2, 1 and 0, and the last one deletes the file. This
                // stands before the log check so that the file goes even when there is no log.
                if (--*left == 0) {
                    std::error_code ignored;
                    fs::remove(file, ignored);
                }
                if (!log) return;
                auto found = context->existingObjectWithID(id);
                auto* sent = found ? dynamic_cast<Briefing*>(*found) : nullptr;
                // A briefing deleted while it was under way leaves nothing to log against, so the
                // outcome is dropped.
                if (!sent) return;
                CRBriefingUtilities::logBriefingSendWithStatusMessageStartTimeEndTime(
                    *log, *sent, error ? error->localizedDescription() : std::string("success"), start,
                    base::Date::now());
            });
    }
}

// Clears the sending state before it reports, so a confirmation or refusal that comes later from
// the same peer no longer matches a hand-over and is merely logged. The reason is filled in as it
// stands and not looked up again, so callers localize their own texts first.
void CRBriefingMultiPeerCommunication::failSending(const std::string& reason) {
    m_sending.reset();
    m_offeredTo.reset();
    finishWorkflowWithMessage(fillIn("Active Briefing could not be transferred to other device! Error: %@", {reason}));
}

// First step of a hand-over: it sends the offer with the briefing's XML, not the package. The
// package follows when the peer answers with a request, which wantsActiveBriefing recognises by
// m_offeredTo. Without an active briefing nothing happens, and no workflow appears.
void CRBriefingMultiPeerCommunication::handOverActiveBriefing() {
    m_sequence.check();
    auto* active = coredata::BriefingQueries::activeBriefingInContext(*m_services.context);
    if (!active) return;
    // Started before the peers are counted, so that a failure below ends this workflow with its
    // message instead of making finishWorkflowWithMessage open another one.
    startWorkflow(BriefingWorkflowType::BriefingWorkflowTypeMakeOtherMaster);
    auto multiPeer = m_multiPeer.lock();
    const std::size_t peers = multiPeer ? multiPeer->connectedPeers().size() : 0;
    if (peers != 1) {
        // The active briefing goes to one device the crew can see, never to
        // whichever of several answers first.
        failSending(base::localized(peers == 0 ? "No other device is connected."
                                               : "Connect only the device that takes over the briefing."));
        return;
    }
    const std::string peer = multiPeer->connectedPeers().front()->peerID().displayName;
    // Recorded before the offer goes out, since a request that does not match this name leads to a
    // question to the crew instead of the package.
    m_offeredTo = peer;
    sendControl(peer, CRBriefingControlMessage::make(CRBriefingControlMessage::kEditActiveBriefing,
                                                     active->generateBriefingXml()));
    if (m_activeBriefingWorkflow) m_activeBriefingWorkflow->nextActivity();
}

// Looks the peer up by its display name, the same key the hand-over fields hold. If the peer or
// the session is gone, the message is dropped and the caller gets no sign of it; peerChanged is
// what ends a hand-over whose peer has left.
void CRBriefingMultiPeerCommunication::sendControl(const std::string& peer, const std::string& text) {
    auto multiPeer = m_multiPeer.lock();
    if (!multiPeer) return;
    auto connected = multiPeer->peerForDisplayName(peer);
    if (!connected) return;
    multiPeer->sendControlMessageWithMessageToPeers(text, {CRPeer::peerWithPeeID(connected->peerID())});
}

// Sends the package to the peer in m_sendTo, which has to be set beforehand because the overridden
// signature has no parameter for a target. Failures found here are reported through failSending
// before this returns, so the caller must look at the workflow again afterwards.
void CRBriefingMultiPeerCommunication::sendBriefing(Briefing& briefing) {
    m_sending.reset();
    const std::string peer = m_sendTo;
    auto multiPeer = m_multiPeer.lock();
    auto connected = multiPeer ? multiPeer->peerForDisplayName(peer) : nullptr;
    if (!connected) {
        failSending(base::localized("No other device is connected."));
        return;
    }
    auto staged = stagePackage(briefing);
    if (!staged) {
        LOG_WARN("[Handover] Cannot pack the active briefing: %@", staged.error().debugDescription());
        // The peer has been waiting for a package since its request, so it gets a refusal too;
        // without one its side would stay in the waiting state.
        sendControl(peer, CRBriefingControlMessage::makeRefusal(base::localized("Cannot prepare active briefing for sending")));
        failSending(base::localized("Cannot prepare active briefing for sending"));
        return;
    }
    if (m_activeBriefingWorkflow) {
        m_activeBriefingWorkflow->setMessage(base::localized("Briefing transfer in progress. Please, wait"));
    }
    // Set before the transfer starts: the completion callback and the peer's confirmation both
    // look for m_sending and would otherwise find no hand-over. The offer is used up at the same
    // point.
    m_sending = Sending{peer, briefing.objectID()};
    m_offeredTo.reset();
    const std::weak_ptr<CRBriefingTransferHandler> weak = weak_from_this();
    const fs::path file = *staged;
    multiPeer->transferFileWithFileURLToPeer(
        file, file.filename().string(), kHandoverModule, CRPeer::peerWithPeeID(connected->peerID()),
        [weak, peer, file](std::optional<base::Error> error) {
            // The staged copy goes on success and on failure alike, and even when the hand-over
            // object no longer exists.
            std::error_code ignored;
            fs::remove(file, ignored);
            auto strong = std::static_pointer_cast<CRBriefingMultiPeerCommunication>(weak.lock());
            // Success ends nothing here: the hand-over stays open until the peer confirms that it
            // took the briefing in. An error counts only while m_sending still names this peer,
            // because a refusal or a lost connection may have closed the hand-over already.
            if (!strong || !error) return;
            if (strong->m_sending && strong->m_sending->peer == peer) strong->failSending(reasonOf(*error));
        });
}

void CRBriefingMultiPeerCommunication::sendActiveBriefingTo(const std::string& peer, Briefing& active) {
    m_sendTo = peer;
    // Held locally because sendBriefing can fail at once, which finishes this workflow or puts
    // another in its place. The second step is taken only if the same workflow is still there and
    // running.
    const auto workflow = m_activeBriefingWorkflow;
    if (workflow) workflow->nextActivity();
    sendBriefing(active);
    if (workflow && workflow == m_activeBriefingWorkflow && workflow->isRunning()) workflow->nextActivity();
}

// Answers a peer's request in one of three ways: a refusal when there is no active briefing or a
// package is already out, the package at once when the briefing was offered to this peer, or a
// question to the crew.
void CRBriefingMultiPeerCommunication::wantsActiveBriefing(const std::string& peer) {
    auto* active = coredata::BriefingQueries::activeBriefingInContext(*m_services.context);
    if (!active || m_sending) {
        sendControl(peer, CRBriefingControlMessage::makeRefusal(
                              base::localized(active ? "Another hand-over is running on the other device."
                                                     : "There is no active briefing on the other device.")));
        return;
    }
    // The running check matters: an offer whose workflow has ended no longer counts as consent,
    // and the crew is asked instead.
    if (m_offeredTo && *m_offeredTo == peer && m_activeBriefingWorkflow && m_activeBriefingWorkflow->isRunning()) {
        // The crew offered it to this very device.
        sendActiveBriefingTo(peer, *active);
        return;
    }
    const std::weak_ptr<CRBriefingTransferHandler> weak = weak_from_this();
    m_prompts->askToHandOver(
        base::localized("Transferring active briefing"),
        fillIn("%@ wants to take over the active briefing %@", {peer, active->displayName().value_or("")}),
        base::localized("Hand over"), base::localized("Refuse"), [weak, peer](bool handOver) {
            auto strong = std::static_pointer_cast<CRBriefingMultiPeerCommunication>(weak.lock());
            if (!strong) return;
            auto multiPeer = strong->m_multiPeer.lock();
            // The answer counts only for the peer that asked, still there.
            if (!multiPeer || !multiPeer->peerForDisplayName(peer)) return;
            // The crew may take a while to answer, so the active briefing and m_sending are read
            // afresh. If the briefing is no longer active, or another package has gone out
            // meanwhile, the peer gets the same refusal as when the crew says no.
            auto* active = coredata::BriefingQueries::activeBriefingInContext(*strong->m_services.context);
            if (!handOver || !active || strong->m_sending) {
                strong->sendControl(peer, CRBriefingControlMessage::makeRefusal(
                                              base::localized("The other device did not hand its briefing over.")));
                return;
            }
            strong->startWorkflow(BriefingWorkflowType::BriefingWorkflowTypeTransferActiveMaster);
            strong->sendActiveBriefingTo(peer, *active);
        });
}

// Needs m_sending to be set, which handleData checks before it calls. The value is copied and the
// field cleared first, so a repeated confirmation finds no hand-over.
void CRBriefingMultiPeerCommunication::briefingHandedOver() {
    const Sending sending = *m_sending;
    m_sending.reset();
    auto found = m_services.context->existingObjectWithID(sending.briefing);
    auto* briefing = found ? dynamic_cast<Briefing*>(*found) : nullptr;
    if (!briefing || briefing->isDeleted()) {
        finishWorkflowWithMessage(base::localized("Briefing data not found"));
        return;
    }
    // This device keeps its copy until the briefing comes back.
    const std::optional<std::string> oldState = briefing->stateText();
    // The import accepts a package whose previous record is a failover copy, which is how the same
    // briefing can later be handed back to this device.
    briefing->changeBriefingState(BriefingState::FailoverCopy);
    briefing->setStateChangedByUser(m_services.deviceName());
    if (m_services.log) {
        CRBriefingUtilities::logBriefingWithOldStateNewState(*m_services.log, *briefing, oldState, briefing->stateText());
    }
    if (auto saved = m_services.context->save(); !saved) {
        LOG_ERROR("[Handover] Cannot save the handed-over briefing: %@", saved.error().debugDescription());
        m_services.context->rollback();
    }
    finishWorkflowWithMessage(fillIn("Briefing %@ %@ was successfully transferred to other device!",
                                     {briefing->displayName().value_or(""), briefing->comment().value_or("")}));
}

void CRBriefingMultiPeerCommunication::peerChanged(const CRPeerStateChange& change) {
    // Every state but Connected counts as the peer having left.
    if (change.state == static_cast<std::int64_t>(net::nearby::SessionState::Connected)) return;
    const std::string& peer = change.peerID;
    // Peers that play no part in the hand-over may come and go. For one that does, the three
    // fields are cleared together and the workflow is cancelled, so answers still on their way
    // find nothing to match.
    const bool ours = (m_sending && m_sending->peer == peer) || (m_offeredTo && *m_offeredTo == peer) ||
                      (m_waitingFrom && *m_waitingFrom == peer);
    if (!ours) return;
    m_sending.reset();
    m_offeredTo.reset();
    m_waitingFrom.reset();
    if (m_activeBriefingWorkflow) m_activeBriefingWorkflow->cancel();
}

// MARK: Receiving

void CRBriefingMultiPeerCommunication::handleData(const CRMultiPeerData& data) {
    m_sequence.check();
    // Reads the bytes in place as text, by pointer and length, so no terminating zero is needed.
    // What cannot be read as a control message is logged and dropped without an answer to the
    // peer.
    auto read = CRBriefingControlMessage::read(
        std::string_view(reinterpret_cast<const char*>(data.data.data()), data.data.size()));
    if (!read) {
        LOG_WARN("[Handover] Ignored a control message: %@", read.error().debugDescription());
        return;
    }
    const std::string& command = read->command;
    const std::string& peer = data.peerID.displayName;
    if (command == CRBriefingControlMessage::kWantEditActiveBriefing) {
        wantsActiveBriefing(peer);
    } else if (command == CRBriefingControlMessage::kEditActiveBriefing) {
        // The peer offers its briefing: ask that peer for it.
        if (m_sending || m_waitingFrom) {
            sendControl(peer, CRBriefingControlMessage::makeRefusal(
                                  base::localized("Another hand-over is running on the other device.")));
            return;
        }
        startWorkflow(BriefingWorkflowType::BriefingWorkflowTypeRequestActiveMaster);
        // Marks the peer whose next package may become the active briefing here; handleResource
        // compares the sender with it. It is set before the request goes out, so the answer cannot
        // arrive ahead of it.
        m_waitingFrom = peer;
        sendControl(peer, CRBriefingControlMessage::make(CRBriefingControlMessage::kWantEditActiveBriefing));
        if (m_activeBriefingWorkflow) {
            m_activeBriefingWorkflow->setMessage(base::localized("Briefing transfer in progress. Please, wait"));
            m_activeBriefingWorkflow->nextActivity();
        }
    } else if (command == CRBriefingControlMessage::kDidStartEditingActiveBriefing) {
        // A confirmation changes the briefing's state on this device, so it counts only from the
        // peer the package was sent to and only while that hand-over is open.
        if (!m_sending || m_sending->peer != peer) {
            LOG_WARN("[Handover] Ignored \"%@\" outside a hand-over with %@", command, peer);
            return;
        }
        briefingHandedOver();
    } else if (command == CRBriefingControlMessage::kRefusedEditingActiveBriefing) {
        const std::string reason = read->reason && !read->reason->empty()
                                       ? *read->reason
                                       : base::localized("Briefing was refused. Maybe there is already an "
                                                         "activated briefing on the target device.");
        // A refusal can reach this device after its offer, after its package went out, or while it
        // waits for a package. In the first two cases the sending has failed, in the last one the
        // receiving, and the message and the cleared fields differ accordingly.
        if ((m_sending && m_sending->peer == peer) || (m_offeredTo && *m_offeredTo == peer)) {
            failSending(reason);
        } else if (m_waitingFrom && *m_waitingFrom == peer) {
            m_waitingFrom.reset();
            finishWorkflowWithMessage(fillIn("Briefing cannot be received! Error: %@", {reason}));
        } else {
            LOG_WARN("[Handover] Ignored \"%@\" outside a hand-over with %@", command, peer);
        }
    } else {
        LOG_WARN("[Handover] Ignored the control command \"%@\"", command);
    }
}

void CRBriefingMultiPeerCommunication::handleResource(const CRMultiPeerResourceEnd& resource) {
    m_sequence.check();
    // Resources with another extension are left alone, without a log entry or an answer.
    if (fs::path(resource.resourceName).extension().string() != ".eff") return;
    const std::string& peer = resource.peerID.displayName;
    const bool asked = m_waitingFrom && *m_waitingFrom == peer;
    if (resource.error || !resource.localURL) {
        LOG_WARN("[Handover] A briefing from %@ did not arrive", peer);
        // A lost package that was asked for ends the wait and the workflow. One that came unasked
        // has no workflow to end, so the log line is enough. If there is no error object, the
        // reason in the message stays empty.
        if (asked) {
            m_waitingFrom.reset();
            finishWorkflowWithMessage(fillIn("Briefing cannot be received! Error: %@",
                                             {resource.error ? reasonOf(*resource.error) : std::string()}));
        }
        return;
    }
    const auto hash = announcedHashOf(resource.resourceName);
    // Both fields must be set before the import, which calls expectsActiveBriefing and the result
    // hooks on this object before it returns. They are cleared right after it, so the next package
    // starts out as unasked.
    m_receivingAsked = asked;
    m_receivingFrom = peer;
    // The request is used up by this one package, whether or not the import accepts it; a second
    // one from the same peer counts as unasked.
    if (asked) m_waitingFrom.reset();
    // A package named by no hash announces none and is refused by the import.
    (void)importBriefingPackage(*resource.localURL, {}, hash.value_or(""), peer);
    m_receivingAsked = false;
    m_receivingFrom.clear();
}

// For a package that was asked for, the confirmation sent here makes the other device turn its
// briefing into a failover copy. An unasked briefing is just logged, since its sender is not
// waiting for an answer.
void CRBriefingMultiPeerCommunication::didReceiveBriefing(const base::ValueDictionary&, Briefing& briefing) {
    if (!m_receivingAsked) {
        LOG_INFO("[Handover] Took in a briefing from %@", m_receivingFrom);
        return;
    }
    sendControl(m_receivingFrom,
                CRBriefingControlMessage::make(CRBriefingControlMessage::kDidStartEditingActiveBriefing,
                                               briefing.generateBriefingXml()));
    finishWorkflowWithMessage(fillIn("Briefing package has been successfully received: %@ %@",
                                     {briefing.displayName().value_or(""), briefing.comment().value_or("")}));
}

// A package that was asked for is answered with a refusal, so the handing device ends its
// hand-over and its briefing stays active there. The rollback question does not depend on that: it
// also comes up for an unasked package when the same briefing is active here.
void CRBriefingMultiPeerCommunication::didFailReceivingBriefing(const base::ValueDictionary&, const base::Error& error) {
    if (m_receivingAsked) {
        sendControl(m_receivingFrom, CRBriefingControlMessage::makeRefusal(reasonOf(error)));
        finishWorkflowWithMessage(fillIn("Briefing cannot be received! Error: %@", {reasonOf(error)}));
    }
    if (error.code() == kAlreadyActiveCode) offerRollback();
}

// Reuses the hand-over prompt with texts of its own. Agreeing only releases the active briefing on
// this device; the refused package has been deleted by then, so the peer has to send it again.
void CRBriefingMultiPeerCommunication::offerRollback() {
    const std::weak_ptr<CRBriefingTransferHandler> weak = weak_from_this();
    m_prompts->askToHandOver(
        base::localized("Roll back activation"),
        base::localized("You can roll back activation to be able to receive the active briefing from other device, "
                        "but your changes may be overwritten. NOTE: there should be always only 1 active briefing "
                        "and only one person should edit particular briefing at the same time"),
        base::localized("Roll back activation"), base::localized("Cancel"), [weak](bool rollBack) {
            auto strong = std::static_pointer_cast<CRBriefingMultiPeerCommunication>(weak.lock());
            if (!strong || !rollBack) return;
            // Looked up after the answer, since the active briefing may have changed while the
            // question was open.
            auto* active = coredata::BriefingQueries::activeBriefingInContext(*strong->m_services.context);
            if (!active) return;
            const std::optional<std::string> oldState = active->stateText();
            // Ready is neither among the active nor among the closed states of the import, so a
            // record in this state no longer blocks a package for the same briefing.
            active->changeBriefingState(BriefingState::Ready);
            if (strong->m_services.log) {
                CRBriefingUtilities::logBriefingWithOldStateNewState(*strong->m_services.log, *active, oldState,
                                                                     active->stateText());
            }
            if (auto saved = strong->m_services.context->save(); !saved) strong->m_services.context->rollback();
        });
}

} // namespace corvane
