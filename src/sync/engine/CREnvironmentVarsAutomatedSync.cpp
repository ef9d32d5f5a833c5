/*
 * Runs the environment synchronisation by one of two routes, chosen by isCorvane20. The classic
 * route requests the variables when the last server status reports new environment content, and
 * then clears that report. The other goes by elapsed time: it acquires an access token first, then
 * creates and runs a CREnvironmentSynchronizer on the main queue. Both share m_isRunning, which
 * startTask sets, canPerformTask refuses on and the handlers clear when a run ends.
 */
#include "sync/engine/CREnvironmentVarsAutomatedSync.h"

#include "Synchronizing20/CREnvironmentSynchronizer.h"
#include "base/DispatchQueue.h"
#include "base/RequiredMembers.h"
#include "core/services/CRPreferences.h"
#include "log/Log.h"
#include "server/CRServerStatus.h"
#include "server/CRServerStatusManager.h"
#include "sync/engine/CRSynchronizeEnvironment.h"

namespace corvane {

base::Result<std::shared_ptr<CREnvironmentVarsAutomatedSync>> CREnvironmentVarsAutomatedSync::initWithSynchronizerName(
    CRPreferences& preferences, CRContainerPaths paths, CRAutomatedSyncEngine engine,
    std::shared_ptr<CRAccessTokenSource> tokenSource, CRTransferServices services,
    std::weak_ptr<CRServerStatusManager> statusManager, std::optional<std::string> synchronizerName) {
    // The status manager is not among the required members, because the classic route can write
    // the status to the preferences without it.
    if (auto complete = base::RequiredMembers("CREnvironmentVarsAutomatedSync",
                                              "The automated environment synchronisation was made without")
                            .include(engine.verify(), "engine")
                            .require(tokenSource, "tokenSource")
                            .require(services.endpoint, "the server (endpoint)")
                            .requireThat(!paths.empty(), "the container's folders (paths)")
                            .result();
        !complete)
        return complete.error();
    auto task = std::shared_ptr<CREnvironmentVarsAutomatedSync>(new CREnvironmentVarsAutomatedSync(
        preferences, std::move(paths), std::move(engine), std::move(tokenSource), std::move(services), std::move(synchronizerName)));
    // Set before the timer starts, so that a run begun by the timer finds the manager in place.
    task->m_statusManager = std::move(statusManager);
    task->startTimer();
    return task;
}

CREnvironmentVarsAutomatedSync::CREnvironmentVarsAutomatedSync(CRPreferences& preferences, CRContainerPaths paths,
                                                               CRAutomatedSyncEngine engine,
                                                               std::shared_ptr<CRAccessTokenSource> tokenSource,
                                                               CRTransferServices services,
                                                               std::optional<std::string> synchronizerName)
    : CRAutomatedSync(preferences, std::move(engine), std::move(synchronizerName)),
      m_paths(std::move(paths)), m_tokenSource(std::move(tokenSource)), m_services(std::move(services)) {}

bool CREnvironmentVarsAutomatedSync::canPerformTask() {
    bool allowed = !m_isRunning.load() && preferences().isEnvironmentVarsAutomatedSyncEnabled() &&
                   CRAutomatedSync::canPerformTask();
    if (!allowed) return false;
    if (preferences().isCorvane20()) {
        // A task that has never started is due at once. The comparison is strict: with an interval
        // of 600 seconds and a start at 12:00:00, the task is due just after 12:10:00, not on it.
        const auto& last = lastStarted();
        return !last || last->addingTimeInterval(m_repeatIntervalCorvane20) < base::Date::now();
    }
    auto status = CRServerStatus::lastServerStatus(preferences());
    return status && status->newContentEnvironment > 0;
}

void CREnvironmentVarsAutomatedSync::startTask() {
    // Taken at the start and kept whatever the outcome, so a failed run on the timed route also
    // waits out the full interval.
    setLastStarted(base::Date::now());
    m_isRunning = true;
    // The handlers hold the task weakly, so a pending request does not keep it alive; if the task
    // has gone, they do nothing.
    std::weak_ptr<CREnvironmentVarsAutomatedSync> weak =
        std::static_pointer_cast<CREnvironmentVarsAutomatedSync>(shared_from_this());
    if (preferences().isCorvane20()) {
        m_tokenSource->acquireTokenWithCompletionHandler(
            [weak](std::optional<std::string> token, std::optional<base::Error> error) {
                if (auto task = weak.lock()) task->startEnvironmentSynchronizerAfterTokenRefresh(token, error);
            });
        return;
    }
    auto module = CRSynchronizeEnvironment::create(preferences(), m_paths, m_services, m_statusManager);
    m_environmentVarsSynchronizer = module;
    module->requestEnvironmentVarsWithCompletionHandler([weak](std::optional<base::Error> error) {
        auto task = weak.lock();
        if (!task) return;
        if (error) LOG_INFO("Environment: automated request failed: %@", error->debugDescription());
        // Reset even after a failure, so that the task waits for the next
        // status that reports changed environment data.
        if (auto status = CRServerStatus::lastServerStatus(task->preferences())) {
            // The status is read again here, so the zero goes into the status stored now, and
            // canPerformTask stays false until the count is above zero again.
            status->newContentEnvironment = 0;
            if (auto manager = task->m_statusManager.lock())
                manager->setLatestServerStatus(*status);
            else
                CRServerStatus::setLastServerStatus(task->preferences(), *status);
        }
        // Cleared last: done before the count is reset, a check in between could start a second
        // run for the same report.
        task->m_isRunning = false;
    });
}

void CREnvironmentVarsAutomatedSync::startEnvironmentSynchronizerAfterTokenRefresh(std::optional<std::string> token,
                                                                                   std::optional<base::Error> error) {
    // Without a usable token the run ends here. The flag must be cleared, or canPerformTask would
    // refuse every later run.
    if (error || !token || token->empty()) {
        m_isRunning = false;
        return;
    }
    std::weak_ptr<CREnvironmentVarsAutomatedSync> weak =
        std::static_pointer_cast<CREnvironmentVarsAutomatedSync>(shared_from_this());
    // The synchroniser is replaced on the main thread, where the timer asks.
    base::DispatchQueue::main().async([weak] {
        auto task = weak.lock();
        if (!task) return;
        auto made = CREnvironmentSynchronizer::create(task->preferences(), task->m_paths, task->m_services);
        if (!made) {
            LOG_ERROR("Environment: %@", made.error().localizedDescription());
            task->m_isRunning = false;
            return;
        }
        auto synchronizer = *made;
        task->m_environmentVarsSynchronizer20 = synchronizer;
        // The errors are not looked at: success or failure, the handler only frees the task for
        // its next run.
        synchronizer->synchronizeWithCompletion([weak](std::vector<base::Error>, std::optional<base::Error>) {
            if (auto t = weak.lock()) t->m_isRunning = false;
        });
    });
}

} // namespace corvane
