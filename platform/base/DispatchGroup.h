#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "base/Clock.h"
#include "base/Date.h"

namespace base {

class DispatchQueue;

// Tracks a set of tasks. notify() runs a task once all entered work has left;
// wait() blocks until then. A group may be destroyed while its work still runs.
class DispatchGroup {
public:
    DispatchGroup();
    ~DispatchGroup();
    DispatchGroup(const DispatchGroup&) = delete;
    DispatchGroup& operator=(const DispatchGroup&) = delete;

    void enter();
    // A leave without a matching enter is reported and ignored.
    void leave();
    // Runs `task` on `queue` as part of the group.
    void async(DispatchQueue& queue, std::function<void()> task);
    // Queues `task` on `queue` once the group is empty (at once when it is).
    void notify(DispatchQueue& queue, std::function<void()> task);
    // Waits until the group is empty; false when `timeout` (current clock) passed first.
    bool wait(std::optional<Duration> timeout = std::nullopt);
    bool waitUntil(MonoTime deadline);

private:
    bool waitImpl(std::optional<MonoTime> deadline);
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace base
