/*
 * Makes tasks, hands started ones to the session's engine and reports their ends on one serial
 * queue. makeTask registers a task, startTask counts it as running, and taskDidEnd strikes it off
 * after its completion event. Invalidation is a flag that takes effect once no started task is
 * left, so its event is queued behind their completions. m_mutex guards the task tables, the flags
 * and the weak delegate, and is released before events are posted.
 */
#include "net/URLSession.h"

#include <vector>

#include "net/CurlEngine.h"
#include "net/CurlTransfer.h"
#include "net/SerialWorker.h"

namespace net {

// Exactly one of m_delegateQueue and m_worker ends up set: a missing or concurrent queue gives
// null, and the session then makes its own worker. The initialisers depend on the declaration
// order in the class, because the queue is read from m_configuration and the worker depends on
// m_delegateQueue.
URLSession::URLSession(URLSessionConfiguration configuration, std::shared_ptr<URLSessionDelegate> delegate)
    : m_configuration(std::move(configuration)),
      m_delegate(delegate),
      m_hasDelegate(delegate != nullptr),
      // Events keep their order only on a serial queue.
      m_delegateQueue(m_configuration.delegateQueue &&
                              m_configuration.delegateQueue->kind() == base::DispatchQueue::Kind::Serial
                          ? m_configuration.delegateQueue
                          : nullptr),
      m_worker(m_delegateQueue ? nullptr : std::make_unique<SerialWorker>(m_configuration.delegateQueueLabel)),
      m_engine(CurlEngine::make(m_configuration.httpMaximumConnectionsPerHost)) {}

URLSession::~URLSession() { m_engine->stop(); }

std::shared_ptr<URLSession> URLSession::make(URLSessionConfiguration configuration,
                                             std::shared_ptr<URLSessionDelegate> delegate) {
    return std::shared_ptr<URLSession>(new URLSession(std::move(configuration), std::move(delegate)));
}

std::shared_ptr<URLSession> URLSession::shared() {
    // Never destroyed: its transfers complete on threads that the end of the
    // process does not wait for, and they may still ask for it then.
    static auto* session = new std::shared_ptr<URLSession>([] {
        auto config = URLSessionConfiguration::defaultSessionConfiguration();
        config.delegateQueueLabel = "net.shared";
        return make(config);
    }());
    return *session;
}

std::shared_ptr<URLSessionDelegate> URLSession::delegate() const {
    std::lock_guard lock(m_mutex);
    return m_delegate.lock();
}

void URLSession::postToDelegateQueue(std::function<void()> work) {
    if (m_worker)
        m_worker->post(std::move(work));
    else
        m_delegateQueue->async(std::move(work));
}

bool URLSession::isDelegateQueueCurrent() const {
    return m_worker ? m_worker->isCurrent() : m_delegateQueue->isCurrent();
}

bool URLSession::isInvalidated() const {
    std::lock_guard lock(m_mutex);
    return m_invalidating;
}

std::shared_ptr<URLSessionTask> URLSession::makeTask(URLSessionTaskKind kind, const URLRequest& request) {
    std::lock_guard lock(m_mutex);
    auto task = std::shared_ptr<URLSessionTask>(new URLSessionTask(shared_from_this(), m_nextIdentifier++, kind, request));
    // Set under the same lock as the table entry, so a task is either registered, where
    // invalidateAndCancel finds it, or marked, in which case resume ends it without a transfer.
    task->m_madeAfterInvalidation = m_invalidating;
    if (!m_invalidating) m_tasks.emplace(task->m_identifier, task);
    return task;
}

std::shared_ptr<URLSessionTask> URLSession::dataTaskWithRequest(const URLRequest& request,
                                                                DataTaskCompletionHandler completion) {
    auto task = makeTask(URLSessionTaskKind::Data, request);
    task->m_completionHandler = std::move(completion);
    return task;
}

std::shared_ptr<URLSessionTask> URLSession::downloadTaskWithRequest(const URLRequest& request) {
    return makeTask(URLSessionTaskKind::Download, request);
}

std::shared_ptr<URLSessionTask> URLSession::uploadTaskWithRequestFromData(const URLRequest& request, base::Data body,
                                                                          DataTaskCompletionHandler completion) {
    auto task = makeTask(URLSessionTaskKind::Upload, request);
    task->m_uploadData = std::move(body);
    task->m_completionHandler = std::move(completion);
    return task;
}

std::shared_ptr<URLSessionTask> URLSession::uploadTaskWithRequestFromFile(const URLRequest& request,
                                                                          const std::string& path,
                                                                          DataTaskCompletionHandler completion) {
    auto task = makeTask(URLSessionTaskKind::Upload, request);
    task->m_uploadFile = path;
    task->m_completionHandler = std::move(completion);
    return task;
}

void URLSession::startTask(const std::shared_ptr<URLSessionTask>& task) {
    {
        std::lock_guard lock(m_mutex);
        // Counted before the transfer exists, so an invalidation asked for from here on waits for
        // this task to end.
        m_runningTasks.insert(task->m_identifier);
    }
    auto transfer = std::make_shared<CurlTransfer>();
    transfer->task = task;
    transfer->session = shared_from_this();
    {
        std::lock_guard lock(task->m_mutex);
        task->m_transfer = transfer;
    }
    if (auto failure = transfer->prepare()) {
        // A transfer that cannot be prepared never reaches the engine and is completed here with
        // the error from prepare.
        transfer->complete(CURLE_OK, std::move(failure));
        return;
    }
    m_engine->add(transfer);
}

void URLSession::completeWithoutTransfer(const std::shared_ptr<URLSessionTask>& task, base::Error error) {
    {
        std::lock_guard lock(task->m_mutex);
        task->m_state = URLSessionTaskState::Completed;
        task->m_error = error;
    }
    auto self = shared_from_this();
    postToDelegateQueue([self, task, error] {
        if (task->m_completionHandler) {
            // The handler is moved out and the member cleared before the call, so it runs once and
            // its captures are released with this block, even if the task lives on.
            auto handler = std::move(task->m_completionHandler);
            task->m_completionHandler = nullptr;
            handler(std::nullopt, nullptr, error);
        }
        if (auto d = self->delegate()) d->URLSessionTaskDidCompleteWithError(*self, *task, error);
        // Comes last because it may post the invalidation event, which has to follow this
        // completion. A task that was never started is not in m_runningTasks, and erasing a
        // missing identifier does nothing.
        self->taskDidEnd(task->m_identifier);
    });
}

void URLSession::taskDidEnd(std::int64_t identifier) {
    std::unique_lock lock(m_mutex);
    m_tasks.erase(identifier);
    m_runningTasks.erase(identifier);
    checkInvalidated(lock);
}

// Expects the caller's lock to be held and releases it before posting, so the caller must touch
// nothing guarded afterwards. m_invalidated lets the event be posted only once.
void URLSession::checkInvalidated(std::unique_lock<std::mutex>& lock) {
    if (!m_invalidating || m_invalidated || m_cancellingAll || !m_runningTasks.empty()) return;
    m_invalidated = true;
    lock.unlock();
    // The delegate goes in the queued event itself, so that completions queued
    // before it still reach the delegate and the invalidation is always last.
    auto self = shared_from_this();
    postToDelegateQueue([self] {
        std::shared_ptr<URLSessionDelegate> delegate;
        {
            std::lock_guard guard(self->m_mutex);
            delegate = self->m_delegate.lock();
            self->m_delegate.reset(); // an invalid session keeps no delegate
        }
        if (delegate) delegate->URLSessionDidBecomeInvalidWithError(*self, std::nullopt);
    });
}

void URLSession::finishTasksAndInvalidate() {
    std::unique_lock lock(m_mutex);
    m_invalidating = true;
    checkInvalidated(lock);
}

void URLSession::invalidateAndCancel() {
    std::vector<std::shared_ptr<URLSessionTask>> tasks;
    {
        std::lock_guard lock(m_mutex);
        m_invalidating = true;
        // With three suspended tasks, the first cancel posts a completion whose taskDidEnd may run
        // before the second is cancelled. It would find no running task and, without this flag,
        // post the invalidation ahead of the other two completions.
        m_cancellingAll = true;
        for (auto& [id, weak] : m_tasks)
            if (auto t = weak.lock()) tasks.push_back(t);
    }
    for (auto& t : tasks) t->cancel();
    std::unique_lock lock(m_mutex);
    m_cancellingAll = false;
    // The tasks may all have ended while the flag was up, or there were none. No later taskDidEnd
    // would then repeat the check, so it is made here.
    checkInvalidated(lock);
}

} // namespace net
