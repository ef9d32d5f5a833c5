/*
 * Decides which entries the two briefing sheets offer and gives each entry its title, its
 * destructive flag and its identifier. Data goes one way: the preferences become a settings
 * struct, one snapshot is read from the briefing, its description and the store, and the two
 * choice functions work on that snapshot alone. The peer-sync flag, the multipeer count and the
 * TCP flag are not read into the snapshot, so the caller sets them before asking for choices; at
 * their defaults the backup entry and a transfer by peer sync stay out. The order of the push_back
 * calls is the order of the entries.
 */
#include "briefings/actions/BriefingActionSheet.h"

#include "base/Localization.h"
#include "briefings/actions/BriefingActiveStates.h"
#include "briefings/model/ArincEFF.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDescription.h"
#include "briefings/model/BriefingQueries.h"
#include "store/ManagedObjectContext.h"
#include "core/services/CRPreferences.h"

namespace corvane {

namespace {

bool isOneOf(BriefingState state, std::initializer_list<BriefingState> states) {
    for (BriefingState s : states)
        if (state == s) return true;
    return false;
}

// A role title: the operator's text when there is one, else the default.
std::string roleTitle(const CRPreferences& preferences, const char* key, const char* fallback) {
    // An empty setting counts as unset, so a button does not end up without its role name. The
    // operator's text is returned as stored; only the fallback goes through localisation.
    auto value = preferences.stringForKey(key);
    return value && !value->empty() ? *value : base::localized(fallback);
}

// A format looked up, filled with the role title, and the result looked up
// again (an operator may translate the filled text as a whole).
std::string filledTitle(const char* format, const std::string& role) {
    std::string text = base::localized(format);
    // Only the first placeholder is filled. With the role "non master", a looked-up format
    // "Activate %@ copy" becomes "Activate non master copy".
    auto at = text.find("%@");
    // A translation may have dropped the placeholder; the text then stays whole, whereas replacing
    // at npos would throw.
    if (at != std::string::npos) text.replace(at, 2, role);
    return base::localized(text);
}

// Force failover, on either sheet (its setting decides which).
bool forceFailoverHolds(const BriefingSheetInputs& in) {
    // A briefing without a description is never current, so it stops here too.
    if (!in.current || in.listOnScreen || in.hidden) return false;
    // FailoverCopy stands in both halves, so a current briefing in that state qualifies whatever
    // its master flag. Informational, Ready and ActiveCopy qualify for a non-master only.
    return (!in.master && isOneOf(in.state, {BriefingState::Informational, BriefingState::Ready,
                                             BriefingState::FailoverCopy, BriefingState::ActiveCopy})) ||
           (in.master && in.state == BriefingState::FailoverCopy);
}

} // namespace

// The values are copied, so a preference changed later does not reach a settings struct already
// built.
BriefingSheetSettings BriefingSheetSettings::fromPreferences(const CRPreferences& preferences) {
    BriefingSheetSettings s;
    s.showRollbackActivationAction = preferences.boolForKey("showRollbackActivationAction");
    s.showForceFailoverAction = preferences.boolForKey("showForceFailoverAction");
    s.removeBriefingsFromViewEnabled = preferences.boolForKey("removeBriefingsFromViewEnabled");
    s.showSendEffForTroubleshootingAction = preferences.boolForKey("showSendEffForTroubleshootingAction");
    s.dittoEnabled = preferences.dittoEnabled();
    s.multiPeerModeEnabled = preferences.multiPeerModeEnabled();
    s.tcpModeEnabled = preferences.tcpModeEnabled();
    return s;
}

BriefingSheetInputs readBriefingSheetInputs(Briefing& briefing, const BriefingSheetSettings& settings,
                                            const BriefingSheetCapabilities& capabilities, bool listOnScreen,
                                            bool secondGeneration) {
    BriefingSheetInputs in;
    // The description and its current version may both be missing; each read below then falls back
    // to false, zero or Unknown instead of dereferencing null.
    auto* description = briefing.briefingDescription();
    auto* current = description ? description->currentBriefing() : nullptr;
    // Compares object identity: another version of the same description is not current, even when
    // its fields are equal.
    in.current = current == &briefing;
    in.state = briefing.state();
    in.currentState = current ? current->state() : BriefingState::Unknown;
    // An unset flag counts as non-master, so such a briefing can be offered the activation of a
    // copy but not the master's.
    in.master = description && description->isMaster().value_or(false);
    in.hidden = description && description->isHidden().value_or(false);
    in.uUpdate = briefing.isUUpdate().value_or(false);
    in.training = briefing.isTraining().value_or(false);
    in.openable = briefing.canBeOpened();
    in.downloaded = briefing.isDownloaded();
    in.hasArincEFF = briefing.arincEFF() != nullptr;
    in.hasDocuments = !briefing.allBriefingDocuments().empty();
    // A missing origin becomes empty text, which equals neither "import" nor "service". Such a
    // briefing gets no reset entries, and deletion only once it is archived.
    in.origin = briefing.origin_().value_or("");
    in.descriptionBriefingCount = description ? static_cast<int>(description->briefings().size()) : 0;
    in.finalizedOnServer = description && description->isFinalizedOnServer();
    in.canActivate = coredata::BriefingQueries::canActivateBriefing(briefing);
    in.canFinalize = coredata::BriefingQueries::canFinalizeBriefing(briefing);
    // Without a context both flags keep their default false, which the choice functions read as no
    // such briefing in the store.
    if (auto* context = briefing.managedObjectContext()) {
        // The query answers the opposite question, hence the negation.
        in.activeOrFailoverExists = !BriefingActiveStates::noneActiveOrFailover(*context);
        in.activeOnDeviceExists = coredata::BriefingQueries::activeBriefingInContext(*context) != nullptr;
    }
    in.listOnScreen = listOnScreen;
    in.secondGeneration = secondGeneration;
    in.settings = settings;
    in.capabilities = capabilities;
    return in;
}

BriefingSheetChoices briefingActionChoices(const BriefingSheetInputs& in) {
    BriefingSheetChoices out;
    auto& a = out.actions;
    const auto& s = in.settings;
    const bool handOver = in.capabilities.deviceLinks || in.capabilities.peerStore;
    // The device link needs only its mode switched on, while peer sync must also be connected.
    // With multipeer mode on and no peers, an active briefing is therefore offered the transfer
    // but not the backup.
    const bool peerLinkMode = in.capabilities.deviceLinks && (s.multiPeerModeEnabled || s.tcpModeEnabled);
    const bool peerSync = in.capabilities.peerStore && s.dittoEnabled && in.peerSyncConnected;

    // This entry and the next differ only in the master flag, so at most one of them appears.
    if (in.current && in.state == BriefingState::Ready && in.canActivate && in.master && !in.uUpdate && !in.hidden)
        a.push_back(BriefingAction::Activate);
    if (in.current && in.state == BriefingState::Ready && in.canActivate && !in.master && !in.uUpdate && !in.hidden)
        a.push_back(BriefingAction::ActivateCopy);
    // The setting chooses the sheet, not whether the action exists: when it is off, the restore
    // sheet offers the same roll-back under the same conditions.
    if (in.current && isOneOf(in.state, {BriefingState::ActiveCopy, BriefingState::Active}) &&
        s.showRollbackActivationAction)
        a.push_back(BriefingAction::RollBackActivation);
    if (forceFailoverHolds(in) && s.showForceFailoverAction) a.push_back(BriefingAction::ForceFailover);
    // Being finalised on the server blocks removal for a Ready briefing but not for an
    // Informational one. The version need not be the current one.
    if (s.removeBriefingsFromViewEnabled && !in.hidden && in.listOnScreen &&
        (in.state == BriefingState::Informational || (in.state == BriefingState::Ready && !in.finalizedOnServer)))
        a.push_back(BriefingAction::RemoveFromView);
    // The two transfer entries exclude each other by state; they share a title but keep separate
    // actions and identifiers.
    if (handOver && in.current && in.openable && (peerLinkMode || peerSync) && in.state == BriefingState::Active)
        a.push_back(BriefingAction::TransferActiveBriefing);
    if (handOver && in.current && in.openable && (peerLinkMode || peerSync) && in.state == BriefingState::ActiveCopy)
        a.push_back(BriefingAction::TransferActiveCopy);
    // Asks for a live connection rather than an enabled mode, and does not require the current
    // version.
    if (in.capabilities.deviceLinks && in.openable && (in.multipeerPeers > 0 || in.tcpConnected) &&
        isOneOf(in.state, {BriefingState::Active, BriefingState::ActiveCopy}))
        a.push_back(BriefingAction::BackupOnOtherDevice);
    // Two versions are the minimum, since the data comes from another one. The state tested is the
    // current version's, not this one's: an older version is refused once the current one is
    // Finalized, ClosedCopy or Archived. With no current version the state is Unknown, which
    // passes.
    if (in.openable && in.descriptionBriefingCount >= 2 &&
        !isOneOf(in.currentState, {BriefingState::Finalized, BriefingState::ClosedCopy, BriefingState::Archived}) &&
        in.hasDocuments && !in.uUpdate && !in.hidden && !in.listOnScreen)
        a.push_back(BriefingAction::CopyDataFromOtherVersion);
    // Unlike the activation entries, this one does not test whether the briefing is hidden.
    if (in.current && in.state != BriefingState::Archived && in.canFinalize && !in.uUpdate)
        a.push_back(BriefingAction::Finalize);
    if (in.current && in.state == BriefingState::FailoverCopy && !in.uUpdate && !in.hidden)
        a.push_back(BriefingAction::CloseFailoverCopy);
    // The counterpart of closing, with one more condition: an Active, ActiveCopy or FailoverCopy
    // briefing anywhere in the store keeps the copy closed. This briefing is itself a ClosedCopy
    // and so does not block its own reopening.
    if (in.current && in.state == BriefingState::ClosedCopy && !in.uUpdate && !in.activeOrFailoverExists && !in.hidden)
        a.push_back(BriefingAction::ReopenFailoverCopy);
    // An imported briefing can be deleted in whatever state it is; one of another origin must be
    // archived first.
    if (in.capabilities.maintenance && in.current && (in.state == BriefingState::Archived || in.origin == "import"))
        a.push_back(BriefingAction::DeleteBriefing);

    // Filled before the main sheet is complete, because whether it is empty decides if the parent
    // entry is added at the end.
    auto& t = out.troubleshooting;
    // The first three entries need a downloaded package. The database export tests the briefing's
    // state instead, so it can be the only entry of the sub-sheet.
    if (in.capabilities.maintenance) {
        if (in.capabilities.mail && in.downloaded && !in.listOnScreen && s.showSendEffForTroubleshootingAction)
            t.push_back(BriefingAction::EmailEff);
        if (in.downloaded && !in.listOnScreen) t.push_back(BriefingAction::UploadEff);
        if (in.downloaded && in.hasArincEFF && !in.listOnScreen) t.push_back(BriefingAction::ExportEffIntoTransfer);
        // The bundle leaves out the peer-sync store where there is none.
        if (!in.listOnScreen && s.dittoEnabled && isOneOf(in.state, {BriefingState::Active, BriefingState::ActiveCopy}))
            t.push_back(BriefingAction::ExportDatabaseToTransfer);
    }
    if (!t.empty()) a.push_back(BriefingAction::Troubleshooting);
    return out;
}

std::vector<BriefingAction> restoreActionChoices(const BriefingSheetInputs& in) {
    std::vector<BriefingAction> a;
    const auto& s = in.settings;
    if (in.current && isOneOf(in.state, {BriefingState::ActiveCopy, BriefingState::Active}) &&
        !s.showRollbackActivationAction)
        a.push_back(BriefingAction::RollBackActivation);
    // Any Active or ActiveCopy briefing in the store blocks this, but a FailoverCopy does not;
    // reopening a closed copy on the main sheet is stricter.
    if (in.state == BriefingState::Finalized && !in.activeOnDeviceExists)
        a.push_back(BriefingAction::RollBackFinalization);
    if (in.capabilities.maintenance) {
        // The current version's state is what blocks a reset, so an older version is also refused
        // while the current one is Active.
        if (in.downloaded &&
            !isOneOf(in.currentState, {BriefingState::Active, BriefingState::ActiveCopy, BriefingState::Finalized,
                                       BriefingState::Archived, BriefingState::ClosedCopy}) &&
            in.origin == "service" && !in.listOnScreen)
            a.push_back(BriefingAction::ResetBriefing);
        // Resetting the definition needs neither a downloaded package nor a particular state, so
        // it can be offered where the plain reset is not.
        if (in.origin == "service" && !in.listOnScreen) a.push_back(BriefingAction::ResetBriefingDefinition);
    }
    if (forceFailoverHolds(in) && !s.showForceFailoverAction) a.push_back(BriefingAction::ForceFailover);
    // The maintenance test is repeated so that force failover keeps its place between the resets
    // and the exports.
    if (in.capabilities.maintenance) {
        if (in.capabilities.mail && in.downloaded && !in.listOnScreen && s.showSendEffForTroubleshootingAction)
            a.push_back(BriefingAction::SendEff);
        if (in.downloaded && !in.listOnScreen) a.push_back(BriefingAction::CopyEffIntoTransfer);
    }
    return a;
}

std::string titleForBriefingAction(BriefingAction action, const std::string& nonMasterTitle,
                                   const std::string& forceFailover) {
    // Without a default branch, the compiler can warn when a new action has no title; the empty
    // return below serves only values outside the enumeration.
    switch (action) {
    case BriefingAction::Activate: return base::localized("Activate");
    case BriefingAction::ActivateCopy: return filledTitle("Activate %@ copy", nonMasterTitle);
    case BriefingAction::RollBackActivation: return base::localized("Roll back activation");
    // The caller passes this title already resolved, so it is not looked up again.
    case BriefingAction::ForceFailover: return forceFailover;
    case BriefingAction::RemoveFromView: return base::localized("Remove briefing from view");
    case BriefingAction::TransferActiveBriefing:
    case BriefingAction::TransferActiveCopy: return base::localized("Transfer active briefing to other device");
    case BriefingAction::BackupOnOtherDevice: return base::localized("Backup on other device");
    case BriefingAction::CopyDataFromOtherVersion: return base::localized("Copy data from other OFP version");
    case BriefingAction::Finalize: return base::localized("Finalize");
    case BriefingAction::CloseFailoverCopy: return filledTitle("Close %@", nonMasterTitle);
    case BriefingAction::ReopenFailoverCopy: return filledTitle("Reopen %@", nonMasterTitle);
    case BriefingAction::DeleteBriefing: return base::localized("Delete briefing");
    case BriefingAction::Troubleshooting: return base::localized("Export Briefing for troubleshooting...");
    case BriefingAction::EmailEff: return base::localized("Email EFF for troubleshooting");
    case BriefingAction::UploadEff: return base::localized("Upload EFF for troubleshooting");
    case BriefingAction::ExportEffIntoTransfer: return base::localized("Export EFF into Transfer");
    case BriefingAction::ExportDatabaseToTransfer: return base::localized("Export Briefing Database to Transfer");
    case BriefingAction::RollBackFinalization: return base::localized("Roll back finalization");
    case BriefingAction::ResetBriefing: return base::localized("Reset briefing");
    case BriefingAction::ResetBriefingDefinition: return base::localized("Reset briefing definition");
    case BriefingAction::SendEff: return base::localized("Send EFF for troubleshooting");
    case BriefingAction::CopyEffIntoTransfer: return base::localized("Copy EFF into Transfer for troubleshooting");
    }
    return {};
}

bool isDestructiveBriefingAction(BriefingAction action, bool restoreSheet) {
    // The restore sheet marks each entry as destructive. Rolling back an activation is thus plain
    // on the main sheet and destructive here.
    if (restoreSheet) return true;
    switch (action) {
    case BriefingAction::Activate:
    case BriefingAction::ActivateCopy:
    case BriefingAction::ForceFailover:
    case BriefingAction::Finalize:
    case BriefingAction::CloseFailoverCopy:
    case BriefingAction::ReopenFailoverCopy:
    case BriefingAction::DeleteBriefing: return true;
    // A newly added action counts as harmless on the main sheet until it is listed above.
    default: return false;
    }
}

// The names depend on neither the language nor the operator's titles, so a button can be found by
// its identifier whatever it displays. They are string literals, so the returned pointer stays
// valid and must not be freed.
const char* briefingActionIdentifier(BriefingAction action) {
    switch (action) {
    case BriefingAction::Activate: return "activate";
    case BriefingAction::ActivateCopy: return "activateCopy";
    case BriefingAction::RollBackActivation: return "rollBackActivation";
    case BriefingAction::ForceFailover: return "forceFailover";
    case BriefingAction::RemoveFromView: return "removeFromView";
    case BriefingAction::TransferActiveBriefing: return "transferActive";
    case BriefingAction::TransferActiveCopy: return "transferActiveCopy";
    case BriefingAction::BackupOnOtherDevice: return "backupOnOtherDevice";
    case BriefingAction::CopyDataFromOtherVersion: return "copyDataFromOtherVersion";
    case BriefingAction::Finalize: return "finalize";
    case BriefingAction::CloseFailoverCopy: return "closeFailoverCopy";
    case BriefingAction::ReopenFailoverCopy: return "reopenFailoverCopy";
    case BriefingAction::DeleteBriefing: return "delete";
    case BriefingAction::Troubleshooting: return "troubleshooting";
    case BriefingAction::EmailEff: return "emailEff";
    case BriefingAction::UploadEff: return "uploadEff";
    case BriefingAction::ExportEffIntoTransfer: return "exportEff";
    case BriefingAction::ExportDatabaseToTransfer: return "exportDatabase";
    case BriefingAction::RollBackFinalization: return "rollBackFinalization";
    case BriefingAction::ResetBriefing: return "reset";
    case BriefingAction::ResetBriefingDefinition: return "resetDefinition";
    case BriefingAction::SendEff: return "sendEff";
    case BriefingAction::CopyEffIntoTransfer: return "copyEff";
    }
    return "";
}

// The result is a fragment for the titles with a placeholder: with the unlocalised default,
// closing a copy reads "Close non master".
std::string nonMasterUserTitle(const CRPreferences& preferences) {
    return roleTitle(preferences, "nonMasterUserTitle", "non master");
}

std::string forceFailoverTitle(const CRPreferences& preferences) {
    return roleTitle(preferences, "forceFailoverTitle", "Force failover");
}

std::string failoverCopyTitle(const CRPreferences& preferences) {
    return roleTitle(preferences, "failoverCopyTitle", "failover copy");
}

} // namespace corvane
