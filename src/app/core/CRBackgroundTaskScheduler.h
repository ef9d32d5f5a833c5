#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/Date.h"
#include "base/Result.h"
#include "base/SequenceChecker.h"
#include "server/CRBackgroundTask.h"

namespace base {
class Timer;
}

namespace corvane {

// One run of a background refresh task, handed to its launch handler. The
// handler (or whoever it hands the task to) marks it completed exactly once;
// later marks are ignored. When the run takes longer than the scheduler
// allows, the task's expiration handler is called first.
class CRBackgroundRefreshTask : public CRBackgroundTask {
public:
    CRBackgroundRefreshTask(std::string identifier, std::function<void(bool success)> onCompleted);
    const std::string& identifier() const { return m_identifier; }
    // Any thread.
    void setTaskCompletedWithSuccess(bool success);
    bool isCompleted() const;

private:
    const std::string m_identifier;
    mutable std::mutex m_mutex;
    std::function<void(bool)> m_onCompleted;
    bool m_completed = false;
};

// The app's background work, as a long-running process does it: a refresh
// task is a one-shot timer on the main run loop that fires at the request's
// earliest begin (with the run loop's clock, so tests move time), and then
// runs the registered launch handler on a global queue. At most one request
// per identifier is pending; a new submission replaces it. Also counts the
// background tasks the app holds while network work finishes. Main thread
// only, except the tasks' completion.
class CRBackgroundTaskScheduler : public std::enable_shared_from_this<CRBackgroundTaskScheduler> {
public:
    using LaunchHandler = std::function<void(std::shared_ptr<CRBackgroundRefreshTask>)>;
    using BackgroundTaskIdentifier = std::uint64_t;
    static constexpr BackgroundTaskIdentifier kInvalidBackgroundTask = 0;
    // A run not completed by then is expired.
    static constexpr double kRefreshTaskTimeLimit = 30.0;

    struct AppRefreshTaskRequest {
        std::string identifier;
        // None: as soon as possible.
        std::optional<base::Date> earliestBeginDate;
    };

    static std::shared_ptr<CRBackgroundTaskScheduler> create();
    ~CRBackgroundTaskScheduler();

    // False when the identifier already has a handler (the first one stays).
    bool registerForTaskWithIdentifierUsingQueueLaunchHandler(const std::string& identifier, LaunchHandler handler);
    // Fails for an identifier without a launch handler.
    base::Result<void> submitTaskRequest(const AppRefreshTaskRequest& request);
    void cancelTaskRequestWithIdentifier(const std::string& identifier);
    void cancelAllTaskRequests();
    // The earliest begin of the pending request, if one is pending.
    std::optional<base::Date> pendingTaskRequestEarliestBeginDate(const std::string& identifier) const;
    // How many runs have been launched so far (diagnostics and tests).
    int launchedTaskCount() const { return m_launched; }

    // The background task the app holds while work finishes in the background;
    // `expirationHandler` runs if the app ends it never. Returns a valid identifier.
    BackgroundTaskIdentifier beginBackgroundTaskWithNameExpirationHandler(const std::string& name,
                                                                          std::function<void()> expirationHandler);
    // Ending an unknown or the invalid identifier does nothing.
    void endBackgroundTask(BackgroundTaskIdentifier identifier);
    std::size_t activeBackgroundTaskCount() const { return m_backgroundTasks.size(); }

private:
    CRBackgroundTaskScheduler() = default;
    void launch(const std::string& identifier);

    struct Pending {
        base::Date earliestBegin;
        std::unique_ptr<base::Timer> timer;
    };
    std::map<std::string, LaunchHandler> m_handlers;
    std::map<std::string, Pending> m_pending;
    std::map<BackgroundTaskIdentifier, std::pair<std::string, std::function<void()>>> m_backgroundTasks;
    BackgroundTaskIdentifier m_nextBackgroundTask = 1;
    int m_launched = 0;
    base::SequenceChecker m_sequence{"CRBackgroundTaskScheduler"};
};

} // namespace corvane
