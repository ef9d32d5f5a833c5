/*
 * Lets a test play the kernel's part for the path monitor. The source and the test share one
 * Shared block: the monitor reads its snapshot and registers a callback there, while the test
 * replaces the snapshot and fires the callback with setSnapshot(). The block's mutex guards it,
 * since both sides may use it from different threads. Two helpers build the usual snapshots, with
 * and without a default route.
 */
#pragma once

#include <functional>
#include <mutex>
#include <utility>

#include "net/PathMonitor.h"

namespace nettest {

// A path source whose snapshot a test sets; change() signals the monitor as
// the kernel listener would.
class FakePathSource final : public net::PathMonitor::Source {
public:
    struct Shared {
        std::mutex mutex;
        base::Result<net::NetworkSnapshot> snapshot = net::NetworkSnapshot{};
        std::function<void()> changed;
        int starts = 0;
        int stops = 0;
        bool failStart = false;
    };

    explicit FakePathSource(std::shared_ptr<Shared> shared) : m_shared(std::move(shared)) {}

    base::Result<net::NetworkSnapshot> snapshot() override {
        std::lock_guard lock(m_shared->mutex);
        return m_shared->snapshot;
    }
    base::Result<void> start(std::function<void()> changed) override {
        std::lock_guard lock(m_shared->mutex);
        // A refused start is not counted and leaves no callback behind.
        if (m_shared->failStart) return base::Error("test", 1, "cannot listen");
        ++m_shared->starts;
        m_shared->changed = std::move(changed);
        return {};
    }
    void stop() override {
        std::lock_guard lock(m_shared->mutex);
        ++m_shared->stops;
        // From here on setSnapshot() still stores a snapshot but signals nobody.
        m_shared->changed = nullptr;
    }

private:
    std::shared_ptr<Shared> m_shared;
};

// Sets the snapshot and signals a change, as a route or link event would.
inline void setSnapshot(FakePathSource::Shared& shared, base::Result<net::NetworkSnapshot> snapshot) {
    std::function<void()> changed;
    {
        std::lock_guard lock(shared.mutex);
        shared.snapshot = std::move(snapshot);
        // Copied under the lock but called after it is released: the callback may ask for
        // snapshot(), which takes the same non-recursive mutex and would deadlock.
        changed = shared.changed;
    }
    if (changed) changed();
}

inline net::NetworkSnapshot snapshotWithDefaultRoute(const std::string& interfaceName, bool running = true) {
    net::NetworkSnapshot snapshot;
    snapshot.interfaces = {{"lo", true, true, true, ""}, {interfaceName, true, running, false, ""}};
    snapshot.defaultRoutes = {{interfaceName, 100, false}};
    return snapshot;
}

// wlan0 is there and running, yet without a default route.
inline net::NetworkSnapshot snapshotWithoutRoute() {
    net::NetworkSnapshot snapshot;
    snapshot.interfaces = {{"lo", true, true, true, ""}, {"wlan0", true, true, false, ""}};
    return snapshot;
}

} // namespace nettest
