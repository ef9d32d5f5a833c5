/*
 * Runs tasks for three kinds of queue: main ones post to the main RunLoop, concurrent ones submit
 * each task to the shared pool, and serial ones pass a single turn from holder to holder.
 * m_running says that the turn is taken, and its holder must drain the queue, pass the turn on or
 * release it. async() starts a drain() on the pool when the turn was free, while sync() and
 * runHereIfIdle() can take it on the calling thread. Delayed tasks of non-main queues wait in a
 * DelayedDispatcher, which gives them to async() when due. Tasks run through runTask(), which
 * records the queue on a thread-local stack for isCurrent() and current().
 */
#include "base/DispatchQueue.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <map>
#include <thread>
#include <vector>

#include "base/ClockJumpSubscription.h"
#include "base/ConcurrencyDiagnostics.h"
#include "base/DispatchThreadPool.h"
#include "base/RunLoop.h"

namespace base {

namespace {

// The queues whose turn the calling thread holds, innermost last. A sync()
// runs its task on the caller's thread, so several can be held at once.
thread_local std::vector<const DispatchQueue*> t_queueStack;

// Keeps push and pop paired, also when the scope is left by an exception.
class CurrentQueueScope {
public:
    explicit CurrentQueueScope(const DispatchQueue* queue) { t_queueStack.push_back(queue); }
    ~CurrentQueueScope() { t_queueStack.pop_back(); }
    CurrentQueueScope(const CurrentQueueScope&) = delete;
    CurrentQueueScope& operator=(const CurrentQueueScope&) = delete;
};

bool isOnStack(const DispatchQueue* queue) {
    return std::find(t_queueStack.begin(), t_queueStack.end(), queue) != t_queueStack.end();
}

// Serial queues give up their pool thread after this many tasks in a row, so
// that a busy queue does not hold a thread others wait for.
constexpr int kDrainBatch = 64;

// Holds the after() calls of non-main queues until they are due, then queues
// them. Follows the current clock: a ManualClock advanced past a deadline
// queues the task on the advancing thread, before advance() returns.
class DelayedDispatcher {
public:
    static DelayedDispatcher& shared() {
        static DelayedDispatcher* dispatcher = new DelayedDispatcher; // its thread runs until exit
        return *dispatcher;
    }

    void add(MonoTime at, std::shared_ptr<DispatchQueue> queue, std::function<void()> task) {
        {
            std::lock_guard lock(m_mutex);
            // The sequence number breaks ties: two tasks due at the same moment keep the order in
            // which they were added, and neither replaces the other in the map.
            m_entries.emplace(Key{at, m_nextSeq++}, Entry{std::move(queue), std::move(task)});
            // The loop thread sleeps until this count changes, so a new entry makes it work out
            // its deadline again, even when the entry is due before the one it was waiting for.
            ++m_changes;
        }
        m_cv.notify_all();
    }

private:
    using Key = std::pair<MonoTime, std::uint64_t>;
    struct Entry {
        std::shared_ptr<DispatchQueue> queue;
        std::function<void()> task;
    };

    DelayedDispatcher() : m_jumps([this] { onJump(); }) {
        std::thread([this] { loop(); }).detach();
    }

    // Dispatches on the thread that reports the jump, then wakes the loop thread, whose deadline
    // was measured before the jump.
    void onJump() {
        dispatchDue();
        {
            std::lock_guard lock(m_mutex);
            ++m_changes;
        }
        m_cv.notify_all();
    }

    void dispatchDue() {
        // Whoever dispatches holds this until the tasks are queued, so that
        // after advance() returns every task it made due is on its queue.
        std::lock_guard dispatching(m_dispatchMutex);
        std::vector<Entry> due;
        {
            std::lock_guard lock(m_mutex);
            const MonoTime now = Clock::currentShared()->monotonicNow();
            while (!m_entries.empty() && m_entries.begin()->first.first <= now) {
                due.push_back(std::move(m_entries.begin()->second));
                m_entries.erase(m_entries.begin());
            }
        }
        // Queued without m_mutex, so add() is not held up meanwhile. The map order carries over:
        // the earliest deadline is queued first.
        for (auto& entry : due)
            entry.queue->async(std::move(entry.task));
    }

    void loop() {
        for (;;) {
            dispatchDue();
            std::unique_lock lock(m_mutex);
            // Read under the same lock as the deadline, so an add() or a jump after this point
            // differs from the saved count and ends the wait. With no entries there is no
            // deadline, and only such a change ends it.
            const auto changes = m_changes;
            std::optional<MonoTime> deadline;
            if (!m_entries.empty())
                deadline = m_entries.begin()->first.first;
            clockWaitUntil(lock, m_cv, deadline, [&] { return m_changes != changes; });
        }
    }

    std::mutex m_dispatchMutex; // taken before m_mutex
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::map<Key, Entry> m_entries;
    std::uint64_t m_nextSeq = 0;
    std::uint64_t m_changes = 0;
    // Declared last, so the mutexes and the map are already built when the subscription is made
    // and its callback can use them.
    ClockJumpSubscription m_jumps;
};

} // namespace

// Shared by a blocked sync() call and its place in m_items; drain() sets `turn` to pass the serial
// turn to that caller.
struct DispatchQueue::SyncWaiter {
    std::mutex mutex;
    std::condition_variable cv;
    bool turn = false;
};

DispatchQueue::DispatchQueue(Kind kind, std::string label) : m_kind(kind), m_label(std::move(label)) {}

DispatchQueue::~DispatchQueue() = default;

std::shared_ptr<DispatchQueue> DispatchQueue::make(Kind kind, std::string label) {
    return std::shared_ptr<DispatchQueue>(new DispatchQueue(kind, std::move(label)));
}

DispatchQueue& DispatchQueue::main() {
    // The pointer is never deleted, so the queue stays usable while other statics are destroyed at
    // exit.
    static auto* queue = new std::shared_ptr<DispatchQueue>(make(Kind::Main, "main"));
    return **queue;
}

DispatchQueue& DispatchQueue::global(Priority priority) {
    static auto* queues = new std::array<std::shared_ptr<DispatchQueue>, 4>{
        make(Kind::Concurrent, "global.high"),
        make(Kind::Concurrent, "global.default"),
        make(Kind::Concurrent, "global.low"),
        make(Kind::Concurrent, "global.background"),
    };
    // Indexed by the enum's value, so the array must keep the order of Priority: High is 0,
    // Background is 3.
    return *(*queues)[static_cast<std::size_t>(priority)];
}

std::shared_ptr<DispatchQueue> DispatchQueue::makeSerial(std::string label) {
    return make(Kind::Serial, std::move(label));
}

std::shared_ptr<DispatchQueue> DispatchQueue::makeConcurrent(std::string label) {
    return make(Kind::Concurrent, std::move(label));
}

bool DispatchQueue::isCurrent() const {
    if (m_kind == Kind::Main)
        return RunLoop::isMainThread();
    return isOnStack(this);
}

DispatchQueue* DispatchQueue::current() {
    // The innermost queue wins: inside a sync() from the main thread onto a serial queue, this
    // gives the serial queue and not main.
    if (!t_queueStack.empty())
        return const_cast<DispatchQueue*>(t_queueStack.back());
    if (RunLoop::isMainThread())
        return &main();
    return nullptr;
}

void DispatchQueue::runTask(const std::function<void()>& task) {
    CurrentQueueScope scope(this);
    runGuarded(task, m_label.c_str());
}

void DispatchQueue::async(std::function<void()> task) {
    if (!task)
        return;
    auto self = shared_from_this();
    switch (m_kind) {
    case Kind::Main:
        RunLoop::main().post([self, task = std::move(task)] { self->runTask(task); });
        return;
    case Kind::Concurrent:
        DispatchThreadPool::shared().submit([self, task = std::move(task)] { self->runTask(task); });
        return;
    case Kind::Serial: {
        bool startTurn = false;
        {
            std::lock_guard lock(m_mutex);
            m_items.push_back(Item{std::move(task), nullptr});
            // exchange() returns the old value. If it was false, this call takes the turn and must
            // start a drain; if true, the present holder will reach the new item, and a second
            // drain would break the one-at-a-time rule.
            startTurn = !std::exchange(m_running, true);
        }
        if (startTurn)
            DispatchThreadPool::shared().submit([self] { self->drain(); });
        return;
    }
    }
}

// Must be entered with the turn held. It ends by clearing m_running on an empty queue, by moving
// to a new pool job after a full batch, or by passing the turn to a sync() caller. In the last two
// cases m_running stays true, so async() starts no second drain.
void DispatchQueue::drain() {
    for (int done = 0;; ++done) {
        Item item;
        {
            std::lock_guard lock(m_mutex);
            if (m_items.empty()) {
                // Cleared under the lock that saw the queue empty: an async() coming later finds
                // false and starts a new turn, so no item is left behind.
                m_running = false;
                return;
            }
            if (done == kDrainBatch) {
                // Keep the turn, continue on a fresh pool job.
                DispatchThreadPool::shared().submit([self = shared_from_this()] { self->drain(); });
                return;
            }
            item = std::move(m_items.front());
            m_items.pop_front();
        }
        if (item.waiter) {
            // A sync() caller takes the turn on its own thread and releases it.
            {
                std::lock_guard lock(item.waiter->mutex);
                item.waiter->turn = true;
            }
            item.waiter->cv.notify_all();
            return;
        }
        runTask(item.task);
    }
}

// Returns false without running anything on main and concurrent queues, for an empty task, or when
// the turn is taken.
bool DispatchQueue::runHereIfIdle(const std::function<void()>& task) {
    if (m_kind != Kind::Serial || !task)
        return false;
    auto self = shared_from_this(); // the task may drop the last other reference
    {
        std::lock_guard lock(m_mutex);
        if (m_running || !m_items.empty())
            return false;
        m_running = true;
    }
    runTask(task);
    drain(); // what the task queued, then the turn goes
    return true;
}

// Ends the turn that a sync() caller held. Waiting items go to a pool job, so the caller returns
// without running them; m_running stays true for that job.
void DispatchQueue::releaseSerialTurn() {
    {
        std::lock_guard lock(m_mutex);
        if (m_items.empty()) {
            m_running = false;
            return;
        }
    }
    DispatchThreadPool::shared().submit([self = shared_from_this()] { self->drain(); });
}

void DispatchQueue::sync(std::function<void()> task) {
    if (!task)
        return;
    if (m_kind == Kind::Main) {
        if (RunLoop::isMainThread()) {
            reportConcurrencyMisuse("sync onto the main queue from the main thread; running the task at once");
            runTask(task);
            return;
        }
        struct Done {
            std::mutex mutex;
            std::condition_variable cv;
            bool done = false;
        };
        auto done = std::make_shared<Done>();
        // The task can be captured by reference because the caller blocks until it has run. Done
        // is shared instead, since the caller may return before notify_all() is reached.
        RunLoop::main().post([self = shared_from_this(), &task, done] {
            self->runTask(task);
            {
                std::lock_guard lock(done->mutex);
                done->done = true;
            }
            done->cv.notify_all();
        });
        DispatchThreadPool::BlockingScope blocking;
        std::unique_lock lock(done->mutex);
        done->cv.wait(lock, [&] { return done->done; });
        return;
    }
    if (m_kind == Kind::Concurrent) {
        runTask(task);
        return;
    }
    // Looks at the whole stack, not just its top: if a task of A syncs onto B and that task syncs
    // onto A, A's turn is still held further down.
    if (isOnStack(this)) {
        reportConcurrencyMisuse("sync onto serial queue \"" + m_label +
                                "\" from its own task would wait for ever; running the task at once");
        runTask(task);
        return;
    }
    std::shared_ptr<SyncWaiter> waiter;
    {
        std::lock_guard lock(m_mutex);
        if (!m_running && m_items.empty()) {
            m_running = true;
        } else {
            // The turn is taken or others are ahead, so a place in the FIFO is kept by an item
            // that has a waiter and no task.
            waiter = std::make_shared<SyncWaiter>();
            m_items.push_back(Item{nullptr, waiter});
        }
    }
    if (waiter) {
        DispatchThreadPool::BlockingScope blocking;
        std::unique_lock lock(waiter->mutex);
        waiter->cv.wait(lock, [&] { return waiter->turn; });
    }
    // The turn is held here on both paths, taken directly or received from drain().
    runTask(task);
    releaseSerialTurn();
}

void DispatchQueue::after(Duration delay, std::function<void()> task) {
    if (!task)
        return;
    if (m_kind == Kind::Main) {
        RunLoop::main().postAfter(delay, [self = shared_from_this(), task = std::move(task)] { self->runTask(task); });
        return;
    }
    // The deadline is fixed now, and the entry's shared_ptr keeps the queue alive until the task
    // is due.
    DelayedDispatcher::shared().add(deadlineAfter(delay), shared_from_this(), std::move(task));
}

} // namespace base
