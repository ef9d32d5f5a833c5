#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "base/Result.h"
#include "net/NetworkPath.h"
#include "net/NetworkSnapshot.h"

namespace base {
class DispatchQueue;
}

namespace net {

// Watches the network path: whether a usable default route exists, over
// which kind of interface, and whether it is expensive. Once started it calls
// its update handler on the queue given to start(): first with the path at
// that moment, then each time the path changes. A cancelled monitor stays
// cancelled; make a new one to watch again.
class PathMonitor {
public:
    using UpdateHandler = std::function<void(const NetworkPath&)>;

    // What the monitor learns the network from: a snapshot on demand, and a
    // signal whenever interfaces or routes may have changed.
    class Source {
    public:
        virtual ~Source() = default;
        // Safe from any thread.
        virtual base::Result<NetworkSnapshot> snapshot() = 0;
        // `changed` may be called on any thread until stop() returns.
        virtual base::Result<void> start(std::function<void()> changed) = 0;
        virtual void stop() = 0;
    };

    // Watches the kernel's interfaces and routes (rtnetlink).
    PathMonitor();
    explicit PathMonitor(std::unique_ptr<Source> source);
    ~PathMonitor();
    PathMonitor(const PathMonitor&) = delete;
    PathMonitor& operator=(const PathMonitor&) = delete;

    void setUpdateHandler(UpdateHandler handler);

    // Starts watching; updates arrive on `queue`, which should be serial so
    // that they arrive in order. Fails when the monitor was started or
    // cancelled before, or when the kernel cannot be watched.
    base::Result<void> start(base::DispatchQueue& queue);
    // Stops the updates. When called off the update queue it waits for an
    // update being delivered; no update is delivered after it returns.
    void cancel();

    bool isRunning() const;
    // The path of the last update while running; otherwise the path now.
    NetworkPath currentPath() const;
    // The interfaces, routes and addresses now, as the source reads them.
    base::Result<NetworkSnapshot> currentSnapshot() const;

private:
    struct Delivery;
    enum class State { Idle, Running, Cancelled };

    void sourceChanged();
    NetworkPath readPath() const;

    std::unique_ptr<Source> m_source;
    std::shared_ptr<Delivery> m_delivery;
    mutable std::mutex m_mutex; // guards m_state and m_current
    State m_state = State::Idle;
    NetworkPath m_current;
    std::mutex m_evaluateMutex; // keeps evaluations and their posting in order
    bool m_hasDelivered = false;
};

} // namespace net
