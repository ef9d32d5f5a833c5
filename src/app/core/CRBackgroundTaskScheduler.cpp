/*
 * Runs named refresh tasks from one-shot timers and hands each run to the handler registered under
 * its identifier. The handler has to be registered before a request is accepted. The request then
 * waits in m_pending until its timer leads to launch, which removes the entry and starts the
 * handler on a global queue. Completion comes back through the run's task object, which has its
 * own mutex because the handler works off the main thread. A separate table holds the background
 * tasks callers have begun until they end them.
 */
#include "app/core/CRBackgroundTaskScheduler.h"

#include <algorithm>
#include <chrono>

#include "base/DispatchQueue.h"
#include "base/Timer.h"
#include "base/WeakHandle.h"
#include "log/Log.h"

namespace corvane {

CRBackgroundRefreshTask::CRBackgroundRefreshTask(std::string identifier, std::function<void(bool)> onCompleted)
    : m_identifier(std::move(identifier)), m_onCompleted(std::move(onCompleted)) {}

// The first call takes the callback under the lock; a later or competing one, such as the time
// limit striking as the handler finishes, finds m_completed set and returns.
void CRBackgroundRefreshTask::setTaskCompletedWithSuccess(bool success) {
    std::function<void(bool)> done;
    {
        std::lock_guard lock(m_mutex);
        if (m_completed) return;
        m_completed = true;
        done = std::move(m_onCompleted);
    }
    // The expiration handler of a check usually holds the completion that
    // holds this task: kept, the two would keep each other for good.
    clearExpirationHandler();
    // Called with the lock released, so a callback that asks isCompleted does not deadlock on the
    // mutex.
    if (done) done(success);
}

bool CRBackgroundRefreshTask::isCompleted() const {
    std::lock_guard lock(m_mutex);
    return m_completed;
}

std::shared_ptr<CRBackgroundTaskScheduler> CRBackgroundTaskScheduler::create() {
    // The constructor is private, so make_shared cannot reach it; shared ownership is needed for
    // weak_from_this in submitTaskRequest.
    return std::shared_ptr<CRBackgroundTaskScheduler>(new CRBackgroundTaskScheduler());
}

CRBackgroundTaskScheduler::~CRBackgroundTaskScheduler() = default;

bool CRBackgroundTaskScheduler::registerForTaskWithIdentifierUsingQueueLaunchHandler(const std::string& identifier,
                                                                                     LaunchHandler handler) {
    m_sequence.check();
    // Refusing an empty handler here lets launch call the stored one without a check.
    if (identifier.empty() || !handler || m_handlers.count(identifier)) return false;
    m_handlers.emplace(identifier, std::move(handler));
    return true;
}

base::Result<void> CRBackgroundTaskScheduler::submitTaskRequest(const AppRefreshTaskRequest& request) {
    m_sequence.check();
    if (!m_handlers.count(request.identifier))
        return base::Error("CRBackgroundTaskScheduler", 3,
                           "No launch handler is registered for the task \"" + request.identifier + "\"");
    base::Date begin = request.earliestBeginDate.value_or(base::Date::now());
    // A begin 5 seconds ago gives max(0, -5) = 0 and fires at once; one 90 seconds ahead waits
    // about 90.
    double delay = std::max(0.0, begin.timeIntervalSince(base::Date::now()));
    base::WeakHandle<CRBackgroundTaskScheduler> handle(weak_from_this());
    std::string identifier = request.identifier;
    Pending pending{begin, nullptr};
    pending.timer = base::performAfter(base::Duration(delay), [handle, identifier] {
        handle.post([identifier](CRBackgroundTaskScheduler& self) { self.launch(identifier); });
    });
    // Replaces (and so cancels) a pending request with the same identifier.
    m_pending[identifier] = std::move(pending);
    return {};
}

void CRBackgroundTaskScheduler::cancelTaskRequestWithIdentifier(const std::string& identifier) {
    m_sequence.check();
    m_pending.erase(identifier);
}

void CRBackgroundTaskScheduler::cancelAllTaskRequests() {
    m_sequence.check();
    m_pending.clear();
}

std::optional<base::Date> CRBackgroundTaskScheduler::pendingTaskRequestEarliestBeginDate(
    const std::string& identifier) const {
    auto it = m_pending.find(identifier);
    if (it == m_pending.end()) return std::nullopt;
    return it->second.earliestBegin;
}

void CRBackgroundTaskScheduler::launch(const std::string& identifier) {
    m_sequence.check();
    auto pending = m_pending.find(identifier);
    // No entry means the request was cancelled in the meantime, so nothing is launched.
    if (pending == m_pending.end()) return;
    // The timer is running this very call: it goes once the call returns.
    auto timer = std::shared_ptr<base::Timer>(std::move(pending->second.timer));
    m_pending.erase(pending);
    base::DispatchQueue::main().async([timer] {});
    auto handler = m_handlers.find(identifier);
    if (handler == m_handlers.end()) return;
    ++m_launched;
    LOG_INFO("CRBackgroundTaskScheduler: launching %@", identifier);
    auto task = std::make_shared<CRBackgroundRefreshTask>(identifier, [identifier](bool success) {
        LOG_INFO("CRBackgroundTaskScheduler: %@ completed (%@)", identifier,
                 std::string(success ? "success" : "failure"));
    });
    // A run that never completes is expired after the time limit; the
    // expiry handler must complete it.
    std::weak_ptr<CRBackgroundRefreshTask> weakTask = task;
    // Held weakly, so a finished task is not kept alive until the limit.
    base::DispatchQueue::main().after(base::Duration(kRefreshTaskTimeLimit), [weakTask] {
        auto running = weakTask.lock();
        if (!running || running->isCompleted()) return;
        LOG_INFO("CRBackgroundTaskScheduler: %@ ran out of time", running->identifier());
        running->expire();
        // Ignored if the expiration handler already completed the task; otherwise the run ends as
        // a failure.
        running->setTaskCompletedWithSuccess(false);
    });
    // Copied so that the global queue never touches m_handlers, which belongs to the main thread.
    LaunchHandler run = handler->second;
    base::DispatchQueue::global().async([run, task] { run(task); });
}

CRBackgroundTaskScheduler::BackgroundTaskIdentifier
CRBackgroundTaskScheduler::beginBackgroundTaskWithNameExpirationHandler(const std::string& name,
                                                                        std::function<void()> expirationHandler) {
    m_sequence.check();
    // Numbers start at 1, keeping 0 free for kInvalidBackgroundTask.
    BackgroundTaskIdentifier identifier = m_nextBackgroundTask++;
    m_backgroundTasks.emplace(identifier, std::make_pair(name, std::move(expirationHandler)));
    return identifier;
}

void CRBackgroundTaskScheduler::endBackgroundTask(BackgroundTaskIdentifier identifier) {
    m_sequence.check();
    if (identifier == kInvalidBackgroundTask) return;
    m_backgroundTasks.erase(identifier);
}

} // namespace corvane
