/*
 * Checks a second-generation server for new content, at a repeating interval between
 * synchronisations and once per background refresh task. A timer tick gets a token off the main
 * queue, returns to the main queue to queue one metadata fetch per synchroniser, and ends in
 * finishRun, which counts the modules' badges and stores and posts a changed status. The state of
 * the synchronisation drives the timer: a running one stops the checks, its end schedules them
 * again. The background path uses change checks instead, and answers whether a module has changes
 * without storing a status. m_finishOperation marks the run whose result still counts.
 */
#include "server/CRServerStatusManager20.h"

#include <mutex>

#include "server/CRCheckChangesOperation.h"
#include "server/CRFetchMetadataOperation.h"
#include "server/CRServerNotifications.h"
#include "server/CRSynchronizerRegistry.h"
#include "core/services/CRModuleManager.h"
#include "base/BlockOperation.h"
#include "base/Clock.h"
#include "base/DispatchQueue.h"
#include "base/NotificationCenter.h"
#include "base/OperationQueue.h"
#include "base/RunLoop.h"
#include "base/Timer.h"
#include "core/services/CRPreferences.h"
#include "base/WeakHandle.h"
#include "log/Log.h"
#include "server/CRAccessTokenSource.h"
#include "server/CRBackgroundTask.h"
#include "server/CRInternetReachability.h"
#include "server/CRSynchronizationManager.h"

namespace corvane {

namespace {

// Ties a module's name to the synchroniser that checks it and to the status field that holds its
// count. The pointer to member lets one loop fill whichever field the row names.
struct ModuleSynchronizer {
    const char* moduleName;
    const char* synchronizerClass;
    std::int64_t CRServerStatus::*field;
};

// Read by both synchronizerForModule and serverStatusForChangedModules, so a new row makes a
// module both fetched and counted. A module whose name matches no row is skipped by both.
const ModuleSynchronizer kTable[] = {
    {"moduleDocumentation", "CRDocumentSynchronizer", &CRServerStatus::newContentLibrary},
    {"moduleHome", "CRNewsSynchronizer", &CRServerStatus::newContentNewsTicker},
    {"moduleBriefing", "CRBriefingSynchronizer", &CRServerStatus::newContentBriefing},
    {"moduleEReporting", "CREFormsSynchronizer", &CRServerStatus::newContentEForms},
};

} // namespace

// Modules are filtered by isEnabled once, here; one enabled later is not picked up. No timer is
// started at this point: it comes with the end of a synchronisation or a direct call to
// scheduleTimer. Without a synchronisation manager, only the direct call is left.
std::shared_ptr<CRServerStatusManager20> CRServerStatusManager20::create(
    CRPreferences& preferences, std::shared_ptr<CRAccessTokenSource> tokenSource, std::function<bool()> networkAvailable,
    const std::shared_ptr<CRSynchronizationManager>& synchronization,
    const std::vector<std::shared_ptr<CRModule>>& modules, std::shared_ptr<base::Clock> clock) {
    auto checker = std::shared_ptr<CRServerStatusManager20>(new CRServerStatusManager20(
        preferences, std::move(tokenSource), std::move(networkAvailable), std::move(clock)));
    std::weak_ptr<CRServerStatusManager20> weak = checker;
    if (synchronization)
        checker->m_syncStateObservation = synchronization->observeSyncState(
        [weak](std::int64_t oldValue, std::int64_t newValue) {
            auto self = weak.lock();
            if (!self) return;
            // The timer lives on the main run loop: react there.
            if (base::RunLoop::isMainThread())
                self->observeSyncState(oldValue, newValue);
            else
                base::DispatchQueue::main().async([weak, oldValue, newValue] {
                    if (auto s = weak.lock()) s->observeSyncState(oldValue, newValue);
                });
        });
    for (const auto& module : modules)
        if (module && module->isEnabled()) checker->m_modules.push_back(module);
    return checker;
}

CRServerStatusManager20::CRServerStatusManager20(CRPreferences& preferences,
                                                 std::shared_ptr<CRAccessTokenSource> tokenSource,
                                                 std::function<bool()> networkAvailable,
                                                 std::shared_ptr<base::Clock> clock)
    : m_preferences(preferences), m_tokenSource(std::move(tokenSource)), m_networkAvailable(std::move(networkAvailable)),
      m_clock(clock ? std::move(clock) : std::make_shared<base::SystemClock>()) {
    if (!m_networkAvailable) {
        m_internetReachability = std::make_unique<CRInternetReachability>([](CRInternetReachabilityStatus) {});
        // A plain pointer is enough because the monitor belongs to this object and is not replaced
        // while the object lives.
        auto* reachability = m_internetReachability.get();
        m_networkAvailable = [reachability] { return reachability->status() == CRInternetReachabilityStatus::Reachable; };
    }
}

// Token callbacks hold the queue by shared pointer and may outlive this object, so its operations
// are cancelled explicitly and not left to the release of the member.
CRServerStatusManager20::~CRServerStatusManager20() {
    if (m_timer) m_timer->invalidate();
    if (m_operationQueue) m_operationQueue->cancelAllOperations();
}

// Reacts to two changes: leaving Running for an end state schedules the timer, and entering
// Running stops the checks. Running to Finished schedules, Finished to Running stops, and Finished
// to Cancelled does nothing, because no synchronisation was under way.
void CRServerStatusManager20::observeSyncState(std::int64_t oldValue, std::int64_t newValue) {
    if (oldValue == newValue) return;
    if (oldValue == CRSynchronizationManager::Running &&
        (newValue == CRSynchronizationManager::Cancelled || newValue == CRSynchronizationManager::Finished ||
         newValue == CRSynchronizationManager::Failed)) {
        scheduleTimer();
    } else if (newValue == CRSynchronizationManager::Running) {
        stopChecking();
    }
}

bool CRServerStatusManager20::servesBackEnd() const { return m_preferences.isCorvane20(); }

// Calling it again starts the countdown afresh. Unlike the classic poller it does not fire at
// once, so the first check comes one full interval later. The old timer is removed before the back
// end is looked at, so a switch to the classic one leaves no timer behind.
void CRServerStatusManager20::scheduleTimer() {
    m_sequence.check();
    if (m_timer) m_timer->invalidate();
    m_timer.reset();
    // The classic back end has its own poller; a run here would ask a
    // second-generation server that is not there and overwrite its status.
    if (!servesBackEnd()) return;
    std::weak_ptr<CRServerStatusManager20> weak = weak_from_this();
    m_timer = base::Timer::schedule(base::Duration(kRepeatInterval), true,
                                    [weak](base::Timer&) {
                                        if (auto self = weak.lock()) self->startServerChangesChecker();
                                    },
                                    base::RunLoop::forCurrentThread());
}

void CRServerStatusManager20::stopChecking() {
    m_sequence.check();
    m_isCheckingChange = false;
    if (m_timer) m_timer->invalidate();
    m_timer.reset();
    if (m_operationQueue) m_operationQueue->cancelAllOperations();
    // With no finish operation set, a finishRun that the stopped run has already posted to the
    // main queue returns without storing anything.
    m_finishOperation.reset();
}

void CRServerStatusManager20::cancelAllOperations() {
    if (m_operationQueue) m_operationQueue->cancelAllOperations();
    m_finishOperation.reset();
}

// Makes the synchroniser through the registry on each call. The result is null for a module
// without a row, and callers must skip it.
std::shared_ptr<CRSynchronizer> CRServerStatusManager20::synchronizerForModule(const CRModule& module) {
    auto name = module.name();
    for (const auto& row : kTable)
        if (name == row.moduleName) return CRSynchronizerRegistry::make(row.synchronizerClass);
    return nullptr;
}

// Builds the record from the modules' own badge numbers, so it has to run after the fetches have
// updated them. If moduleBriefing reports 4, newContentBriefing becomes 4. Without a message
// counter the status messages count as 0.
CRServerStatus CRServerStatusManager20::serverStatusForChangedModules() const {
    CRServerStatus status;
    for (const auto& module : m_modules) {
        auto name = module->name();
        for (const auto& row : kTable)
            if (name == row.moduleName) status.*(row.field) = module->calculateBadgeNumber();
    }
    status.newContentStatusMessages = m_newMessagesCounter ? m_newMessagesCounter() : 0;
    return status;
}

void CRServerStatusManager20::startServerChangesChecker() {
    m_sequence.check();
    if (m_isCheckingChange) return;
    if (!servesBackEnd()) return;
    if (!m_networkAvailable()) return;
    // Stays set through the token request and the fetches, so timer ticks in between return at the
    // guard above. finishRun, stopChecking and a failed token request clear it.
    m_isCheckingChange = true;
    LOG_INFO("Check server status started");
    auto queue = std::make_shared<base::OperationQueue>();
    queue->setMaxConcurrentOperationCount(3);
    m_operationQueue = queue;
    std::weak_ptr<CRServerStatusManager20> weak = weak_from_this();
    // Copied here so that the background block can ask for a token without touching this object
    // from another thread.
    auto source = m_tokenSource;
    base::DispatchQueue::global(base::DispatchQueue::Priority::Background).async([weak, queue, source] {
        auto statusMessages = CRSynchronizerRegistry::make("CRStatusMessagesSynchronizer");
        // A missing source is reported as an error through the same completion, so both cases take
        // the failure branch that clears m_isCheckingChange.
        auto acquire = [source](CRAccessTokenSource::Completion completion) {
            if (source)
                source->acquireTokenWithCompletionHandler(std::move(completion));
            else
                completion(std::nullopt, CRAccessTokenSource::unavailableError());
        };
        acquire(
            [weak, queue, statusMessages](std::optional<std::string> token, std::optional<base::Error> error) {
                // Back to the main queue, where runs start and stop.
                base::DispatchQueue::main().async([weak, queue, statusMessages, token, error] {
                    auto self = weak.lock();
                    if (!self || self->m_operationQueue != queue) return; // stopped meanwhile
                    if (error || !token || token->empty()) {
                        // Without this, a single failed token request would make each later tick
                        // return at the guard in startServerChangesChecker.
                        self->m_isCheckingChange = false;
                        return;
                    }
                    // The block needs the address of its own operation, which exists only after
                    // create returns, so it reads it from this shared holder, filled afterwards.
                    // Operation, block and holder then refer to each other in a ring, which the
                    // completion block below breaks.
                    auto finish = std::make_shared<std::shared_ptr<base::BlockOperation>>();
                    *finish = base::BlockOperation::create([weak, finish] {
                        const base::Operation* run = finish->get();
                        // The pointer serves as an identity that finishRun compares and does not
                        // dereference, so it does not matter if the operation is gone by then.
                        base::DispatchQueue::main().async([weak, run] {
                            if (auto s = weak.lock()) s->finishRun(run);
                        });
                    });
                    auto op = *finish;
                    // The block holds its operation only until it has run.
                    op->setCompletionBlock([finish] { finish->reset(); });
                    // Marks this run as the current one; finishRun accepts a result only from the
                    // operation held here.
                    self->m_finishOperation = op;
                    std::vector<std::shared_ptr<base::Operation>> operations;
                    for (const auto& module : self->m_modules) {
                        if (auto synchronizer = synchronizerForModule(*module)) {
                            auto fetch = CRFetchMetadataOperation::create(synchronizer);
                            // The finish operation waits for all fetches, although up to three run
                            // side by side. With no fetches at all it runs by itself, and the
                            // badges are still counted.
                            op->addDependency(fetch);
                            operations.push_back(fetch);
                        }
                    }
                    // Status messages belong to no module in the table, so their synchroniser is
                    // added separately.
                    if (statusMessages) {
                        auto fetch = CRFetchMetadataOperation::create(statusMessages);
                        op->addDependency(fetch);
                        operations.push_back(fetch);
                    }
                    operations.push_back(op);
                    queue->addOperations(operations, false);
                });
            });
    });
}

// Compares the counted status with the stored one and writes and posts it only when they differ.
// It is already on the main queue, so observers are called before this method goes on.
void CRServerStatusManager20::finishRun(const base::Operation* run) {
    m_sequence.check();
    if (!m_finishOperation || m_finishOperation.get() != run) return; // stopped or replaced meanwhile
    auto status = serverStatusForChangedModules();
    auto stored = CRServerStatus::lastServerStatus(m_preferences);
    if (!serverStatusEqual(status, stored)) {
        LOG_INFO("old status %@, new status %@", stored ? stored->description() : std::string("nil"),
                 status.description());
        // Stamped only after the comparison and only for a changed status; an unchanged one keeps
        // its earlier stamp.
        status.timeStamp = m_clock->now();
        CRServerStatus::setLastServerStatus(m_preferences, status);
        LOG_INFO("Notify about server status change");
        base::NotificationCenter::defaultCenter().post(kServerStatusChangedNotification, nullptr, status);
    }
    LOG_INFO("Check server status was successfully executed");
    m_finishOperation.reset();
    // Cleared after the notification, so an observer that calls startServerChangesChecker from its
    // handler starts no second run.
    m_isCheckingChange = false;
}

void CRServerStatusManager20::handleBackgroundRefreshTask(CRBackgroundTask& task,
                                                          std::function<void(bool)> completion) {
    // The expiry, a found change and the end of the checks can all answer, possibly from different
    // threads. The atomic exchange lets the first one through and drops the rest.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    auto answer = [answered, completion](bool value) {
        if (!answered->exchange(true) && completion) completion(value);
    };
    if (!servesBackEnd() || !m_networkAvailable()) {
        answer(false);
        return;
    }
    auto queue = std::make_shared<base::OperationQueue>();
    // One check at a time, so that a change found early can cancel those still waiting before they
    // send anything.
    queue->setMaxConcurrentOperationCount(1);
    m_operationQueue = queue;
    auto statusMessages = CRSynchronizerRegistry::make("CRStatusMessagesSynchronizer");
    // The task is only borrowed for this call: its expiry is wired now, and
    // nothing later holds it.
    std::weak_ptr<base::OperationQueue> weakQueue = queue;
    // Holds the queue weakly: the handler stays with the task and must not keep a finished queue
    // alive.
    task.setExpirationHandler([weakQueue, answer] {
        if (auto q = weakQueue.lock()) q->cancelAllOperations();
        // The caller still hears an answer, so that it can end the system task.
        answer(false);
    });
    if (!m_tokenSource) {
        answer(false);
        return;
    }
    // The token may arrive on any thread; the checks start back on the main queue.
    base::WeakHandle<CRServerStatusManager20> handle(weak_from_this());
    m_tokenSource->acquireTokenWithCompletionHandler(
        [handle, queue, answer, statusMessages](std::optional<std::string> token, std::optional<base::Error> error) {
            // Each failure still answers false, since the caller waits for an answer in order to
            // end its task.
            if (handle.expired() || error || !token || token->empty()) {
                answer(false);
                return;
            }
            handle.post([queue, answer, statusMessages](CRServerStatusManager20& self) {
                self.checkChangesInBackground(queue, answer, statusMessages);
            });
        });
}

// Queues one change check per module with a synchroniser, followed by a finish operation that
// depends on them and answers false. If the first module has no changes and the second has, the
// checks still waiting are cancelled and the answer is true; a false arriving later is dropped by
// the latch in answer. No status is stored and no notification is posted here.
void CRServerStatusManager20::checkChangesInBackground(std::shared_ptr<base::OperationQueue> queue,
                                                       std::function<void(bool)> answer,
                                                       std::shared_ptr<CRSynchronizer> statusMessages) {
    std::weak_ptr<base::OperationQueue> weakQueue = queue;
    auto finish = base::BlockOperation::create([answer] {
        base::DispatchQueue::main().async([answer] { answer(false); });
    });
    m_finishOperation = finish;
    std::vector<std::shared_ptr<base::Operation>> operations;
    for (const auto& module : m_modules) {
        auto synchronizer = synchronizerForModule(*module);
        if (!synchronizer) continue;
        auto check = CRCheckChangesOperation::create(synchronizer);
        // The completion block is stored in the check itself, so a strong reference would make the
        // check keep itself alive.
        std::weak_ptr<CRCheckChangesOperation> weakCheck = check;
        check->setCompletionBlock([weakCheck, weakQueue, answer] {
            auto c = weakCheck.lock();
            if (!c || !c->hasChanges()) return;
            if (auto q = weakQueue.lock()) q->cancelAllOperations();
            answer(true);
        });
        finish->addDependency(check);
        operations.push_back(check);
    }
    if (statusMessages) {
        auto check = CRCheckChangesOperation::create(statusMessages);
        finish->addDependency(check);
        operations.push_back(check);
    }
    // The dependencies put the finish operation last, not its place in the list.
    operations.push_back(finish);
    queue->addOperations(operations, false);
}

} // namespace corvane
