/*
 * Carries out what the user picks on a briefing's action sheet: activation, failover,
 * finalisation, removal, resets and exports. A method usually asks first; the confirmed step then
 * finds the briefing again by its object id, changes its state, records the change and saves the
 * context. Handlers hold the manager weakly and the briefing by id, since either may be gone by
 * the time the user or the server answers. After activation or finalisation has been saved, the
 * completion is told first, and only then the server and the peers.
 */
#include "briefings/actions/BriefingActionManager.h"

#include <cmath>
#include <filesystem>

#include "base/Date.h"
#include "base/Localization.h"
#include "base/RequiredMembers.h"
#include "briefings/actions/BriefingActiveStates.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDefinition.h"
#include "briefings/model/BriefingDescription.h"
#include "briefings/model/BriefingQueries.h"
#include "briefings/model/CRBriefingUtilities.h"
#include "core/services/CRPreferences.h"
#include "core/services/CRUtilities.h"
#include "log/Log.h"
#include "store/ManagedObjectContext.h"

namespace corvane {

namespace {

// Fills the first %@ and leaves later ones alone; a format without a placeholder comes back
// unchanged. "Finished briefing upload: %@" with "AB12" gives "Finished briefing upload: AB12".
std::string format1(const std::string& format, const std::string& value) {
    std::string text = format;
    if (auto at = text.find("%@"); at != std::string::npos) text.replace(at, 2, value);
    return text;
}

// Fills the placeholders from left to right, one value for each. The search starts at the front of
// the text every time, so a value must not contain %@ itself, or the next value would land inside
// it. Surplus values are dropped, and surplus placeholders stay in the text.
std::string formatN(std::string text, std::initializer_list<std::string> values) {
    for (const auto& value : values) {
        auto at = text.find("%@");
        if (at == std::string::npos) break;
        text.replace(at, 2, value);
    }
    return text;
}

// The looked-up format with the role inserted, looked up again as a whole.
std::string roleText(const char* format, const std::string& role) {
    // For the role "copilot" the first lookup is for "Close %@" and the second for the filled
    // text, "Close copilot" if the format was not translated. A language whose grammar depends on
    // the role can thus give the whole phrase an entry, whose key is the translated format with
    // the role in it.
    return base::localized(format1(base::localized(format), role));
}

// A message that starts with a role title ("non master") reads as a sentence.
std::string sentence(std::string text) {
    // Only the letters a to z are raised: "non master copy" becomes "Non master copy", while a
    // text that starts with a digit, a capital or an accented letter stays as it is.
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text;
}

// Falls back to the description when the error carries no failure reason, so that an alert does
// not end in nothing.
std::string reasonOf(const base::Error& error) {
    return error.failureReason().empty() ? error.localizedDescription() : error.failureReason();
}

// The two flags tell three outcomes apart: done alone means the change is stored, cancelled alone
// means that the user backed out or could not be asked, and neither means a failure. An empty
// completion is allowed, and perform passes one.
void callCompletion(const CRBriefingActionManagerProtocol::Completion& completion, bool done, bool cancelled) {
    if (completion) completion(done, cancelled);
}

} // namespace

// Lists the services that the methods call without a test. The peer functions, tcpConnected,
// signedInUser and maintenance are left out because they are optional, so each use of them has to
// test first. A service that becomes indispensable belongs in this list.
base::Result<void> BriefingActionManager::Services::verify() const {
    return base::RequiredMembers("BriefingActionManager", "The briefing actions were made without")
        .require(context, "context")
        .requireThat(!paths.empty(), "paths")
        .require(preferences, "preferences")
        .require(prompts, "prompts")
        .require(after, "after")
        .require(deviceName, "deviceName")
        .require(server, "server")
        .require(finalization, "finalization")
        .require(packForUpload, "packForUpload")
        .require(canSynchronize, "canSynchronize")
        .require(canSynchronizeState, "canSynchronizeState")
        .require(setAutomatedUploadPaused, "setAutomatedUploadPaused")
        .require(synchronizeBriefings, "synchronizeBriefings")
        .require(log, "log")
        .result();
}

base::Result<std::shared_ptr<BriefingActionManager>> BriefingActionManager::create(Services services) {
    // Refusing here lets the methods rely on the required services. The manager is handed out in a
    // shared_ptr because its handlers take weak_from_this, which is empty for an object that no
    // shared_ptr owns.
    if (auto ok = services.verify(); !ok) return ok.error();
    return std::shared_ptr<BriefingActionManager>(new BriefingActionManager(std::move(services)));
}

BriefingActionManager::BriefingActionManager(Services services) : m_services(std::move(services)) {}

std::shared_ptr<BriefingPrompts> BriefingActionManager::prompts() const { return m_services.prompts(); }

// Turns a kept id back into a briefing. A failed lookup, an object of another type and a deleted
// briefing all give null, so the handlers have one case to treat: the briefing is gone.
Briefing* BriefingActionManager::briefingWithID(const store::ObjectID& id) const {
    auto found = m_services.context->existingObjectWithID(id);
    auto* briefing = found ? dynamic_cast<Briefing*>(*found) : nullptr;
    return briefing && !briefing->isDeleted() ? briefing : nullptr;
}

// To be called after the change, with the state text read before it, because the new text is taken
// from the briefing itself. It does not save, so the device name goes into the same save as the
// state.
void BriefingActionManager::recordStateChange(Briefing& briefing, const std::optional<std::string>& oldState) {
    briefing.setStateChangedByUser(m_services.deviceName());
    CRBriefingUtilities::logBriefingWithOldStateNewState(*m_services.log, briefing, oldState, briefing.stateText());
}

// ---- the sheets

BriefingSheetCapabilities BriefingActionManager::capabilities() const {
    // What the sheet may offer follows from the optional services supplied. Either transfer
    // function is enough for deviceLinks, while peerStore needs the peer count and the hand-over
    // together. Mail is sent by the maintenance service and so shares its condition.
    BriefingSheetCapabilities c;
    c.deviceLinks = m_services.transferBriefingToAllPeers || m_services.handOverActiveBriefing;
    c.peerStore = static_cast<bool>(m_services.peerSyncPeerCount) && static_cast<bool>(m_services.handOverActiveBriefing);
    c.maintenance = m_services.maintenance != nullptr;
    c.mail = c.maintenance;
    return c;
}

BriefingSheetChoices BriefingActionManager::choicesForBriefing(Briefing& briefing, bool listOnScreen) {
    m_sequence.check();
    auto in = readBriefingSheetInputs(briefing, BriefingSheetSettings::fromPreferences(*m_services.preferences),
                                      capabilities(), listOnScreen, m_services.preferences->isCorvane20());
    // The connection data is read live and added to what came from the briefing and the
    // preferences, so the choices hold for the moment of the call. A missing count function stands
    // for 0 peers, and a missing tcpConnected for no connection.
    in.multipeerPeers = m_services.connectedPeerCount ? m_services.connectedPeerCount() : 0;
    in.tcpConnected = m_services.tcpConnected && m_services.tcpConnected();
    in.peerSyncConnected = m_services.peerSyncPeerCount && m_services.peerSyncPeerCount() > 0;
    return briefingActionChoices(in);
}

std::vector<BriefingAction> BriefingActionManager::restoreChoicesForBriefing(Briefing& briefing, bool listOnScreen) {
    m_sequence.check();
    // The same inputs as in choicesForBriefing, but without the live connection data, which is not
    // filled in for the restore choices.
    auto in = readBriefingSheetInputs(briefing, BriefingSheetSettings::fromPreferences(*m_services.preferences),
                                      capabilities(), listOnScreen, m_services.preferences->isCorvane20());
    return restoreActionChoices(in);
}

void BriefingActionManager::perform(BriefingAction action, Briefing& briefing) {
    m_sequence.check();
    // May be null; the choices that act on the description, removal from view and deletion, then
    // do nothing.
    auto* description = briefing.briefingDescription();
    switch (action) {
    case BriefingAction::Activate: return activateMasterBriefingWithCompletionHandler(briefing, {});
    case BriefingAction::ActivateCopy: return activateSecondaryBriefingWithCompletionHandler(briefing, {});
    case BriefingAction::RollBackActivation: return resetActivateBriefing(briefing);
    case BriefingAction::ForceFailover: return showMakeMasterDialogForBriefing(briefing);
    case BriefingAction::RemoveFromView:
        if (description) hideBriefingDescription(*description);
        return;
    case BriefingAction::TransferActiveBriefing:
    case BriefingAction::TransferActiveCopy:
        // The hand-over has precedence for an active briefing. Sending it to all peers is the
        // fallback when no hand-over was supplied, and with neither function the choice has no
        // effect.
        if (m_services.handOverActiveBriefing) return m_services.handOverActiveBriefing(briefing);
        if (m_services.transferBriefingToAllPeers) m_services.transferBriefingToAllPeers(briefing);
        return;
    case BriefingAction::BackupOnOtherDevice:
        if (m_services.transferBriefingToAllPeers) m_services.transferBriefingToAllPeers(briefing);
        return;
    case BriefingAction::CopyDataFromOtherVersion: return;  // the open briefing's screen
    case BriefingAction::Finalize: return finalizeBriefingWithCompletionHandler(briefing, {});
    case BriefingAction::CloseFailoverCopy: return finalizeBackupBriefing(briefing);
    case BriefingAction::ReopenFailoverCopy: return rollbackFinalizeBackupForBriefing(briefing);
    case BriefingAction::DeleteBriefing:
        if (description) deleteBriefingDescription(*description);
        return;
    case BriefingAction::Troubleshooting: return;  // the sheet opens its sub-sheet
    case BriefingAction::RollBackFinalization: return resetFinalizedBriefing(briefing);
    case BriefingAction::ResetBriefing: return resetBriefing(briefing);
    case BriefingAction::ResetBriefingDefinition: return resetBriefingDefinition(briefing);
    case BriefingAction::EmailEff:
    case BriefingAction::SendEff:
    case BriefingAction::UploadEff:
    case BriefingAction::ExportEffIntoTransfer:
    case BriefingAction::ExportDatabaseToTransfer:
    case BriefingAction::CopyEffIntoTransfer: {
        auto maintenance = m_services.maintenance;
        if (!maintenance) return;
        std::weak_ptr<BriefingActionManager> weak = weak_from_this();
        // The identifier travels with the handler so that the log can say which of the six exports
        // failed. The manager is held weakly because an upload may well end after it is gone.
        auto done = [weak, what = briefingActionIdentifier(action)](std::optional<base::Error> error) {
            if (auto self = weak.lock()) self->afterMaintenance(what, std::move(error));
        };
        // Both choices go to sendBriefing, which is not told which of them was made; only the
        // identifier in the handler keeps them apart.
        if (action == BriefingAction::EmailEff || action == BriefingAction::SendEff)
            maintenance->sendBriefing(briefing, done);
        else if (action == BriefingAction::UploadEff)
            maintenance->uploadBriefingForTroubleshooting(briefing, done);
        else if (action == BriefingAction::ExportEffIntoTransfer)
            maintenance->exportBriefingIntoTransfer(briefing, done);
        else if (action == BriefingAction::ExportDatabaseToTransfer)
            maintenance->exportBriefingDatabaseToTransfer(briefing, done);
        else
            maintenance->copyBriefingToTransfer(briefing, done);
        return;
    }
    }
}

void BriefingActionManager::afterMaintenance(const char* what, std::optional<base::Error> error) {
    // Success is silent. A failure is logged before the prompts are asked for, so it leaves a
    // trace even when there is no screen to show the alert.
    if (!error) return;
    LOG_ERROR("Briefing action %@ failed: %@", std::string(what), error->localizedDescription());
    if (auto p = prompts()) p->alert(base::localized("Error"), reasonOf(*error));
}

// The frame shared by the choices that report to no completion. `act` runs only after the
// confirming button and gets the manager, locked for the length of the call, as its argument. It
// should therefore capture an object id and neither the manager nor a briefing. On Cancel, or
// without prompts, nothing happens.
void BriefingActionManager::performAfterConfirmation(const std::string& title, const std::string& message,
                                                     const std::string& actionTitle,
                                                     std::function<void(BriefingActionManager&)> act) {
    auto p = prompts();
    if (!p) return;
    std::weak_ptr<BriefingActionManager> weak = weak_from_this();
    p->confirm(title, message, base::localized("Cancel"), {},
               {actionTitle, true, [weak, act = std::move(act)] {
                    if (auto self = weak.lock()) act(*self);
                }});
}

// ---- activation

void BriefingActionManager::activateMasterBriefingWithCompletionHandler(Briefing& briefing, Completion completion) {
    m_sequence.check();
    auto p = prompts();
    // Nobody can be asked, so the activation counts as cancelled and not as failed.
    if (!p) return callCompletion(completion, false, true);
    std::weak_ptr<BriefingActionManager> weak = weak_from_this();
    // The reference is good only for this call: the briefing may be deleted while the question is
    // open, and the handler must be able to notice that.
    const auto id = briefing.objectID();
    p->confirm(base::localized("Activate Briefing"),
               base::localized("Selected briefing is going to be activated. Please, make sure, the briefing stays "
                               "active during the whole flight. After landing the briefing should be finalized! "
                               "NOTE: there should be always only 1 active briefing and only one person should edit "
                               "particular briefing at the same time"),
               base::localized("Cancel"), [completion] { callCompletion(completion, false, true); },
               {base::localized("Activate"), true, [weak, id, completion] {
                    auto self = weak.lock();
                    auto* b = self ? self->briefingWithID(id) : nullptr;
                    // Reported as a failure, not as a cancellation, because the user did say yes.
                    if (!b) return callCompletion(completion, false, false);
                    const auto old = b->stateText();
                    b->activate();
                    self->recordStateChange(*b, old);
                    // Save first: a change that is not stored is told to no one.
                    if (auto saved = self->m_services.context->save(); !saved) {
                        LOG_ERROR("Could not save the activation of %@: %@", b->displayName().value_or(""),
                                  saved.error().localizedDescription());
                        // Takes the state back in memory too, so that the screens do not show an
                        // activation that the store does not have. It drops the context's other
                        // unsaved changes along with it.
                        self->m_services.context->rollback();
                        return callCompletion(completion, false, false);
                    }
                    // From here on the activation is stored. The caller hears of success before
                    // the server is asked, so a refusal by the server shows up as an alert of its
                    // own and does not undo the local state.
                    callCompletion(completion, true, false);
                    self->activateBriefingOnServer(id);
                    // Looked up once more because the completion has run the caller's code in
                    // between, which may have removed the briefing. With no connected peers the
                    // transfer is not started.
                    if (auto* again = self->briefingWithID(id);
                        again && self->m_services.connectedPeerCount && self->m_services.transferBriefingToAllPeers &&
                        self->m_services.connectedPeerCount() > 0)
                        self->m_services.transferBriefingToAllPeers(*again);
                }});
}

void BriefingActionManager::activateSecondaryBriefingWithCompletionHandler(Briefing& briefing, Completion completion) {
    m_sequence.check();
    auto p = prompts();
    if (!p) return callCompletion(completion, false, true);
    // The title for users who are not the master comes from the preferences and goes into both the
    // heading and the message.
    const auto role = nonMasterUserTitle(*m_services.preferences);
    std::weak_ptr<BriefingActionManager> weak = weak_from_this();
    const auto id = briefing.objectID();
    p->confirm(roleText("Activate %@ copy", role),
               sentence(roleText("%@ copy is going to be activated. All the changes must be synchronised later with "
                                 "master device. NOTE: there should be always only 1 active briefing and only one "
                                 "person should edit particular briefing at the same time",
                                 role)),
               base::localized("Cancel"), [completion] { callCompletion(completion, false, true); },
               {base::localized("Activate"), true, [weak, id, completion] {
                    auto self = weak.lock();
                    auto* b = self ? self->briefingWithID(id) : nullptr;
                    if (!b) return callCompletion(completion, false, false);
                    const auto old = b->stateText();
                    // Otherwise the path of the master activation, but the state is set directly
                    // to ActiveCopy instead of through activate(), and no copy goes to the peers
                    // afterwards.
                    b->changeBriefingState(BriefingState::ActiveCopy);
                    self->recordStateChange(*b, old);
                    if (auto saved = self->m_services.context->save(); !saved) {
                        self->m_services.context->rollback();
                        return callCompletion(completion, false, false);
                    }
                    // As with the master briefing, the stored change is reported first and the
                    // server is asked afterwards.
                    callCompletion(completion, true, false);
                    self->activateBriefingOnServer(id);
                }});
}

void BriefingActionManager::activateBriefingOnServer(const store::ObjectID& id) {
    m_sequence.check();
    // The server is told of an activation only when the preferences report isCorvane20; otherwise
    // it stays on the device, without loader or message.
    if (!m_services.preferences->isCorvane20()) return;
    if (auto p = prompts()) p->showLoader(base::localized("Activate briefing on server"));
    std::weak_ptr<BriefingActionManager> weak = weak_from_this();
    // The short delay lets control return to the run loop, so that the loader can appear before
    // the request starts.
    m_services.after(0.2, [weak, id] {
        auto self = weak.lock();
        if (!self) return;
        self->m_services.server->activate(id, [weak](std::optional<base::Error> error) {
            auto self = weak.lock();
            auto p = self ? self->prompts() : nullptr;
            if (!p) return;
            // Before the test for an error, so that the loader goes away on success as well and
            // does not lie over the alert.
            p->hideLoader();
            if (error)
                p->alert(base::localized("Activate briefing on server"),
                         base::localized("Could not activate briefing on server") + " " + reasonOf(*error));
        });
    });
}

void BriefingActionManager::showMakeMasterDialogForBriefing(Briefing& briefing) {
    m_sequence.check();
    auto p = prompts();
    if (!p) return;
    // One text serves as the heading, as the button and as the name quoted in the message, so the
    // user reads the same words in all three places.
    const auto title = forceFailoverTitle(*m_services.preferences);
    std::weak_ptr<BriefingActionManager> weak = weak_from_this();
    const auto id = briefing.objectID();
    p->confirm(title,
               base::localized(format1(base::localized("Use \"%@\" ONLY if this the device with active briefing is "
                                                       "corrupted and cannot be used anymore"),
                                       title)),
               base::localized("Cancel"), {}, {title, true, [weak, id] {
                   auto self = weak.lock();
                   if (!self) return;
                   // A delay of 0 lets the dialog's handler return before the state changes. The
                   // briefing is then looked up in that later turn, not in this one.
                   self->m_services.after(0, [weak, id] {
                       auto self = weak.lock();
                       auto* b = self ? self->briefingWithID(id) : nullptr;
                       if (!b) return;
                       auto* description = b->briefingDescription();
                       // State text and state are both read before the change: the text is for the
                       // log entry at the end, the state selects the branch.
                       const auto old = b->stateText();
                       const auto state = b->state();
                       // A failover or active copy becomes the active briefing and its description
                       // the master. A Ready briefing gets the master flag alone and still has to
                       // be activated. Any other state is left as it is.
                       if (state == BriefingState::FailoverCopy || state == BriefingState::ActiveCopy) {
                           b->changeBriefingState(BriefingState::Active);
                           if (description) description->setIsMaster(true);
                       } else if (state == BriefingState::Ready) {
                           if (description) description->setIsMaster(true);
                       }
                       b->setStateChangedByUser(self->m_services.deviceName());
                       // The master user is replaced only if the app can say who is signed in;
                       // otherwise the description keeps the one it had.
                       if (description && self->m_services.signedInUser)
                           description->setMasterUser(self->m_services.signedInUser());
                       (void)self->m_services.context->save();
                       CRBriefingUtilities::logBriefingWithOldStateNewState(*self->m_services.log, *b, old, b->stateText());
                   });
               }});
}

void BriefingActionManager::resetActivateBriefing(Briefing& briefing) {
    m_sequence.check();
    const auto id = briefing.objectID();
    performAfterConfirmation(base::localized("Roll back activation"),
                             base::localized("Activated briefing will be set to the previous state"),
                             base::localized("Roll back"), [id](BriefingActionManager& self) {
                                 if (auto* b = self.briefingWithID(id)) self.rollBackActivationForBriefing(*b);
                             });
}

// The step behind the question in resetActivateBriefing; it asks nothing itself. The state becomes
// Ready whatever it was before.
void BriefingActionManager::rollBackActivationForBriefing(Briefing& briefing) {
    m_sequence.check();
    const auto old = briefing.stateText();
    briefing.changeBriefingState(BriefingState::Ready);
    recordStateChange(briefing, old);
    (void)m_services.context->save();
}

void BriefingActionManager::makeCurrentBriefing(Briefing& briefing) {
    m_sequence.check();
    auto* description = briefing.briefingDescription();
    if (!description) return;
    // Read before the assignment, which replaces it. It is null when the description had no
    // current briefing yet.
    auto* previous = description->currentBriefing();
    description->assignCurrentBriefing(&briefing);
    briefing.setStateChangedByUser(m_services.deviceName());
    // One instant for both stamps, so the briefing that takes over and the one it replaces carry
    // exactly the same change date. If the briefing was current already, it is stamped once.
    const auto now = base::Date::now();
    briefing.setStateChangeDate(now);
    if (previous && previous != &briefing) previous->setStateChangeDate(now);
    // Touched so that the list redraws the row; the download date stays.
    const auto downloaded = briefing.updateDate_();
    briefing.setUpdateDate_(now);
    briefing.setUpdateDate_(downloaded);
    if (m_services.context->hasChanges()) (void)m_services.context->save();
}

// Asks nothing itself: checkEFFVersionNumbers calls it from the confirming button of its own
// question.
void BriefingActionManager::archiveBriefing(Briefing& briefing) {
    m_sequence.check();
    briefing.changeBriefingState(BriefingState::Archived);
    briefing.setStateChangedByUser(m_services.deviceName());
    (void)m_services.context->save();
}

// ---- finalisation

void BriefingActionManager::finalizeBriefingWithCompletionHandler(Briefing& briefing, Completion completion) {
    m_sequence.check();
    // Has to come before the validation, which is then given a briefing whose folder has been
    // renewed if its directory was missing. A briefing without a temporary folder path skips this
    // step.
    if (auto folder = briefing.temporaryFolderPath(m_services.paths); folder && !std::filesystem::is_directory(*folder))
        CRBriefingUtilities::updateTemporaryFolderForBriefing(m_services.paths, briefing);
    std::weak_ptr<BriefingActionManager> weak = weak_from_this();
    const auto id = briefing.objectID();
    // The way leads from validation to a signature or a plain question, and from there to
    // finalizeConfirmed. Each branch of these handlers ends in exactly one call of the completion;
    // a new branch has to keep to that, or the caller would wait for an answer or get two.
    m_services.finalization->validate(briefing, [weak, id, completion](BriefingFinalizationSteps::Validation v) {
        auto self = weak.lock();
        if (!self) return callCompletion(completion, false, false);
        auto p = self->prompts();
        // An error during validation is treated like missing input. The message depends on the
        // section alone: an empty one gives the general text, and "Fuel" gives "Missing Inputs,
        // refer to Fuel for Details".
        if (v.error || !v.valid) {
            const auto message =
                v.section.empty() ? base::localized("Missing Inputs, not all the required fields are set")
                                  : format1(base::localized("Missing Inputs, refer to %@ for Details"), v.section);
            if (p) p->alert(base::localized("Error"), message);
            return callCompletion(completion, false, false);
        }
        auto* b = self->briefingWithID(id);
        if (!b) return callCompletion(completion, false, false);
        // A signature takes the place of the question further down, so the user is not asked
        // twice.
        if (self->m_services.finalization->needsSigning()) {
            // Put off to a later turn, so that the validation's handler has returned before the
            // signing begins. Time passes in between, hence the new lookup of the briefing.
            self->m_services.after(0, [weak, id, completion] {
                auto self = weak.lock();
                auto* b = self ? self->briefingWithID(id) : nullptr;
                if (!b) return callCompletion(completion, false, false);
                self->m_services.finalization->sign(*b, [weak, id, completion](bool signedOK, bool cancelled) {
                    auto self = weak.lock();
                    // Tested before the manager, so that a user who backs out is reported as
                    // cancelled even if the manager has gone meanwhile.
                    if (cancelled) return callCompletion(completion, false, true);
                    if (!self || !signedOK) {
                        if (auto p = self ? self->prompts() : nullptr)
                            p->alert(base::localized("Error"), base::localized("The briefing could not be signed."));
                        return callCompletion(completion, false, false);
                    }
                    self->finalizeConfirmed(id, completion);
                });
            });
            return;
        }
        // The prompts are indispensable only from here on: the signing path gets by without them,
        // but the plain question cannot be put.
        if (!p) return callCompletion(completion, false, true);
        p->confirm(base::localized("Briefing Finalization"),
                   base::localized("Selected briefing is going to be finalized. After this action briefing data is "
                                   "only available in read only mode."),
                   base::localized("Cancel"), [completion] { callCompletion(completion, false, true); },
                   {base::localized("Finalize"), true, [weak, id, completion] {
                        if (auto self = weak.lock()) self->finalizeConfirmed(id, completion);
                        else callCompletion(completion, false, false);
                    }});
    });
}

// The last step of both ways, after the signature or after the question. The order matters: the
// automated upload is paused, the state changed and logged, the context saved, and only then do
// the completion, the peers and the server hear of it.
void BriefingActionManager::finalizeConfirmed(const store::ObjectID& id, Completion completion) {
    auto* b = briefingWithID(id);
    if (!b) return callCompletion(completion, false, false);
    // Asked once and kept, because the pause, its release after a failed save and the choice at
    // the end must all follow the same answer. If canSynchronize were asked again and answered
    // differently, the automated upload could stay paused.
    const bool immediate =
        m_services.preferences->boolForKey("uploadBriefingsImmediately") && m_services.canSynchronize();
    // Paused before the briefing becomes final, so that the automated upload does not send it
    // alongside the immediate one. The failed save below or endUpload releases it.
    if (immediate) m_services.setAutomatedUploadPaused(true);
    const auto old = b->stateText();
    b->finalize(m_services.paths);
    CRBriefingUtilities::logBriefingWithOldStateNewState(*m_services.log, *b, old, b->stateText());
    if (auto saved = m_services.context->save(); !saved) {
        // Nothing leaves the device for a finalisation that is not stored.
        LOG_ERROR("Could not save the finalisation of %@: %@", b->displayName().value_or(""),
                  saved.error().localizedDescription());
        // The briefing goes back to its stored state, so the user can try to finalise it again.
        m_services.context->rollback();
        if (immediate) m_services.setAutomatedUploadPaused(false);
        if (auto p = prompts())
            p->alert(base::localized("Error"), base::localized("The finalized briefing could not be saved."));
        return callCompletion(completion, false, false);
    }
    // The finalisation is stored at this point, so it is reported as done even though the upload
    // has not begun and may still fail.
    callCompletion(completion, true, false);
    // The peers get the finalised version. The briefing is looked up again because the completion
    // has run the caller's code since the last lookup.
    if (m_services.connectedPeerCount && m_services.transferBriefingToAllPeers && m_services.connectedPeerCount() > 0)
        if (auto* again = briefingWithID(id)) m_services.transferBriefingToAllPeers(*again);
    if (immediate)
        uploadFinalizedBriefingImmediately(id);
    else
        startImmediateBriefingSyncIfNeeded();
}

void BriefingActionManager::uploadFinalizedBriefingImmediately(const store::ObjectID& id) {
    m_sequence.check();
    // Set until endUpload clears it. A missing briefing, a failed packing and a finished or failed
    // upload all end there, which also releases the pause set by finalizeConfirmed; a new early
    // return has to go the same way.
    m_uploading = true;
    if (auto p = prompts()) p->showLoader(base::localized("Preparing finalized briefing for upload.."));
    std::weak_ptr<BriefingActionManager> weak = weak_from_this();
    // Packing runs in one piece inside this handler, so the delay gives the loader time to appear
    // first.
    m_services.after(0.5, [weak, id] {
        auto self = weak.lock();
        if (!self) return;
        auto* b = self->briefingWithID(id);
        if (!b) return self->endUpload(base::localized("Error"), base::localized("The briefing is no longer on the device."));
        auto packed = self->m_services.packForUpload(*b);
        if (!packed) {
            LOG_ERROR("Could not pack the finalized briefing %@: %@", b->displayName().value_or(""),
                      packed.error().localizedDescription());
            return self->endUpload(base::localized("Error"),
                                   base::localized("The finalized briefing could not be packed for upload.") + " " +
                                       reasonOf(packed.error()));
        }
        // Copied as a text for the closing messages, because the upload may outlast the briefing.
        const auto name = b->displayName().value_or("");
        // Shared between the progress calls: each one measures from this time and then replaces it
        // with its own. The speed shown is therefore that of the latest portion and not the
        // average of the whole upload.
        auto started = std::make_shared<base::Date>(base::Date::now());
        self->m_services.server->uploadFinalized(
            *packed,
            [weak, started](std::int64_t sent, std::int64_t totalSent, std::int64_t totalExpected) {
                auto self = weak.lock();
                auto p = self ? self->prompts() : nullptr;
                if (!p) return;
                const auto now = base::Date::now();
                const double seconds = now.timeIntervalSince(*started);
                *started = now;
                // 300000 bytes sent in 1.5 seconds give 200000 per second. If no time has passed
                // between two calls, or the clock was set back, the speed is shown as 0 instead of
                // being divided by zero or turning negative.
                const auto speed = seconds > 0 ? static_cast<std::int64_t>(std::llround(sent / seconds)) : 0;
                // The values go in by position: sent so far, total, speed. A translation has to
                // keep its three placeholders in that order.
                p->updateLoader(formatN(base::localized("Uploading %@ from %@. Upload speed: %@/sec"),
                                        {CRUtilities::humanReadableSize(totalSent),
                                         CRUtilities::humanReadableSize(totalExpected),
                                         CRUtilities::humanReadableSize(speed)}));
            },
            [weak, name](std::optional<base::Error> error) {
                auto self = weak.lock();
                if (!self) return;
                if (error) {
                    LOG_ERROR("Immediate upload of %@ failed: %@", name, error->localizedDescription());
                    // The stored finalisation stands. endUpload releases the pause, so the
                    // automated upload may run again, and the alert adds the reason to the fixed
                    // text.
                    return self->endUpload(base::localized("Briefing Upload"),
                                           base::localized("The finalized briefing could not be uploaded. It will be "
                                                           "sent during next synchronisation.") +
                                               " " + reasonOf(*error));
                }
                if (auto p = self->prompts()) p->updateLoader(format1(base::localized("Finished briefing upload: %@"), name));
                self->endUpload(std::nullopt, {});
            });
    });
}

// The common end of an immediate upload. Flag and pause are reset before the prompts are looked
// at, so a screen that has gone away cannot leave the automated upload paused. The loader is taken
// down before the alert comes up; without a title, as after a success, there is no alert.
void BriefingActionManager::endUpload(const std::optional<std::string>& alertTitle, const std::string& message) {
    m_uploading = false;
    m_services.setAutomatedUploadPaused(false);
    auto p = prompts();
    if (!p) return;
    p->hideLoader();
    if (alertTitle) p->alert(*alertTitle, message);
}

void BriefingActionManager::startImmediateBriefingSyncIfNeeded() {
    // Starts no synchronisation itself but explains why the briefing stays on the device for now.
    // It speaks up only if immediate upload and the warnings are both switched on and
    // synchronising is not possible at the moment.
    if (!m_services.preferences->boolForKey("uploadBriefingsImmediately") || m_services.canSynchronize() ||
        !m_services.preferences->boolForKey("automatedSyncWarningsEnabled"))
        return;
    std::string message;
    // The same state numbers as in beginSynchronize. A state not listed ends without an alert
    // here, whereas beginSynchronize, which answers a direct request, then shows a general text.
    switch (m_services.canSynchronizeState()) {
    case 1:
        message = "Briefing cannot be sent right now, because Synchronisation is already running. It will be sent "
                  "during next synchronisation";
        break;
    case 2: message = "Briefing cannot be sent right now. It will be sent when next connected to the internet"; break;
    case 4: message = "Briefing cannot be sent right now. It will be sent when next connected to WiFi"; break;
    default: return;
    }
    if (auto p = prompts()) p->alert(base::localized("Briefing Upload"), base::localized(message));
}

// The closing step shared by the simple state changes. It puts no question, so callers ask
// beforehand if one is needed. The old state text is read before the change because the log entry
// names both states, and a briefing deleted in the meantime is passed over.
void BriefingActionManager::changeStateAfterConfirmation(const store::ObjectID& id, BriefingState newState) {
    auto* b = briefingWithID(id);
    if (!b) return;
    const auto old = b->stateText();
    b->changeBriefingState(newState);
    recordStateChange(*b, old);
    (void)m_services.context->save();
}

void BriefingActionManager::finalizeBackupBriefing(Briefing& briefing) {
    m_sequence.check();
    const auto role = failoverCopyTitle(*m_services.preferences);
    const auto id = briefing.objectID();
    performAfterConfirmation(roleText("Close %@", role),
                             roleText("Use this option only if the %@ of the active briefing is no more needed. This "
                                      "copy will not be synchronized with the server.",
                                      role),
                             base::localized("Close failover"), [id](BriefingActionManager& self) {
                                 // rollbackFinalizeBackupForBriefing leads back from this state to
                                 // FailoverCopy.
                                 self.changeStateAfterConfirmation(id, BriefingState::ClosedCopy);
                             });
}

void BriefingActionManager::rollbackFinalizeBackupForBriefing(Briefing& briefing) {
    m_sequence.check();
    // Done without a question: nothing is lost by reopening the copy, and finalizeBackupBriefing
    // can close it again.
    changeStateAfterConfirmation(briefing.objectID(), BriefingState::FailoverCopy);
}

void BriefingActionManager::finalizeActiveSecondaryBriefing(Briefing& briefing) {
    m_sequence.check();
    const auto role = nonMasterUserTitle(*m_services.preferences);
    // Used for the heading and for the button, so the user confirms with the words of the
    // question.
    const auto title = roleText("Abort editing %@", role);
    const auto id = briefing.objectID();
    performAfterConfirmation(title,
                             base::localized("Use this option only if the active instance of the briefing on another "
                                             "device has already been finalized. This copy will not be synchronized "
                                             "with the server."),
                             title, [id](BriefingActionManager& self) {
                                 // Ends in the same state as a closed failover copy. Unlike a
                                 // finalisation, this step starts neither a validation nor an
                                 // upload.
                                 self.changeStateAfterConfirmation(id, BriefingState::ClosedCopy);
                             });
}

void BriefingActionManager::resetFinalizedBriefing(Briefing& briefing) {
    m_sequence.check();
    const auto id = briefing.objectID();
    performAfterConfirmation(base::localized("Roll back finalization"),
                             base::localized("Finalized briefing will be set back to the active state"),
                             base::localized("Roll back"), [id](BriefingActionManager& self) {
                                 // Changes the state on this device; the step itself contacts
                                 // neither the server nor the peers.
                                 self.changeStateAfterConfirmation(id, BriefingState::Active);
                             });
}

// ---- the list

void BriefingActionManager::hideBriefingDescription(BriefingDescription& description) {
    m_sequence.check();
    const auto id = description.objectID();
    performAfterConfirmation(base::localized("Remove briefing from view"),
                             base::localized("Removing the briefing will permanently remove it from the view. There "
                                             "is no way to restore the briefing"),
                             base::localized("Remove"), [id](BriefingActionManager& self) {
                                 // Looked up by hand, because briefingWithID accepts briefings
                                 // only and would give null for a description.
                                 auto found = self.m_services.context->existingObjectWithID(id);
                                 auto* d = found ? dynamic_cast<BriefingDescription*>(*found) : nullptr;
                                 if (!d) return;
                                 // Only a flag is set: the description and its briefings stay in
                                 // the store, in contrast to deleteBriefingDescription.
                                 d->setIsHidden(true);
                                 (void)self.m_services.context->save();
                             });
}

void BriefingActionManager::deleteBriefingDescription(BriefingDescription& description) {
    m_sequence.check();
    // Without the maintenance service nothing could be deleted after a yes, so the question is not
    // put in the first place.
    if (!m_services.maintenance) return;
    const auto id = description.objectID();
    performAfterConfirmation(base::localized("Delete briefing"),
                             base::localized("The briefing and all its versions will be deleted from this device."),
                             base::localized("Delete"), [id](BriefingActionManager& self) {
                                 auto found = self.m_services.context->existingObjectWithID(id);
                                 auto* d = found ? dynamic_cast<BriefingDescription*>(*found) : nullptr;
                                 if (!d || !self.m_services.maintenance) return;
                                 std::weak_ptr<BriefingActionManager> weak = self.weak_from_this();
                                 // The service does the deleting and reports through
                                 // afterMaintenance, so nothing is saved here. The pointer is
                                 // handed over at once, and the handler keeps only the manager,
                                 // weakly.
                                 self.m_services.maintenance->deleteBriefingDescription(
                                     *d, [weak](std::optional<base::Error> error) {
                                         if (auto s = weak.lock()) s->afterMaintenance("delete", std::move(error));
                                     });
                             });
}

void BriefingActionManager::resetBriefing(Briefing& briefing) {
    m_sequence.check();
    if (!m_services.maintenance) return;
    const auto id = briefing.objectID();
    performAfterConfirmation(base::localized("Reset briefing"),
                             base::localized("The briefing's data will be removed from this device and downloaded "
                                             "again with the next synchronisation."),
                             base::localized("Reset"), [id](BriefingActionManager& self) {
                                 auto* b = self.briefingWithID(id);
                                 // The briefing may have disappeared while the question was open,
                                 // and then there is nothing left to reset.
                                 if (!b || !self.m_services.maintenance) return;
                                 std::weak_ptr<BriefingActionManager> weak = self.weak_from_this();
                                 self.m_services.maintenance->resetBriefing(*b, [weak](std::optional<base::Error> e) {
                                     if (auto s = weak.lock()) s->afterMaintenance("reset", std::move(e));
                                 });
                             });
}

void BriefingActionManager::resetBriefingDefinition(Briefing& briefing) {
    m_sequence.check();
    if (!m_services.maintenance) return;
    const auto id = briefing.objectID();
    performAfterConfirmation(base::localized("Reset briefing definition"),
                             base::localized("The briefing definition's data will be removed from this device and "
                                             "downloaded again with the next synchronisation."),
                             base::localized("Reset"), [id](BriefingActionManager& self) {
                                 auto* b = self.briefingWithID(id);
                                 if (!b || !self.m_services.maintenance) return;
                                 std::weak_ptr<BriefingActionManager> weak = self.weak_from_this();
                                 self.m_services.maintenance->resetBriefingDefinition(
                                     *b, [weak](std::optional<base::Error> e) {
                                         // The word goes into the log only. It tells this failure
                                         // apart from one of resetBriefing, whose alert has the
                                         // same heading.
                                         if (auto s = weak.lock()) s->afterMaintenance("resetDefinition", std::move(e));
                                     });
                             });
}

// `ended` belongs to a synchronisation that does not start: it goes along with the alert, or is
// called at once when there are no prompts. Once synchronizeBriefings has been called it is
// dropped, so a caller has to learn of the end of a real run in another way.
void BriefingActionManager::beginSynchronize(std::function<void()> ended) {
    m_sequence.check();
    if (m_services.canSynchronize()) {
        m_services.synchronizeBriefings();
        return;
    }
    std::string message;
    switch (m_services.canSynchronizeState()) {
    case 1: message = base::localized("Synchronisation is already running."); break;
    case 2: message = base::localized("No internet connection."); break;
    case 4: message = base::localized("Synchronisation is allowed over WiFi only."); break;
    default: message = base::localized("Synchronisation cannot start now."); break;
    }
    auto p = prompts();
    if (!p) {
        // Without an alert to hand it to, the callback is called here, so that the caller does not
        // wait in vain.
        if (ended) ended();
        return;
    }
    p->alert(base::localized("Synchronize"), message, std::move(ended));
}

void BriefingActionManager::checkActiveBriefingVersion() {
    m_sequence.check();
    auto* active = coredata::BriefingQueries::activeBriefingInContext(*m_services.context);
    auto* description = active ? active->briefingDescription() : nullptr;
    Briefing* candidate = nullptr;
    if (description) {
        auto sorted = description->sortedBriefings();
        // Walks from the newest version down to the first one that is not marked isUUpdate, or to
        // the active one. With A active, then B, then C marked, the candidate is B; if B is marked
        // too, the walk stops at A and no switch is offered.
        for (auto it = sorted.rbegin(); it != sorted.rend(); ++it)
            if (!(*it)->isUUpdate().value_or(false) || *it == active) {
                candidate = *it;
                break;
            }
    }
    auto p = prompts();
    // Only a version whose origin is "service" is offered. In the other cases, including that of
    // no active briefing, the check of the version numbers follows directly.
    if (!candidate || candidate == active || candidate->origin_().value_or("") != "service" || !p)
        return checkEFFVersionNumbers();
    std::weak_ptr<BriefingActionManager> weak = weak_from_this();
    const auto candidateID = candidate->objectID();
    p->confirm(base::localized("Active briefing changed"),
               base::localized("Active briefing changed. Would you like to switch to the latest version or continue "
                               "working with current one?"),
               base::localized("Cancel"),
               [weak] {
                   if (auto self = weak.lock())
                       self->m_services.after(0, [weak] {
                           if (auto self = weak.lock()) self->checkEFFVersionNumbers();
                       });
               },
               {base::localized("Switch"), true, [weak, candidateID] {
                    auto self = weak.lock();
                    if (!self) return;
                    self->m_services.after(0, [weak, candidateID] {
                        auto self = weak.lock();
                        auto* next = self ? self->briefingWithID(candidateID) : nullptr;
                        if (!next) return;
                        // Moves the description on to the newer version and saves before the
                        // check, which looks up the active briefing afresh.
                        if (auto* d = next->briefingDescription()) d->assignCurrentBriefing(next);
                        (void)self->m_services.context->save();
                        self->checkEFFVersionNumbers();
                    });
                }});
}

// Runs two independent checks on the versions of the active briefing: a warning about the
// revisions of the latest two, given once for each description, and then a notice that the newest
// version is finalised on the server. Without an active briefing or its description it does
// nothing.
void BriefingActionManager::checkEFFVersionNumbers() {
    m_sequence.check();
    auto* active = coredata::BriefingQueries::activeBriefingInContext(*m_services.context);
    auto* description = active ? active->briefingDescription() : nullptr;
    if (!description) return;
    auto sorted = description->sortedBriefings();
    if (sorted.empty()) return;
    // The versions are in ascending order. With A, B and C, C is the newest and B the previous
    // one.
    auto* newest = sorted.back();
    auto p = prompts();
    const auto warning = m_services.preferences->stringForKey("ofpVersionWarningMessage").value_or("");
    // The warning needs a configured text, at least two versions and a description that has not
    // had it yet. The size test also keeps the index below in range: with two versions it is 0.
    if (!warning.empty() && sorted.size() > 1 && !description->ofpWarningShown().value_or(false)) {
        auto* previous = sorted[sorted.size() - 2];
        const auto a = newest->revision().value_or("");
        const auto b = previous->revision().value_or("");
        // Both revisions have to be known and both versions downloaded before a comparison counts.
        // Only the result -1, with the newest revision as the first argument, leads to the
        // warning.
        if (!a.empty() && !b.empty() && CRBriefingUtilities::compareFlightPlanIdWithOtherFlightPlanId(a, b) == -1 &&
            newest->isDownloaded() && previous->isDownloaded()) {
            if (p) p->alert(base::localized("Warning"), base::localized(warning));
            // Stored with the description, so that the warning does not return at the next check
            // or after a restart.
            description->setOfpWarningShown(true);
            (void)m_services.context->save();
        }
    }
    if (newest->serverStatus().value_or("") == "Finalized" && p) {
        std::weak_ptr<BriefingActionManager> weak = weak_from_this();
        // The message names the newest version, but the one to archive is the active briefing,
        // which may be an older version; hence the id of the active one is kept.
        const auto activeID = active->objectID();
        p->confirm(base::localized("Warning"),
                   format1(base::localized("Briefing %@ has been already finalized and uploaded by another user! "
                                           "Please, archive briefing or contact support if your version of briefing "
                                           "package should be uploaded to the server"),
                           newest->displayName().value_or("")),
                   "Cancel", {}, {"Archive", true, [weak, activeID] {
                       auto self = weak.lock();
                       if (auto* b = self ? self->briefingWithID(activeID) : nullptr) self->archiveBriefing(*b);
                   }});
    }
}

} // namespace corvane
