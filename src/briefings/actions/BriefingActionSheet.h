#pragma once

#include <string>
#include <vector>

#include "briefings/model/BriefingState.h"

namespace corvane {

class Briefing;
class CRPreferences;

// What the "Briefing Actions" sheets offer for one briefing version. The
// choice is one pure function of what was read once when the sheet is built
// (`BriefingSheetInputs`), so that it can be checked as a table; the sheet
// itself only turns choices into buttons, and the action manager performs
// them.
enum class BriefingAction {
    Activate,
    ActivateCopy,
    RollBackActivation,
    ForceFailover,
    RemoveFromView,
    TransferActiveBriefing,
    TransferActiveCopy,
    BackupOnOtherDevice,
    CopyDataFromOtherVersion,
    Finalize,
    CloseFailoverCopy,
    ReopenFailoverCopy,
    DeleteBriefing,
    Troubleshooting,
    // Of the troubleshooting sub-sheet.
    EmailEff,
    UploadEff,
    ExportEffIntoTransfer,
    ExportDatabaseToTransfer,
    // Of the restore sheet (the updates screen's).
    RollBackFinalization,
    ResetBriefing,
    ResetBriefingDefinition,
    SendEff,
    CopyEffIntoTransfer,
};

// The operator's switches the sheets read.
struct BriefingSheetSettings {
    bool showRollbackActivationAction = false;
    bool showForceFailoverAction = false;
    bool removeBriefingsFromViewEnabled = false;
    bool showSendEffForTroubleshootingAction = false;
    bool dittoEnabled = false;
    bool multiPeerModeEnabled = false;
    bool tcpModeEnabled = false;

    static BriefingSheetSettings fromPreferences(const CRPreferences& preferences);
};

// What this build of the app can do at all: hand-over to other devices and
// the peer-sync store come with their own parts of the app, and a choice
// whose performer is missing is not offered.
struct BriefingSheetCapabilities {
    bool deviceLinks = false;  // multipeer and TCP hand-over
    bool peerStore = false;    // peer sync (the "ditto" store)
    bool maintenance = false;  // reset, deletion, sending and troubleshooting exports
    bool mail = false;         // a mail composer exists
};

struct BriefingSheetInputs {
    // The version and its description.
    bool current = false;             // the description's current version
    BriefingState state = BriefingState::Unknown;
    BriefingState currentState = BriefingState::Unknown; // the description's current version's; Unknown: none
    bool master = false;              // isMaster true (not merely set)
    bool hidden = false;
    bool uUpdate = false;
    bool training = false;            // a training package: no choice depends on it
    bool openable = false;            // package downloaded and its EFF read
    bool downloaded = false;          // a local package
    bool hasArincEFF = false;
    bool hasDocuments = false;        // at least one briefing document
    std::string origin;               // "service", "import", "device"
    int descriptionBriefingCount = 0;
    bool finalizedOnServer = false;   // the description's isFinalizedOnServer
    // Store-wide answers.
    bool canActivate = false;            // Ready, openable, none Active, ActiveCopy or FailoverCopy
    bool canFinalize = false;            // Active, openable, with documents, isMaster true
    bool activeOrFailoverExists = false; // any briefing Active, ActiveCopy or FailoverCopy
    bool activeOnDeviceExists = false;   // any briefing Active or ActiveCopy (roll back a finalisation)
    // Where the sheet opens and what is connected.
    bool listOnScreen = false;        // from a list row, not from an open briefing
    bool peerSyncConnected = false;
    int multipeerPeers = 0;
    bool tcpConnected = false;
    bool secondGeneration = false;    // the back end: no choice depends on it
    BriefingSheetSettings settings;
    BriefingSheetCapabilities capabilities;
};

struct BriefingSheetChoices {
    std::vector<BriefingAction> actions;          // the main sheet, "Cancel" not included
    std::vector<BriefingAction> troubleshooting;  // its sub-sheet, in order
};

// Reads the inputs of `briefing` from its store once (the sheet is not
// re-evaluated while it is shown). Connection counts are the caller's.
BriefingSheetInputs readBriefingSheetInputs(Briefing& briefing, const BriefingSheetSettings& settings,
                                            const BriefingSheetCapabilities& capabilities, bool listOnScreen,
                                            bool secondGeneration);

// The main sheet: the actions in their order, each only when all its
// conditions hold; "Export Briefing for troubleshooting..." only when its
// sub-sheet has at least one entry.
BriefingSheetChoices briefingActionChoices(const BriefingSheetInputs& in);
// The restore sheet of the updates screen.
std::vector<BriefingAction> restoreActionChoices(const BriefingSheetInputs& in);

// The button title of an action, localised; the role titles are the
// operator's or the defaults.
std::string titleForBriefingAction(BriefingAction action, const std::string& nonMasterTitle,
                                   const std::string& forceFailoverTitle);
// Destructive actions are drawn as such.
bool isDestructiveBriefingAction(BriefingAction action, bool restoreSheet = false);
// A stable name for the action (the button's accessibility identifier).
const char* briefingActionIdentifier(BriefingAction action);

// The role titles: the operator's setting when it is not empty, else the
// localised default.
std::string nonMasterUserTitle(const CRPreferences& preferences);
std::string forceFailoverTitle(const CRPreferences& preferences);
std::string failoverCopyTitle(const CRPreferences& preferences);

} // namespace corvane
