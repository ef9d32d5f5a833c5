#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/Clock.h"
#include "base/ObserverToken.h"
#include "base/SequenceChecker.h"
#include "server/CRServerStatus.h"

namespace base {
class Operation;
class OperationQueue;
class Timer;
}

namespace corvane {

class CRAccessTokenSource;
class CRBackgroundTask;
class CRInternetReachability;
class CRModule;
class CRPreferences;
class CRSynchronizationManager;
class CRSynchronizer;

// The second generation's change checker: every 60 seconds it fetches the
// metadata of the enabled modules that have a synchroniser and of the
// server's status messages, turns the modules' badge numbers into a server
// status record and, when that differs from the stored one, stores it and
// posts "serverStatusChanged". It pauses while a synchronisation runs. In a
// background refresh it only asks whether any module has changes. It checks
// only while the second-generation back end is in use: on the classic one
// neither the timer nor a run nor a background check starts.
class CRServerStatusManager20 : public std::enable_shared_from_this<CRServerStatusManager20> {
public:
    static constexpr double kRepeatInterval = 60.0;

    // `tokenSource`: where each run takes its access token from;
    // `networkAvailable`: by default the checker's own reachability monitor;
    // `synchronization`: the state the checks pause for while a run is under
    // way and restart after (none: the checker follows no runs);
    // `modules`: those whose synchronisers it checks, the enabled ones kept
    // as they stand now.
    static std::shared_ptr<CRServerStatusManager20> create(
        CRPreferences& preferences, std::shared_ptr<CRAccessTokenSource> tokenSource,
        std::function<bool()> networkAvailable = nullptr,
        const std::shared_ptr<CRSynchronizationManager>& synchronization = nullptr,
        const std::vector<std::shared_ptr<CRModule>>& modules = {}, std::shared_ptr<base::Clock> clock = nullptr);
    ~CRServerStatusManager20();

    void scheduleTimer();
    void stopChecking();
    void cancelAllOperations();
    void startServerChangesChecker();
    CRServerStatus serverStatusForChangedModules() const;
    static std::shared_ptr<CRSynchronizer> synchronizerForModule(const CRModule& module);
    // `completion` is called exactly once; false when the task expires first.
    void handleBackgroundRefreshTask(CRBackgroundTask& task, std::function<void(bool hasChanges)> completion);

    bool isCheckingChange() const { return m_isCheckingChange; }
    bool hasTimer() const { return m_timer != nullptr; }
    const std::vector<std::shared_ptr<CRModule>>& modules() const { return m_modules; }

    // The number of new status messages in the store (the document library's
    // query), handed in by whoever creates the checker; none counts 0. Set
    // before the first run; main queue only.
    void setNewMessagesCounter(std::function<std::int64_t()> counter) { m_newMessagesCounter = std::move(counter); }

private:
    CRServerStatusManager20(CRPreferences& preferences, std::shared_ptr<CRAccessTokenSource> tokenSource,
                            std::function<bool()> networkAvailable, std::shared_ptr<base::Clock> clock);
    bool servesBackEnd() const;
    void observeSyncState(std::int64_t oldValue, std::int64_t newValue);
    void finishRun(const base::Operation* run);
    void checkChangesInBackground(std::shared_ptr<base::OperationQueue> queue, std::function<void(bool)> answer,
                                  std::shared_ptr<CRSynchronizer> statusMessages);

    CRPreferences& m_preferences;
    std::shared_ptr<CRAccessTokenSource> m_tokenSource;
    std::vector<std::shared_ptr<CRModule>> m_modules;
    std::shared_ptr<base::Operation> m_finishOperation;
    std::shared_ptr<base::OperationQueue> m_operationQueue;
    std::atomic<bool> m_isCheckingChange{false};
    std::unique_ptr<base::Timer> m_timer;
    std::unique_ptr<CRInternetReachability> m_internetReachability;
    std::function<bool()> m_networkAvailable;
    std::shared_ptr<base::Clock> m_clock;
    std::function<std::int64_t()> m_newMessagesCounter;
    base::ObserverToken m_syncStateObservation;
    // Timer, runs and their state belong to the main queue.
    base::SequenceChecker m_sequence{"CRServerStatusManager20"};
};

} // namespace corvane
