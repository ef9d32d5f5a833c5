/*
 * Checks which actions the briefing sheets offer for a given situation. Each table row names a
 * state, a small change to a common set of inputs and the exact lists expected; the loop builds
 * the inputs, applies the change and compares. The first test covers the main sheet with its
 * troubleshooting list, the second the restore sheet. Both draw on the same inputs, so an action
 * that a setting moves from one sheet to the other can be followed through a row in each table.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "briefings/actions/BriefingActionSheet.h"

using namespace corvane;
using A = BriefingAction;

namespace {

// A current, openable, downloaded master version with documents, opened from
// a list row, every capability present and every switch off.
BriefingSheetInputs base(const std::string& state) {
    BriefingSheetInputs in;
    in.current = true;
    in.state = briefingStateFromText(state);
    // Equal to the row's state from the start. Rows that set current to false leave it so; they
    // change the flag alone, not the state of the current version.
    in.currentState = in.state;
    in.master = true;
    in.openable = true;
    in.downloaded = true;
    in.hasArincEFF = true;
    in.hasDocuments = true;
    in.origin = "service";
    in.descriptionBriefingCount = 1;
    // Consent to activate and to finalise follows the state text: "1" may be activated, "2"
    // finalised, and no other state either. A row that wants a refusal has to clear the flag
    // itself, as "1 another active" does.
    in.canActivate = state == "1";
    in.canFinalize = state == "2";
    in.listOnScreen = true;
    in.capabilities = {true, true, true, true};
    return in;
}

// One case. The name labels a failure, and change edits the inputs after base() has filled them,
// so a row states only its difference from the usual situation. The restore test keeps its
// expected list in main and leaves troubleshooting empty and unread.
struct Row {
    const char* name;
    std::string state;
    std::function<void(BriefingSheetInputs&)> change;
    std::vector<A> main;
    std::vector<A> troubleshooting;
};

// For rows that test the plain inputs of base(). An empty std::function would throw when the loop
// calls it, so the rows pass this instead.
const auto none = [](BriefingSheetInputs&) {};

// Pins contents and order of both lists. Rows build on one another: "2 master" gives Finalize
// alone, and "2 roll back on" shows that the setting puts RollBackActivation before it.
TEST(BriefingActionSheet, OffersExactlyTheActionsOfStateMasterTrainingAndBackEnd) {
    const std::vector<Row> rows = {
        // The states, master, from the list.
        {"0 master", "0", none, {}, {}},
        {"1 master", "1", none, {A::Activate}, {}},
        {"2 master", "2", none, {A::Finalize}, {}},
        {"3 master", "3", none, {}, {}},
        {"4 master", "4", none, {A::CloseFailoverCopy}, {}},
        {"5 master", "5", none, {}, {}},
        {"6 master", "6", none, {A::ReopenFailoverCopy}, {}},
        {"7 master", "7", none, {A::DeleteBriefing}, {}},
        // Not the master.
        {"1 copy", "1", [](auto& in) { in.master = false; }, {A::ActivateCopy}, {}},
        // isMaster merely set false: no finalisation (the store's answer).
        {"2 copy", "2", [](auto& in) { in.master = false; in.canFinalize = false; }, {}, {}},
        // Training packages and the back end change nothing.
        {"1 training", "1", [](auto& in) { in.training = true; }, {A::Activate}, {}},
        {"2 training classic", "2", [](auto& in) { in.training = true; in.secondGeneration = false; }, {A::Finalize}, {}},
        {"2 second generation", "2", [](auto& in) { in.secondGeneration = true; }, {A::Finalize}, {}},
        {"1 copy second generation", "1", [](auto& in) { in.master = false; in.secondGeneration = true; },
         {A::ActivateCopy}, {}},
        // Activation needs the store's consent and a full version.
        {"1 another active", "1", [](auto& in) { in.canActivate = false; }, {}, {}},
        {"1 U-update", "1", [](auto& in) { in.uUpdate = true; }, {}, {}},
        {"1 hidden", "1", [](auto& in) { in.hidden = true; }, {}, {}},
        // Not the current version.
        {"2 not current", "2", [](auto& in) { in.current = false; }, {}, {}},
        {"7 not current", "7", [](auto& in) { in.current = false; }, {}, {}},
        // Imported versions can be deleted in any state.
        {"1 imported", "1", [](auto& in) { in.origin = "import"; }, {A::Activate, A::DeleteBriefing}, {}},
        // Reopen waits until nothing is active or a failover copy.
        {"6 another active", "6", [](auto& in) { in.activeOrFailoverExists = true; }, {}, {}},
        // The settings.
        {"2 roll back on", "2", [](auto& in) { in.settings.showRollbackActivationAction = true; },
         {A::RollBackActivation, A::Finalize}, {}},
        {"0 remove on", "0", [](auto& in) { in.settings.removeBriefingsFromViewEnabled = true; },
         {A::RemoveFromView}, {}},
        {"1 remove on, finalised on server", "1",
         [](auto& in) {
             // Both flags are set, yet the result equals that of "1 master": for a briefing
             // finalised on the server in this state, the setting adds no RemoveFromView.
             in.settings.removeBriefingsFromViewEnabled = true;
             in.finalizedOnServer = true;
         },
         {A::Activate}, {}},
        // From an open briefing: failover, data copy and troubleshooting.
        {"1 copy open, failover on", "1",
         [](auto& in) {
             // Leaving the list is what brings Troubleshooting into the main list and fills the
             // second list; "1 copy", with the list on screen, has neither.
             in.master = false;
             in.listOnScreen = false;
             in.settings.showForceFailoverAction = true;
         },
         {A::ActivateCopy, A::ForceFailover, A::Troubleshooting},
         {A::UploadEff, A::ExportEffIntoTransfer}},
        {"4 master open, failover on", "4",
         [](auto& in) {
             // ForceFailover comes before the action of the state here, but after ActivateCopy in
             // the row above. The comparison is sensitive to order, so both positions are fixed.
             in.listOnScreen = false;
             in.settings.showForceFailoverAction = true;
         },
         {A::ForceFailover, A::CloseFailoverCopy, A::Troubleshooting},
         {A::UploadEff, A::ExportEffIntoTransfer}},
        {"2 open, two versions, mail, ditto", "2",
         [](auto& in) {
             // Three additions at once, compared with the open briefing above:
             // CopyDataFromOtherVersion heads the main list, while EmailEff comes before and
             // ExportDatabaseToTransfer after the two exports already seen there.
             in.listOnScreen = false;
             in.descriptionBriefingCount = 2;
             in.settings.showSendEffForTroubleshootingAction = true;
             in.settings.dittoEnabled = true;
         },
         {A::CopyDataFromOtherVersion, A::Finalize, A::Troubleshooting},
         {A::EmailEff, A::UploadEff, A::ExportEffIntoTransfer, A::ExportDatabaseToTransfer}},
        // Hand-over to other devices, once their links exist.
        {"2 multipeer with a peer", "2",
         [](auto& in) {
             // The mode is switched on and one peer is counted. The two hand-over actions then
             // stand before Finalize, which the state still gives.
             in.settings.multiPeerModeEnabled = true;
             in.multipeerPeers = 1;
         },
         {A::TransferActiveBriefing, A::BackupOnOtherDevice, A::Finalize}, {}},
        {"3 tcp connected", "3",
         [](auto& in) {
             // State "3" offers nothing by itself, so both actions come from the connection. The
             // transfer is TransferActiveCopy here, against TransferActiveBriefing for state "2".
             in.settings.tcpModeEnabled = true;
             in.tcpConnected = true;
         },
         {A::TransferActiveCopy, A::BackupOnOtherDevice}, {}},
        {"2 hand-over parts not built", "2",
         [](auto& in) {
             // Same mode and peer as in "2 multipeer with a peer", but with two capabilities taken
             // away. Settings and a live peer are not enough then, and only Finalize is left.
             in.settings.multiPeerModeEnabled = true;
             in.multipeerPeers = 1;
             in.capabilities.deviceLinks = false;
             in.capabilities.peerStore = false;
         },
         {A::Finalize}, {}},
        // Without the maintenance services: no deletion, no exports.
        {"7 without maintenance", "7", [](auto& in) { in.capabilities.maintenance = false; }, {}, {}},
        {"2 open without maintenance", "2",
         [](auto& in) {
             // With no maintenance services the whole Troubleshooting entry goes, not just its
             // contents: the main list must not lead to an empty second list.
             in.listOnScreen = false;
             in.capabilities.maintenance = false;
         },
         {A::Finalize}, {}},
    };
    for (const auto& row : rows) {
        // Fresh inputs for each row, so that a change made by one row cannot leak into the next.
        auto in = base(row.state);
        row.change(in);
        auto choices = briefingActionChoices(in);
        // Vector equality covers length and order too, so a surplus or misplaced action fails.
        // EXPECT lets the remaining rows run, and the row name tells which one broke.
        EXPECT_EQ(choices.actions, row.main) << row.name;
        EXPECT_EQ(choices.troubleshooting, row.troubleshooting) << row.name;
    }
}

// The counterpart of the main sheet. "2 roll back on" has the same inputs in both tests: there
// RollBackActivation is offered, here the list is empty, so the action does not appear twice.
TEST(BriefingActionSheet, RestoreSheetTakesWhatTheMainSheetLeavesBySetting) {
    const std::vector<Row> rows = {
        {"2 roll back off", "2", none, {A::RollBackActivation}, {}},
        {"2 roll back on", "2", [](auto& in) { in.settings.showRollbackActivationAction = true; }, {}, {}},
        {"5 nothing active", "5", none, {A::RollBackFinalization}, {}},
        {"5 another active", "5", [](auto& in) { in.activeOnDeviceExists = true; }, {}, {}},
        {"1 from the updates screen", "1",
         [](auto& in) {
             // A copy opened away from the list. ForceFailover is offered although its setting is
             // off, which is the case the main sheet leaves to this one.
             in.master = false;
             in.listOnScreen = false;
         },
         {A::ResetBriefing, A::ResetBriefingDefinition, A::ForceFailover, A::CopyEffIntoTransfer}, {}},
        {"1 imported from the updates screen", "1",
         [](auto& in) {
             // The version stays master here, unlike in the row above, and its origin is an
             // import. Neither reset nor ForceFailover is left, only the copy of the EFF.
             in.origin = "import";
             in.listOnScreen = false;
         },
         {A::CopyEffIntoTransfer}, {}},
    };
    for (const auto& row : rows) {
        auto in = base(row.state);
        row.change(in);
        EXPECT_EQ(restoreActionChoices(in), row.main) << row.name;
    }
}

} // namespace
