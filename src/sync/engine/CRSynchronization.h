#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/Error.h"
#include "base/ObserverToken.h"
#include "base/OnceCallback.h"
#include "base/Result.h"
#include "base/SequenceChecker.h"
#include "server/CRServerEndpointSource.h"
#include "sync/engine/CRSynchronizeController.h"

namespace corvane {

class CRPreferences;
class CRSynchronizationManager;

// Names under which the engine looks modules up.
inline constexpr const char* kCRSynchronizeEnvironment = "CRSynchronizeEnvironment";
inline constexpr const char* kCRSynchronizeDocuments = "CRSynchronizeDocuments";
inline constexpr const char* kCRSynchronizeConfirmations = "CRSynchronizeConfirmations";
inline constexpr const char* kCRSynchronizeBriefings = "CRSynchronizeBriefings";
inline constexpr const char* kCRSynchronizeEReports = "CRSynchronizeEReports";
inline constexpr const char* kCRWeblinkSynchronizer = "CRWeblinkSynchronizer";
inline constexpr const char* kCRSystemFileSynchronizer = "CRSystemFileSynchronizer";

// What the environment module offers the engine's sync-info step.
class CREnvironmentVarsRequester {
public:
    virtual ~CREnvironmentVarsRequester() = default;
    // The completion runs once.
    virtual void requestEnvironmentVarsWithCompletionHandler(base::OnceCallback<void(std::optional<base::Error>)>) = 0;
};

// The services a run calls, handed down by the start-up. Every step's
// service is required (`verify`, which `CRSynchronization::create` asks,
// names those missing), so that a forgotten one is an error at start-up, not
// a step that seems to succeed. Optional, where none is a real state, are
// only those marked so below.
struct CRSynchronizationServices {
    // Each step's service calls its completion once.
    using ErrorCompletion = base::OnceCallback<void(std::optional<base::Error>)>;
    using TokenCompletion = base::OnceCallback<void(std::optional<std::string> token, std::optional<base::Error>)>;

    CRPreferences* preferences = nullptr;
    // The server of the moment, read when a step needs it (none: no server).
    std::shared_ptr<const CRServerEndpointSource> endpoint;
    std::function<bool()> hasCredentials;
    // Whether a full run includes the module (its module is switched on).
    std::function<bool(const CRSynchronizeModule&)> shouldIncludeSynchronizeModuleInFullSync;

    // Step 1 and the classic step 3: configure the back-end connection.
    std::function<void(ErrorCompletion)> configureConnection;
    // Classic step 3: "RegisterDeviceXML"; and the user name stored after it.
    std::function<void(ErrorCompletion)> registerDevice;
    std::function<std::optional<std::string>()> authenticatedUserName;
    // Step 4.
    std::function<void(ErrorCompletion)> checkStatus;
    // Second-generation step 3.
    std::function<void(TokenCompletion)> acquireToken;
    // Optional: none when the app has no first-generation sign-in (a
    // second-generation run without a token is then "Not authorized").
    std::function<bool()> hasFirstGenCredentials;
    std::function<void(ErrorCompletion)> firstGenSignIn;
    // Whether sign-in holds an access token, asked after the first-generation
    // sign-in to decide whether the module permissions apply (required with
    // firstGenSignIn).
    std::function<bool()> isSignedIn;
    std::function<void()> switchModulesOnOrOffViaPermissions;
    // Classic step 5: the shared confirmations module (none: a classic run
    // uploads no read confirmations, as in the engine's own tests).
    std::shared_ptr<CRSynchronizeModule> confirmationsModule;
    // Optional: the application log entry of a run (none: not logged).
    std::function<void()> logApplication;
    // Classic step 6: blocks its (own) thread for the whole catalogue load.
    std::function<std::optional<base::Error>()> updateMenuXMLSynchronously;
    // Optional: the synchronisation log (classic only; none: no log is kept).
    std::function<void()> startLogger;
    std::function<void()> endLogger;
    // Optional: uploads the log files; none given: there is nothing to upload.
    std::function<void(ErrorCompletion)> uploadLogFiles;
    // Screens.
    std::function<void(const std::string& title, const std::string& message)> showAlert;
    std::function<void()> displayLogin;
    // Optional: a short note at the foot of the screen (none: not shown).
    std::function<void(const std::string& text)> showSnackbar;
    std::function<bool()> isApplicationActive;
    // Optional: clears the new-content counters after a run (none: they stay
    // until the next status).
    std::function<void()> resetNewContentServerStatus;
    // Optional: the latest server status's new-content counter of the
    // environment (none: the environment never runs on its own).
    std::function<std::int64_t()> newContentEnvironment;
    // Optional: the network path, satisfied, and cellular or expensive (none:
    // a path is taken to be there and not metered).
    std::function<bool()> isPathSatisfied;
    std::function<bool()> isPathCellularOrExpensive;

    // An error naming every required service that is not set.
    base::Result<void> verify() const;
    // A step's service that succeeds at once, for a caller that means it.
    static void succeedsAtOnce(ErrorCompletion done) { done(std::nullopt); }
};

// Runs one synchronisation at a time as a fixed sequence of steps on the main
// thread, over the registered synchronise modules. On the second-generation
// back end (asked afresh at every step) the classic-only steps do nothing and
// registration becomes a token refresh or a first-generation sign-in.
// Every run ends: each path sets a final state (5, 6 or 4) and progress 1.0.
class CRSynchronization : public CRSynchronizeController {
public:
    // The step machine. A run is a walk through these steps, one at a time on
    // the main thread, each started by executeNextSyncStep and ended by its
    // completion calling executeNextSyncStep again. The numbers are the ones
    // the services above are documented by ("classic step 3"), and
    // executeNextSyncStep's plain way on is to the next number.
    //
    //   step                     what it does                         made by
    //   0  None                  no run yet, or a run being prepared  -
    //   1  CheckConnectivity     configures the back-end connection   executeConnectivityStep
    //   2  StartLogger           starts the synchronisation log       executeStartLoggerStep
    //   3  RegisterDevice        registers the device (classic), or   executeRegisterDeviceStep
    //                            refreshes the token or signs in
    //   4  CheckStatus           reads the server status              executeCheckStatusStep
    //   5  UploadConfirmations   sends the read confirmations         executeStepUploadConfirmations
    //   6  LoadMetadata          environment and catalogue            executeStepLoadMetadata
    //   7  SynchronizeModules    runs the active modules              executeStepSynchronizeModules
    //   8  UploadLogs            ends the log and uploads its files   executeStepSynchronizeLogger
    //   9  Finalize              ends the run finished or failed      executeStepFinalizeSynchronization
    //   10 Cancel                ends the run cancelled               executeStepCancelSynchronization
    //
    // Transitions (isAllowedStepTransition; every move goes through
    // moveToStep, which ends the process on any other in the test build):
    //
    //   any -> None                      synchronizeSynchronizeModules, at the start of a run
    //   N -> N+1, N in None..UploadLogs  executeNextSyncStep, the step before ended without error
    //   None..SynchronizeModules         executeNextSyncStep on an error; executeHandleIsStopping
    //     -> UploadLogs                  on a stop (classic back end)
    //   UploadLogs -> Finalize           executeNextSyncStep, also on an error
    //   None..UploadLogs -> Cancel       executeHandleIsStopping on a stop (at once on the
    //                                    second-generation back end, after UploadLogs on the
    //                                    classic one); executeNextSyncStep on an error of a
    //                                    stopping run
    //
    // Finalize and Cancel end the run (finalizeSynchronization); the step stays
    // there until the next run moves it back to None. executeNextSyncStep does
    // nothing while the engine's syncState is not running, so a late completion
    // never moves the step of an ended run.
    enum class Step : std::int64_t {
        None = 0,
        CheckConnectivity = 1,
        StartLogger = 2,
        RegisterDevice = 3,
        CheckStatus = 4,
        UploadConfirmations = 5,
        LoadMetadata = 6,
        SynchronizeModules = 7,
        UploadLogs = 8,
        Finalize = 9,
        Cancel = 10,
    };
    // Whether the table above allows the step machine to move from `from` to `to`.
    static bool isAllowedStepTransition(Step from, Step to);

    // `face`: the state object the engine mirrors its state into (none: one
    // of its own); the app makes it first, so services made before the
    // engine follow it from the start.
    // An error when `services` lack a required service (see `verify`).
    static base::Result<std::shared_ptr<CRSynchronization>> create(
        CRSynchronizationServices services, std::shared_ptr<CRSynchronizationManager> face = nullptr);
    ~CRSynchronization() override;

    // The face the server connection and the screens below read; mirrors syncState.
    std::shared_ptr<CRSynchronizationManager> stateFace() const { return m_face; }
    const CRSynchronizationServices& services() const { return m_services; }

    void registerModuleForClassName(const std::string& className);
    void registerSynchronizeModule(const std::shared_ptr<CRSynchronizeModule>& module);
    void unregisterModule(const std::string& className);
    std::shared_ptr<CRSynchronizeModule> synchronizeModuleByName(const std::string& name) const;
    std::shared_ptr<CRSynchronizeModule> activeSynchronizeModuleByName(const std::string& name) const;

    void synchronize() override;
    // A full run for a caller that has just read the server's status for the
    // same server and user itself (the headless start-up, whose own check
    // precedes the run): the run's status step does not ask again, as the
    // answer could not differ. Main thread, like synchronize.
    void synchronizeWithStatusJustRead();
    void synchronizeSynchronizeModulesByName(const std::vector<std::string>& names);
    void synchronizeSynchronizeModules(const std::vector<std::shared_ptr<CRSynchronizeModule>>& modules);
    void stop() override;
    std::int64_t canSynchronizeState() const override;
    bool canSynchronize() const override { return canSynchronizeState() == CRCanSyncStateReady; }
    bool isBlockedByWiFiOnlyPolicy() const;
    void setAllowsCellularForCurrentSync(bool allows) { m_allowsCellular = allows; }
    bool allowsCellularForCurrentSync() const { return m_allowsCellular; }
    void synchronizeEnvironemnt();
    void synchronizeEnvironemntIfNeeded();
    // From the path monitor, any thread: 1 no path, 0 a path.
    void handleReachabilityChange(int status);

    Step syncStep() const { return m_syncStep.load(); }
    bool isStopping() const { return m_isStopping.load(); }
    bool shouldCheckModulePermissions() const { return m_shouldCheckModulePermissions.load(); }
    double maxProgressOfSynchronizeModules() const { return m_maxProgress.load(); }
    // How long a stopped module may take to report its end before the run
    // goes on without it.
    void setStopGracePeriod(double seconds) { m_stopGraceSeconds = seconds; }
    void setConnectivityStopDelay(double seconds) { m_connectivityStopDelay = seconds; }

    void setSyncState(std::int64_t state) override;

    // Delegate callbacks of the modules (any thread).
    void synchronizeDidSynchWithError(CRSynchronizeModule& module, std::optional<base::Error> error) override;
    void synchronizeDidStopWithError(CRSynchronizeModule& module, std::optional<base::Error> error) override;

    base::Error wrapErrorFromModule(const base::Error& error, const CRSynchronizeModule& module) const;
    base::Error wrapWarningFromModule(const base::Error& warning, const CRSynchronizeModule& module) const;
    double progressSumOfActiveModules() const;
    bool isActiveModulesSynching() const;
    // Whether the settings name the second-generation back end.
    bool isCorvane20() const;

protected:
    CRSynchronization(CRSynchronizationServices services, std::shared_ptr<CRSynchronizationManager> face = nullptr);
    void init();

    // Moves the step machine to `next`; a move the table does not allow is a
    // fault of the engine and ends the process in the test build.
    void moveToStep(Step next);
    void executeNextSyncStep();
    void executeHandleIsStopping();
    void executeConnectivityStep();
    void executeStartLoggerStep();
    void executeRegisterDeviceStep();
    void executeCheckStatusStep();
    void executeStepUploadConfirmations();
    void executeStepLoadMetadata();
    void executeStepSynchronizeModules();
    void executeStepSynchronizeLogger();
    void executeStepFinalizeSynchronization();
    void executeStepCancelSynchronization();
    void loadMetadata();
    void loadMetadataInThread();
    void startSynchronizeModules();
    void finalizeSynchronization(std::int64_t state);
    void showSyncErrorIfNeeded(const base::Error& error);
    void showSyncWarningIfNeeded(const base::Error& warning);
    void stopSynchronizationBecauseOfConnectivity();
    void stopSynchronizationBecauseWiFiIsRequired();

private:
    std::weak_ptr<CRSynchronization> weakSelf();
    // Continues with the next step when the run `runId` is still at `step`;
    // late or repeated completions are dropped. Any thread.
    void nextStepFrom(std::uint64_t runId, Step step);
    void checkModuleStepEnded();
    void moduleEnded(CRSynchronizeModule& module, std::optional<base::Error> error, bool stopped);
    // Whether this is the first end of `module` the engine hears of in this run.
    bool markModuleEnded(const CRSynchronizeModule& module);
    void takeModuleEnd(CRSynchronizeModule& module, std::optional<base::Error> error, bool stopped);
    void observeModule(const std::shared_ptr<CRSynchronizeModule>& module);
    void onModuleProgress();
    bool onlyEnvironmentActive() const;
    void stopWith(const std::string& reason);

    CRSynchronizationServices m_services;
    std::shared_ptr<CRSynchronizationManager> m_face;
    std::atomic<Step> m_syncStep{Step::None};
    std::atomic<bool> m_isStopping{false};
    std::atomic<bool> m_allowsCellular{false};
    std::atomic<bool> m_shouldCheckModulePermissions{false};
    std::atomic<bool> m_starting{false};
    // Main thread: the next run's status was read by its caller
    // (synchronizeWithStatusJustRead); taken by that run, or dropped when it
    // is refused.
    bool m_statusReadForNextRun = false;
    // The status step of the current run asks the server (false: its caller
    // has just read the status).
    std::atomic<bool> m_runChecksStatus{true};
    std::atomic<double> m_maxProgress{1.0};
    std::atomic<std::uint64_t> m_runId{0};
    std::atomic<std::uint64_t> m_connectivityStopGeneration{0};
    double m_stopGraceSeconds = 60.0;
    double m_connectivityStopDelay = 30.0;
    std::mutex m_endedMutex;
    std::set<const CRSynchronizeModule*> m_endedModules; // of the current run
    std::mutex m_observationMutex;
    std::map<const CRSynchronizeModule*, std::vector<base::ObserverToken>> m_moduleObservations;
    std::vector<base::ObserverToken> m_notificationObservations;
    std::shared_ptr<CRSynchronizeModuleDelegate> m_confirmationsWaiter;
    // Starting, stopping and the module list belong to the main queue; the modules' callbacks and the path monitor's
    // changes may come from any thread.
    base::SequenceChecker m_sequence{"CRSynchronization"};
};

} // namespace corvane
