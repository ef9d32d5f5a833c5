/*
 * Merges two sources of work, a queue of posted tasks and a map of timers ordered by fire time,
 * and runs them one item at a time on the owning thread. run(), runUntil() and runUntilIdle() all
 * drive runOne(); the first two sleep in waitForWork() when it finds nothing. Other threads change
 * the shared state under m_mutex and then notify the condition variable. One counter numbers both
 * posts and timers, so equal times resolve by creation order. Where both locks are needed, m_mutex
 * is taken before the timer's own mutex.
 */
#include "base/RunLoop.h"

#include <cmath>
#include <string>

#include "base/ClockJumpSubscription.h"
#include "base/ConcurrencyDiagnostics.h"
#include "base/DispatchThreadPool.h"
#include "base/Timer.h"
#include "base/TimerState.h"

namespace base {

namespace {

thread_local std::shared_ptr<RunLoop> t_loop;

// A runUntil() condition may be made true by another thread without a post;
// the waiting loop looks at it again this often (real time).
constexpr std::chrono::milliseconds kConditionPollInterval{20};

// Repeating timers fire at most this often.
constexpr Duration kMinimumRepeatInterval{0.0001};

// Holds the clock for the call: a test may replace it on another thread.
MonoTime monoNow() {
    return Clock::currentShared()->monotonicNow();
}

MonoTime::duration toMono(Duration d) {
    return std::chrono::duration_cast<MonoTime::duration>(d);
}

} // namespace

RunLoop::RunLoop() : m_owner(std::this_thread::get_id()) {}

RunLoop::~RunLoop() = default;

std::shared_ptr<RunLoop> RunLoop::makeLoop() {
    // The constructor is private, so std::make_shared could not reach it.
    return std::shared_ptr<RunLoop>(new RunLoop);
}

RunLoop& RunLoop::main() {
    // Never destroyed: threads and timers may still refer to it at exit.
    static std::shared_ptr<RunLoop>* loop = [] {
        auto* shared = new std::shared_ptr<RunLoop>(makeLoop());
        // Also bound as this thread's loop, so that current() and forCurrentThread() answer the
        // same object here as main().
        t_loop = *shared;
        return shared;
    }();
    return **loop;
}

namespace {
// Binds the main loop to the process's main thread before main() runs, so that
// a worker thread asking first cannot take it.
[[maybe_unused]] const bool kMainLoopBound = (RunLoop::main(), true);
} // namespace

RunLoop* RunLoop::current() {
    return t_loop.get();
}

RunLoop& RunLoop::forCurrentThread() {
    if (!t_loop)
        t_loop = makeLoop();
    return *t_loop;
}

bool RunLoop::isMainThread() {
    return main().isCurrent();
}

bool RunLoop::isCurrent() const {
    return m_owner == std::this_thread::get_id();
}

bool RunLoop::checkOwner(const char* what) const {
    if (isCurrent())
        return true;
    reportConcurrencyMisuse(std::string("RunLoop::") + what + " called on a thread that does not own the loop");
    return false;
}

void RunLoop::post(std::function<void()> task) {
    // An empty function would throw std::bad_function_call when the loop came to run it.
    if (!task)
        return;
    {
        std::lock_guard lock(m_mutex);
        // Stamp and number are taken under the lock, so numbers rise along the queue and its front
        // is the post to compare with the first timer.
        m_posts.push_back(Posted{std::move(task), monoNow(), m_nextSeq++});
    }
    m_cv.notify_all();
}

void RunLoop::wake() {
    {
        std::lock_guard lock(m_mutex);
        // A counter rather than a flag: each wait compares it with its own snapshot, so nobody has
        // to reset it and nested waits do not consume each other's wakeups.
        ++m_wakeups;
    }
    m_cv.notify_all();
}

void RunLoop::stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stopRequested = true;
    }
    m_cv.notify_all();
}

void RunLoop::run() {
    if (!checkOwner("run"))
        return;
    ++m_depth;
    for (;;) {
        {
            std::lock_guard lock(m_mutex);
            // The run() that sees the flag clears it, so one request ends one level. It is looked
            // at before each item, so tasks still queued stay there, and a stop() made before
            // run() ends that run() at once.
            if (m_stopRequested) {
                m_stopRequested = false;
                break;
            }
        }
        if (!runOne())
            waitForWork(std::nullopt, false);
    }
    --m_depth;
}

bool RunLoop::runUntil(std::function<bool()> condition, Duration timeout) {
    if (!condition)
        return false;
    if (!checkOwner("runUntil"))
        return condition();
    if (m_depth >= kMaxNestingDepth) {
        reportConcurrencyMisuse("RunLoop::runUntil nested deeper than " + std::to_string(kMaxNestingDepth) +
                                " levels; not running the loop");
        return condition();
    }
    // Fixed once at the start, so the time that tasks take counts towards the timeout.
    const MonoTime deadline = deadlineAfter(timeout);
    ++m_depth;
    while (!condition()) {
        // Checked before any work is taken: once the deadline is reached nothing more runs, even
        // if tasks are ready.
        if (monoNow() >= deadline)
            break;
        if (!runOne())
            waitForWork(deadline, true);
    }
    --m_depth;
    // Evaluated again even after the loop saw it hold, so the condition must bear repeated calls,
    // and a late change still counts after a timeout.
    return condition();
}

void RunLoop::runUntilIdle() {
    if (!checkOwner("runUntilIdle"))
        return;
    if (m_depth >= kMaxNestingDepth) {
        reportConcurrencyMisuse("RunLoop::runUntilIdle nested too deep; not running the loop");
        return;
    }
    ++m_depth;
    // Work that keeps queueing ready work keeps this loop going.
    while (runOne()) {
    }
    --m_depth;
}

int RunLoop::nestingDepth() const {
    return m_depth;
}

std::size_t RunLoop::pendingTaskCount() const {
    std::lock_guard lock(m_mutex);
    return m_posts.size();
}

std::size_t RunLoop::scheduledTimerCount() const {
    std::lock_guard lock(m_mutex);
    return m_timers.size();
}

bool RunLoop::runOne() {
    std::function<void()> task;
    std::shared_ptr<TimerState> timer;
    {
        std::lock_guard lock(m_mutex);
        const MonoTime now = monoNow();
        auto first = m_timers.begin();
        const bool timerDue = first != m_timers.end() && first->first.first <= now;
        const bool havePost = !m_posts.empty();
        // Keys compare by time, then by number. A due timer at 5 s with number 3 runs before a
        // post stamped 5 s with number 4, but after a post stamped 4 s.
        if (timerDue && (!havePost || first->first < TimerKey{m_posts.front().stamp, m_posts.front().seq})) {
            timer = std::move(first->second);
            m_timers.erase(first);
            std::lock_guard timerLock(timer->mutex);
            // An empty key means "not in m_timers": addTimer() may insert the timer again, and
            // removeTimer() has nothing to erase.
            timer->key.reset();
        } else if (havePost) {
            task = std::move(m_posts.front().task);
            m_posts.pop_front();
        } else {
            return false;
        }
    }
    // Runs after m_mutex is released, so the work may itself post, add or remove timers, or run
    // the loop again.
    if (timer)
        fireTimer(timer);
    else
        runGuarded(task, "a run loop");
    return true;
}

void RunLoop::waitForWork(std::optional<MonoTime> limit, bool pollCondition) {
    // The callback uses the mutex and condition variable; as the last member declared, the
    // subscription is destroyed before them.
    if (!m_jumpSubscription)
        m_jumpSubscription = std::make_unique<ClockJumpSubscription>([this] { wake(); });
    // A pool thread spinning its own loop waits like any other blocked worker.
    DispatchThreadPool::BlockingScope blocking;
    std::unique_lock lock(m_mutex);
    // Nothing is lost between runOne() and this lock: a post made meanwhile satisfies the
    // predicate at once, and a timer added meanwhile is found in m_timers below.
    const auto wakeups = m_wakeups;
    std::optional<MonoTime> deadline = limit;
    if (!m_timers.empty()) {
        const MonoTime next = m_timers.begin()->first.first;
        // The earlier of the two wins: with a limit at 10 s and a timer at 3 s the wait ends at 3
        // s. With neither, no deadline is set.
        if (!deadline || next < *deadline)
            deadline = next;
    }
    std::optional<std::chrono::nanoseconds> realTimeLimit;
    if (pollCondition)
        realTimeLimit = kConditionPollInterval;
    // The result is not needed, as the callers look for work again whatever ended the wait.
    clockWaitUntil(
        lock, m_cv, deadline, [&] { return !m_posts.empty() || m_stopRequested || m_wakeups != wakeups; },
        realTimeLimit);
}

void RunLoop::addTimer(const std::shared_ptr<TimerState>& timer, MonoTime fireAt) {
    {
        std::lock_guard lock(m_mutex);
        std::lock_guard timerLock(timer->mutex);
        // A timer is in the map at most once, and an invalidated one is not put back.
        if (!timer->valid || timer->key)
            return;
        // Each scheduling takes a new number, so keys are unique and the emplace cannot collide,
        // even for equal fire times.
        TimerKey key{fireAt, m_nextSeq++};
        timer->fireAt = fireAt;
        timer->key = key;
        m_timers.emplace(key, timer);
        // A loop waiting for a later deadline (or none) must look again.
        ++m_wakeups;
    }
    m_cv.notify_all();
}

void RunLoop::removeTimer(const std::shared_ptr<TimerState>& timer) {
    std::shared_ptr<TimerState> removed; // released outside the lock
    std::lock_guard lock(m_mutex);
    std::optional<TimerKey> key;
    {
        std::lock_guard timerLock(timer->mutex);
        key = std::exchange(timer->key, std::nullopt);
    }
    // No key: the timer was not scheduled, or runOne() has already taken it out to fire.
    if (!key)
        return;
    auto it = m_timers.find(*key);
    if (it != m_timers.end()) {
        removed = std::move(it->second);
        m_timers.erase(it);
    }
}

void RunLoop::postAfter(Duration delay, std::function<void()> task) {
    auto state = std::make_shared<TimerState>();
    state->task = std::move(task);
    // Weak, because the loop owns the state through m_timers and a strong reference would form a
    // cycle.
    state->loop = weak_from_this();
    addTimer(state, deadlineAfter(delay));
}

void RunLoop::fireTimer(const std::shared_ptr<TimerState>& timer) {
    Timer* handle = nullptr;
    {
        std::lock_guard lock(timer->mutex);
        // It may have been invalidated after runOne() took it out and dropped the locks.
        if (!timer->valid)
            return;
        timer->firing = true;
        timer->firingThread = std::this_thread::get_id();
        handle = timer->handle;
    }
    // Called without the timer's mutex, so the block may work on its own timer.
    if (handle)
        runGuarded([&] { timer->block(*handle); }, "a timer");
    else if (timer->task)
        runGuarded(timer->task, "a delayed call");

    // The closures are moved here and destroyed when the function returns, since their destructors
    // may run arbitrary code that must not meet the timer's held mutex.
    std::function<void(Timer&)> releasedBlock;
    std::function<void()> releasedTask;
    std::optional<MonoTime> next;
    {
        std::lock_guard lock(timer->mutex);
        timer->firing = false;
        timer->firingThread = {};
        // Read again after the call, because the block may have invalidated the timer.
        if (timer->valid && timer->repeats && timer->handle) {
            // Keep the rhythm; fire times missed while the clock jumped are skipped.
            const auto interval = toMono(std::max(timer->interval, kMinimumRepeatInterval));
            MonoTime at = timer->fireAt + interval;
            const MonoTime now = monoNow();
            if (at <= now) {
                // With an interval of 1 s, a fire time of 10 s and now at 13.5 s, three intervals
                // have passed and the next fire time is 10 + 4 = 14 s. The result is strictly
                // later than now, so a late timer fires once and not in a burst.
                const auto missed = (now - timer->fireAt) / interval;
                at = timer->fireAt + interval * (missed + 1);
            }
            next = at;
        } else {
            timer->valid = false;
            releasedBlock = std::move(timer->block);
            releasedTask = std::move(timer->task);
        }
    }
    timer->firingEnded.notify_all();
    // addTimer() checks validity once more, which covers an invalidation since the mutex was
    // released.
    if (next)
        addTimer(timer, *next);
}

} // namespace base
