#pragma once

#include <functional>
#include <mutex>

namespace corvane {

// A stretch of background time granted by the system for one server check.
// The system calls `expire` when the time is up; the task's owner completes
// the system task itself.
class CRBackgroundTask {
public:
    void setExpirationHandler(std::function<void()> handler) {
        std::lock_guard lock(m_mutex);
        m_expirationHandler = std::move(handler);
    }
    void expire() {
        std::function<void()> handler;
        {
            std::lock_guard lock(m_mutex);
            handler = std::move(m_expirationHandler);
            m_expirationHandler = nullptr;
        }
        if (handler) handler();
    }
    // A finished task can no longer expire: its handler, and what it holds
    // (often the task's own completion), goes, outside the lock.
    void clearExpirationHandler() {
        std::function<void()> handler;
        {
            std::lock_guard lock(m_mutex);
            handler = std::move(m_expirationHandler);
            m_expirationHandler = nullptr;
        }
    }

private:
    std::mutex m_mutex;
    std::function<void()> m_expirationHandler;
};

} // namespace corvane
