#include "base/DispatchThreadPool.h"

#include <algorithm>
#include <thread>

#include "base/ConcurrencyDiagnostics.h"

namespace base {

namespace {
thread_local bool t_isPoolWorker = false;
}

DispatchThreadPool& DispatchThreadPool::shared() {
    // Never destroyed: its threads run until the process ends.
    static DispatchThreadPool* pool = new DispatchThreadPool;
    return *pool;
}

DispatchThreadPool::DispatchThreadPool()
    : m_baseThreads(std::max<std::size_t>(kMinThreads, std::thread::hardware_concurrency())) {
    std::lock_guard lock(m_mutex);
    for (std::size_t i = 0; i < m_baseThreads; ++i)
        startThreadLocked();
}

void DispatchThreadPool::startThreadLocked() {
    ++m_threads;
    std::thread([this] { workerLoop(); }).detach();
}

void DispatchThreadPool::submit(std::function<void()> job) {
    std::lock_guard lock(m_mutex);
    m_jobs.push_back(std::move(job));
    if (m_idle > 0)
        m_cv.notify_one();
    else
        addExtraWorkerIfStarvedLocked();
}

void DispatchThreadPool::addExtraWorkerIfStarvedLocked() {
    // Every worker that is not blocked is busy with a job and work waits:
    // only blocked workers hold the pool, so add one.
    if (m_jobs.empty() || m_idle > 0 || m_threads >= kMaxThreads)
        return;
    if (m_threads - m_blocked < m_baseThreads)
        startThreadLocked();
}

void DispatchThreadPool::workerLoop() {
    t_isPoolWorker = true;
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_jobs.empty()) {
            // Extra threads leave once the pool is back at its size.
            if (m_threads > m_baseThreads) {
                --m_threads;
                return;
            }
            ++m_idle;
            m_cv.wait(lock, [this] { return !m_jobs.empty(); });
            --m_idle;
            continue;
        }
        auto job = std::move(m_jobs.front());
        m_jobs.pop_front();
        lock.unlock();
        runGuarded(job, "the dispatch thread pool");
        job = nullptr; // release captures outside the lock
        lock.lock();
    }
}

DispatchThreadPool::BlockingScope::BlockingScope() : m_active(t_isPoolWorker) {
    if (!m_active)
        return;
    auto& pool = shared();
    std::lock_guard lock(pool.m_mutex);
    ++pool.m_blocked;
    pool.addExtraWorkerIfStarvedLocked();
}

DispatchThreadPool::BlockingScope::~BlockingScope() {
    if (!m_active)
        return;
    auto& pool = shared();
    std::lock_guard lock(pool.m_mutex);
    --pool.m_blocked;
}

} // namespace base
