#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/Error.h"
#include "base/Result.h"
#include "base/SequenceChecker.h"
#include "briefings/actions/BriefingActionSheet.h"
#include "briefings/actions/BriefingPrompts.h"
#include "briefings/actions/CRBriefingActionManagerProtocol.h"
#include "briefings/model/BriefingState.h"
#include "core/services/CRContainerPaths.h"
#include "store/ObjectID.h"

namespace store {
class ManagedObjectContext;
}

namespace corvane {

class Briefing;
class BriefingDescription;
class CRLogger;
class CRPreferences;

// The steps of a finalisation that belong to the open briefing's screens:
// the briefing's own validation page and the signing screen. Here they are
// reached through this interface; the app hands in what it has.
class BriefingFinalizationSteps {
public:
    struct Validation {
        bool valid = false;
        // The section the briefing's configuration names for missing inputs; may be empty.
        std::string section;
        std::optional<base::Error> error;
    };
    virtual ~BriefingFinalizationSteps() = default;
    virtual void validate(Briefing& briefing, std::function<void(Validation)> done) = 0;
    // Whether the briefing is signed rather than confirmed: signing is on
    // and a signing certificate is on the device.
    virtual bool needsSigning() = 0;
    // The signing screen's outcome: (signed, cancelled).
    virtual void sign(Briefing& briefing, std::function<void(bool signedOK, bool cancelled)> done) = 0;
};

// The server side of the actions, on the back end the settings choose.
class BriefingServerActions {
public:
    using Completion = std::function<void(std::optional<base::Error>)>;
    // Progress: bytes of this step, total sent, total expected.
    using Progress = std::function<void(std::int64_t sent, std::int64_t totalSent, std::int64_t totalExpected)>;
    struct Upload {
        store::ObjectID briefingID;
        std::string filePath;  // the packed "workingDir.zip"
        std::string fileName;  // the name on the server
    };
    virtual ~BriefingServerActions() = default;
    // Tells the second-generation server which version is flown.
    virtual void activate(const store::ObjectID& briefing, Completion done) = 0;
    // The whole upload of one finalised briefing (its file, the link of a new
    // version and the finalisation); a success leaves it archived.
    virtual void uploadFinalized(Upload upload, Progress progress, Completion done) = 0;
};

// Reset, deletion, sending and the troubleshooting exports: their work is
// the briefing services'; the manager asks first and then hands over.
class BriefingMaintenance {
public:
    using Completion = std::function<void(std::optional<base::Error>)>;
    virtual ~BriefingMaintenance() = default;
    virtual void resetBriefing(Briefing& briefing, Completion done) = 0;
    virtual void resetBriefingDefinition(Briefing& briefing, Completion done) = 0;
    virtual void deleteBriefingDescription(BriefingDescription& description, Completion done) = 0;
    virtual void sendBriefing(Briefing& briefing, Completion done) = 0;
    virtual void uploadBriefingForTroubleshooting(Briefing& briefing, Completion done) = 0;
    virtual void exportBriefingIntoTransfer(Briefing& briefing, Completion done) = 0;
    virtual void exportBriefingDatabaseToTransfer(Briefing& briefing, Completion done) = 0;
    virtual void copyBriefingToTransfer(Briefing& briefing, Completion done) = 0;
};

// The briefing list's actions without the list: the action sheets' choices,
// activation (master, copy, on the server, failover, roll-back, current
// version, archive), finalisation with the immediate upload, the failover
// copies' changes, hiding, the list's synchronisation and the version checks
// after it. It asks and tells through `BriefingPrompts`, so every chain runs
// headless. Main thread; briefings are held by object id across turns.
//
// Sound where a chain can break:
//  - activation saves first; a failed save rolls the change back, reports
//    (false, false) and tells neither the server nor the peers;
//  - finalisation checks each step (validation, signing, saving, packing,
//    upload), stops at the first failure and shows it; a failed save uploads
//    nothing and sends nothing to peers, a failed packing uploads nothing
//    (never a stale "workingDir.zip"), and "Finished briefing upload" shows
//    only after a successful upload;
//  - on every path of a finalisation the automated upload is resumed and the
//    loader removed.
class BriefingActionManager : public CRBriefingActionManagerProtocol,
                              public std::enable_shared_from_this<BriefingActionManager> {
public:
    struct Services {
        // Required: where the briefings live (the main context).
        std::shared_ptr<store::ManagedObjectContext> context;
        // Required: the container's folders, where the briefings' files are.
        CRContainerPaths paths;
        // Required.
        CRPreferences* preferences = nullptr;
        // Required: whom to ask (none when the screen has gone: nothing is asked).
        std::function<std::shared_ptr<BriefingPrompts>()> prompts;
        // Required: runs a block on a later turn of the main queue, or after a delay.
        std::function<void(double seconds, std::function<void()>)> after;
        // Required: the generated device name written as `stateChangedByUser`.
        std::function<std::string()> deviceName;
        // Required: the server's side.
        std::shared_ptr<BriefingServerActions> server;
        // Required: validation and signing.
        std::shared_ptr<BriefingFinalizationSteps> finalization;
        // Required: packs the finalised briefing into its upload package
        // ("workingDir.zip" in its temporary folder, replaced, never left
        // stale) and names it for the server.
        std::function<base::Result<BriefingServerActions::Upload>(Briefing&)> packForUpload;
        // Required: whether a synchronisation may start now, and why not
        // (1 running, 2 offline, 4 Wi-Fi only).
        std::function<bool()> canSynchronize;
        std::function<std::int64_t()> canSynchronizeState;
        // Required: pauses or resumes the automated briefing upload.
        std::function<void(bool paused)> setAutomatedUploadPaused;
        // Required: starts a synchronisation of the briefings alone.
        std::function<void()> synchronizeBriefings;
        // Required: the log that records the crew's state changes.
        std::shared_ptr<CRLogger> log;
        // Optional: the signed-in user, recorded as the master user at a
        // force failover (none: the record is left as it is).
        std::function<std::optional<std::string>()> signedInUser;
        // Optional: reset, deletion, sending, exports (none: not offered).
        std::shared_ptr<BriefingMaintenance> maintenance;
        // Optional: the peers the finalised or activated version goes to
        // (none: this build has no device links).
        std::function<int()> connectedPeerCount;
        std::function<void(Briefing&)> transferBriefingToAllPeers;
        // Optional: whether the TCP link to another device is up (none: never).
        std::function<bool()> tcpConnected;
        // Optional: hands the active briefing to the device on the other end
        // of the device link, for the transfer entries of the sheet (none:
        // they send to all peers).
        std::function<void(Briefing&)> handOverActiveBriefing;
        // Optional: the devices peer sync sees now, for the transfer entries
        // while peer sync is the link (none: this build hands nothing over
        // through the peer store).
        std::function<int()> peerSyncPeerCount;

        base::Result<void> verify() const;
    };

    static base::Result<std::shared_ptr<BriefingActionManager>> create(Services services);

    // ---- the sheets
    BriefingSheetCapabilities capabilities() const;
    BriefingSheetChoices choicesForBriefing(Briefing& briefing, bool listOnScreen);
    std::vector<BriefingAction> restoreChoicesForBriefing(Briefing& briefing, bool listOnScreen);
    // Runs a chosen action (after the sheet has gone).
    void perform(BriefingAction action, Briefing& briefing);

    // ---- activation
    void activateMasterBriefingWithCompletionHandler(Briefing& briefing, Completion completion) override;
    void activateSecondaryBriefingWithCompletionHandler(Briefing& briefing, Completion completion) override;
    void activateBriefingOnServer(const store::ObjectID& briefing);
    void showMakeMasterDialogForBriefing(Briefing& briefing);
    void resetActivateBriefing(Briefing& briefing);
    void rollBackActivationForBriefing(Briefing& briefing);
    void makeCurrentBriefing(Briefing& briefing);
    void archiveBriefing(Briefing& briefing);

    // ---- finalisation
    void finalizeBriefingWithCompletionHandler(Briefing& briefing, Completion completion) override;
    void uploadFinalizedBriefingImmediately(const store::ObjectID& briefing);
    void startImmediateBriefingSyncIfNeeded();
    void finalizeBackupBriefing(Briefing& briefing);
    void rollbackFinalizeBackupForBriefing(Briefing& briefing);
    void finalizeActiveSecondaryBriefing(Briefing& briefing);
    void resetFinalizedBriefing(Briefing& briefing);

    // ---- the list
    void hideBriefingDescription(BriefingDescription& description);
    void deleteBriefingDescription(BriefingDescription& description);
    void resetBriefing(Briefing& briefing);
    void resetBriefingDefinition(Briefing& briefing);
    // Pull to refresh: the briefings alone, or why not now.
    void beginSynchronize(std::function<void()> ended = {});
    // After a synchronisation: a newer full version of the active briefing,
    // then the flight-plan warnings.
    void checkActiveBriefingVersion();
    void checkEFFVersionNumbers();

    // Whether an immediate upload runs now.
    bool isUploading() const { return m_uploading; }

private:
    explicit BriefingActionManager(Services services);
    std::shared_ptr<BriefingPrompts> prompts() const;
    Briefing* briefingWithID(const store::ObjectID& id) const;
    // Records a state change made here: the device name and the log record.
    void recordStateChange(Briefing& briefing, const std::optional<std::string>& oldState);
    void changeStateAfterConfirmation(const store::ObjectID& id, BriefingState newState);
    void finalizeConfirmed(const store::ObjectID& id, Completion completion);
    void endUpload(const std::optional<std::string>& alertTitle, const std::string& message);
    void afterMaintenance(const char* what, std::optional<base::Error> error);
    void performAfterConfirmation(const std::string& title, const std::string& message,
                                  const std::string& actionTitle, std::function<void(BriefingActionManager&)> act);

    Services m_services;
    bool m_uploading = false;
    base::SequenceChecker m_sequence{"BriefingActionManager"};
};

} // namespace corvane
