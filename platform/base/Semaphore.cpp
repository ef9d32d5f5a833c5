#include "base/Semaphore.h"

#include "base/ClockJumpSubscription.h"
#include "base/DispatchThreadPool.h"

namespace base {

void Semaphore::signal() {
    // Notified under the lock: a waiter may take the unit and destroy the
    // semaphore as soon as the lock is free, so nothing may touch it after.
    std::lock_guard lock(m_mutex);
    ++m_value;
    m_cv.notify_one();
}

bool Semaphore::wait(std::optional<Duration> timeout) {
    if (!timeout)
        return waitImpl(std::nullopt);
    return waitImpl(deadlineAfter(*timeout));
}

bool Semaphore::waitUntil(MonoTime deadline) {
    return waitImpl(deadline);
}

bool Semaphore::waitImpl(std::optional<MonoTime> deadline) {
    {
        std::lock_guard lock(m_mutex);
        if (m_value > 0) {
            --m_value;
            return true;
        }
    }
    DispatchThreadPool::BlockingScope blocking;
    std::optional<ClockJumpSubscription> jumps;
    if (deadline) {
        jumps.emplace([this] {
            std::lock_guard lock(m_mutex);
            m_cv.notify_all();
        });
    }
    std::unique_lock lock(m_mutex);
    if (!clockWaitUntil(lock, m_cv, deadline, [this] { return m_value > 0; }))
        return false;
    --m_value;
    return true;
}

} // namespace base
