#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "base/Data.h"
#include "net/URLRequest.h"
#include "net/URLSessionConfiguration.h"
#include "net/URLSessionDelegate.h"
#include "net/URLSessionTask.h"

namespace net {

class SerialWorker;
class CurlEngine;

// A set of transfers sharing one configuration and one serial delegate queue.
// Transfers run on a transfer thread of the session's own (libcurl multi); it
// holds its delegate weakly and delivers its events on its own queue.
class URLSession : public std::enable_shared_from_this<URLSession> {
public:
    static std::shared_ptr<URLSession> make(URLSessionConfiguration configuration,
                                            std::shared_ptr<URLSessionDelegate> delegate = nullptr);
    // The process-wide session without delegate, for tasks with completion handlers.
    static std::shared_ptr<URLSession> shared();
    // Removes the files that download tasks of an earlier process left in
    // `directory` (a download directory of the app's sessions) when that
    // process ended in the middle of them. Call it at start, before any
    // session of this process downloads there. Answers how many went.
    static int removeLeftDownloads(const std::string& directory);
    ~URLSession();

    const URLSessionConfiguration& configuration() const { return m_configuration; }

    std::shared_ptr<URLSessionTask> dataTaskWithRequest(const URLRequest& request,
                                                        DataTaskCompletionHandler completion = nullptr);
    std::shared_ptr<URLSessionTask> downloadTaskWithRequest(const URLRequest& request);
    std::shared_ptr<URLSessionTask> uploadTaskWithRequestFromData(const URLRequest& request, base::Data body,
                                                                  DataTaskCompletionHandler completion = nullptr);
    std::shared_ptr<URLSessionTask> uploadTaskWithRequestFromFile(const URLRequest& request,
                                                                  const std::string& path,
                                                                  DataTaskCompletionHandler completion = nullptr);

    // Lets running and waiting tasks end, then invalidates; no task can be made afterwards
    // (a task asked for then ends at once with a "cancelled" error).
    void finishTasksAndInvalidate();
    // Cancels every task, then invalidates.
    void invalidateAndCancel();
    bool isInvalidated() const;

    // Runs `work` on the delegate queue after the events posted so far.
    void postToDelegateQueue(std::function<void()> work);
    bool isDelegateQueueCurrent() const;

private:
    friend class URLSessionTask;
    friend struct CurlTransfer;
    friend class CurlEngine;

    URLSession(URLSessionConfiguration configuration, std::shared_ptr<URLSessionDelegate> delegate);
    std::shared_ptr<URLSessionTask> makeTask(URLSessionTaskKind kind, const URLRequest& request);
    void startTask(const std::shared_ptr<URLSessionTask>& task);
    // Ends a task that never reached the transfer thread (cancelled while suspended).
    void completeWithoutTransfer(const std::shared_ptr<URLSessionTask>& task, base::Error error);
    // Called on the delegate queue after a task's completion event.
    void taskDidEnd(std::int64_t identifier);
    void checkInvalidated(std::unique_lock<std::mutex>& lock);
    std::shared_ptr<URLSessionDelegate> delegate() const;

    const URLSessionConfiguration m_configuration;
    std::weak_ptr<URLSessionDelegate> m_delegate;
    bool m_hasDelegate;
    std::shared_ptr<base::DispatchQueue> m_delegateQueue; // the configuration's, when serial
    std::unique_ptr<SerialWorker> m_worker;               // otherwise
    std::shared_ptr<CurlEngine> m_engine;

    mutable std::mutex m_mutex;
    std::int64_t m_nextIdentifier = 1;
    std::map<std::int64_t, std::weak_ptr<URLSessionTask>> m_tasks; // made and not yet completed
    std::set<std::int64_t> m_runningTasks;                         // resumed and not yet completed
    bool m_invalidating = false;
    bool m_invalidated = false;
    bool m_cancellingAll = false; // invalidateAndCancel is still cancelling its tasks
};

} // namespace net
