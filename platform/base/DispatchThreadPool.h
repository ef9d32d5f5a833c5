#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace base {

// The threads under every dispatch queue: as many as the cores (at least 4).
// A worker that blocks in one of our waits (sync, semaphore, group, operation)
// marks itself blocked; when work is then waiting and no worker is free, an
// extra thread is started for it (up to kMaxThreads), and extra threads end
// once there is no work left. This keeps waits between pool tasks from
// starving the pool.
class DispatchThreadPool {
public:
    static constexpr std::size_t kMinThreads = 4;
    static constexpr std::size_t kMaxThreads = 128;

    static DispatchThreadPool& shared();

    void submit(std::function<void()> job);
    std::size_t baseThreadCount() const { return m_baseThreads; }

    // Marks the calling worker thread blocked for the scope's lifetime; does
    // nothing on threads outside the pool.
    class BlockingScope {
    public:
        BlockingScope();
        ~BlockingScope();
        BlockingScope(const BlockingScope&) = delete;
        BlockingScope& operator=(const BlockingScope&) = delete;

    private:
        bool m_active;
    };

private:
    DispatchThreadPool();
    void startThreadLocked();
    void workerLoop();
    void addExtraWorkerIfStarvedLocked();

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::function<void()>> m_jobs;
    std::size_t m_baseThreads;
    std::size_t m_threads = 0;
    std::size_t m_idle = 0;
    std::size_t m_blocked = 0;
};

} // namespace base
