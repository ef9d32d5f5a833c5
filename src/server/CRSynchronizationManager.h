#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "base/ObserverList.h"
#include "base/ObserverToken.h"

namespace corvane {

// The part of the synchronisation manager that the server connection uses:
// the observable state of the running or last synchronisation
// (0 idle, 1 waiting, 2 running, 4 cancelled, 5 finished, 6 failed).
// Observers hear every change with the old and the new value, on the thread
// that changed it. The app makes one and hands it to every service that
// follows the state.
class CRSynchronizationManager {
public:
    enum SyncState : std::int64_t { Idle = 0, Waiting = 1, Running = 2, Cancelled = 4, Finished = 5, Failed = 6 };
    using SyncStateObserver = std::function<void(std::int64_t oldValue, std::int64_t newValue)>;

    virtual ~CRSynchronizationManager() = default;

    std::int64_t syncState() const {
        std::lock_guard lock(m_mutex);
        return m_syncState;
    }
    void setSyncState(std::int64_t state) {
        std::int64_t old;
        {
            std::lock_guard lock(m_mutex);
            old = m_syncState;
            m_syncState = state;
        }
        m_observers.notify(old, state);
    }
    base::ObserverToken observeSyncState(SyncStateObserver observer) { return m_observers.add(std::move(observer)); }

private:
    mutable std::mutex m_mutex;
    std::int64_t m_syncState = Idle;
    base::ObserverList<std::int64_t, std::int64_t> m_observers;
};

} // namespace corvane
