/*
 * Counts work in flight and, when the count falls to zero, wakes the waiters and queues the
 * pending notifications. The count, the condition variable and the notifications sit in one State
 * behind a shared_ptr, which task closures and waits copy, so that they outlive the group object.
 * An enter() needs one matching leave(); async() makes both calls itself.
 */
#include "base/DispatchGroup.h"

#include <condition_variable>
#include <mutex>
#include <vector>

#include "base/ClockJumpSubscription.h"
#include "base/ConcurrencyDiagnostics.h"
#include "base/DispatchQueue.h"
#include "base/DispatchThreadPool.h"

namespace base {

struct DispatchGroup::State {
    std::mutex mutex;
    std::condition_variable cv;
    long count = 0;
    std::vector<std::pair<std::shared_ptr<DispatchQueue>, std::function<void()>>> notifications;

    void leave() {
        std::vector<std::pair<std::shared_ptr<DispatchQueue>, std::function<void()>>> ready;
        {
            std::lock_guard lock(mutex);
            if (count == 0) {
                reportConcurrencyMisuse("DispatchGroup::leave without a matching enter; ignored");
                return;
            }
            if (--count > 0)
                return;
            // Swapping under the lock hands each notification out once. They are queued after
            // unlocking, so async() never runs with the group's mutex held.
            ready.swap(notifications);
        }
        cv.notify_all();
        for (auto& [queue, task] : ready)
            queue->async(std::move(task));
    }
};

DispatchGroup::DispatchGroup() : m_state(std::make_shared<State>()) {}

DispatchGroup::~DispatchGroup() = default;

void DispatchGroup::enter() {
    std::lock_guard lock(m_state->mutex);
    ++m_state->count;
}

void DispatchGroup::leave() {
    m_state->leave();
}

void DispatchGroup::async(DispatchQueue& queue, std::function<void()> task) {
    // Entering before the task is queued keeps a notify() or wait() that follows from finding the
    // group empty too early.
    enter();
    queue.async([state = m_state, task = std::move(task)] {
        if (task)
            runGuarded(task, "a dispatch group task");
        state->leave();
    });
}

void DispatchGroup::notify(DispatchQueue& queue, std::function<void()> task) {
    if (!task)
        return;
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->count > 0) {
            // The stored shared_ptr keeps the queue alive until the group empties.
            m_state->notifications.emplace_back(queue.shared_from_this(), std::move(task));
            return;
        }
    }
    queue.async(std::move(task));
}

bool DispatchGroup::wait(std::optional<Duration> timeout) {
    if (!timeout)
        return waitImpl(std::nullopt);
    return waitImpl(deadlineAfter(*timeout));
}

bool DispatchGroup::waitUntil(MonoTime deadline) {
    return waitImpl(deadline);
}

bool DispatchGroup::waitImpl(std::optional<MonoTime> deadline) {
    auto state = m_state;
    {
        std::lock_guard lock(state->mutex);
        if (state->count == 0)
            return true;
    }
    DispatchThreadPool::BlockingScope blocking;
    std::optional<ClockJumpSubscription> jumps;
    if (deadline) {
        // Taking the mutex before notifying keeps the wake-up from falling between a waiter's
        // check and its sleep.
        jumps.emplace([state] {
            std::lock_guard lock(state->mutex);
            state->cv.notify_all();
        });
    }
    std::unique_lock lock(state->mutex);
    return clockWaitUntil(lock, state->cv, deadline, [&] { return state->count == 0; });
}

} // namespace base
