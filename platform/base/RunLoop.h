#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "base/Clock.h"
#include "base/Date.h"

namespace base {

class ClockJumpSubscription;
class Timer;
struct TimerState;

// A loop that runs posted tasks and due timers, one at a time, on the thread
// that owns it. Posted tasks run in the order they were posted (tasks from one
// thread keep their order); a timer that is due runs before tasks posted after
// its fire time, so equal deadlines run in the order they were made.
//
// The loop may be run again from inside one of its tasks (runUntil), for
// callers that wait for an answer without returning to the loop; nesting is
// bounded by kMaxNestingDepth.
//
// Time is read from Clock::current(), so a ManualClock moves it in tests:
// advance(5s) followed by runUntilIdle() fires what became due.
class RunLoop : public std::enable_shared_from_this<RunLoop> {
public:
    static constexpr int kMaxNestingDepth = 32;

    // The loop of the main thread: the process's main thread (bound before
    // main() starts), or the first thread that asks for it.
    static RunLoop& main();
    // The loop of the calling thread, or nullptr when it has none.
    static RunLoop* current();
    // The loop of the calling thread, made on first use; it belongs to the
    // thread and is released when the thread ends (holders of a shared_ptr
    // keep the object, but nothing runs its tasks any more).
    static RunLoop& forCurrentThread();
    static bool isMainThread();

    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;
    ~RunLoop();

    // True on the thread that owns this loop.
    bool isCurrent() const;

    // Queues a task; thread-safe. Tasks run on the owning thread, FIFO.
    void post(std::function<void()> task);

    // Runs tasks and timers until stop(); waits when there is nothing to do.
    // Only the owning thread may run the loop.
    void run();
    // Ends the innermost run(); thread-safe.
    void stop();

    // Runs tasks and timers until `condition` holds or `timeout` (of the
    // current clock) has passed. May be called from inside a task. Answers
    // condition() at the end. Beyond kMaxNestingDepth it runs nothing.
    // The condition is checked after every task and timer, and every few
    // milliseconds while the loop waits (so another thread may set it directly).
    bool runUntil(std::function<bool()> condition, Duration timeout);

    // Runs every task that is ready and every timer that is due, including
    // what they queue, and returns when nothing is left to do now.
    void runUntilIdle();

    // How many run(), runUntil() or runUntilIdle() are active on this loop.
    int nestingDepth() const;
    // Posted tasks waiting and timers scheduled (tests and diagnostics).
    std::size_t pendingTaskCount() const;
    std::size_t scheduledTimerCount() const;

private:
    friend class Timer;
    friend class DispatchQueue;
    using TimerKey = std::pair<MonoTime, std::uint64_t>;

    RunLoop();
    static std::shared_ptr<RunLoop> makeLoop();

    // Runs `task` once after `delay`, with no handle (the main queue's after()).
    void postAfter(Duration delay, std::function<void()> task);
    void addTimer(const std::shared_ptr<TimerState>& timer, MonoTime fireAt);
    void removeTimer(const std::shared_ptr<TimerState>& timer);
    // Runs one ready task or due timer; false when there was none.
    bool runOne();
    void fireTimer(const std::shared_ptr<TimerState>& timer);
    // Waits until work may be ready, `limit` has passed, or something woke the
    // loop; with `pollCondition`, also after a short real-time interval.
    void waitForWork(std::optional<MonoTime> limit, bool pollCondition);
    bool checkOwner(const char* what) const;
    void wake();

    struct Posted {
        std::function<void()> task;
        MonoTime stamp;
        std::uint64_t seq;
    };

    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<Posted> m_posts;
    std::map<TimerKey, std::shared_ptr<TimerState>> m_timers;
    std::uint64_t m_nextSeq = 0;
    std::uint64_t m_wakeups = 0;
    bool m_stopRequested = false;
    std::atomic<int> m_depth{0};
    std::thread::id m_owner;
    std::unique_ptr<ClockJumpSubscription> m_jumpSubscription; // made by the owner on its first wait
};

} // namespace base
