#pragma once

#include <functional>
#include <memory>

#include "base/Date.h"
#include "base/RunLoop.h"

namespace base {

// A timer on a run loop, held as an owned handle: destroying the handle
// invalidates the timer, so a timer never outlives its owner. Reassigning the
// owner's handle cancels the previous timer (the debounce pattern):
//
//     m_refresh = base::performAfter(0.5s, [this] { refresh(); });
//
// The block runs on the loop's thread. A one-shot timer becomes invalid once
// it has fired. A repeating timer that missed several fire times (the clock
// jumped) fires once and keeps its rhythm.
class Timer {
public:
    static std::unique_ptr<Timer> schedule(Duration interval, bool repeats, std::function<void(Timer&)> block,
                                           RunLoop& loop = RunLoop::main());

    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
    // Invalidates. When the block is running on another thread, waits for it
    // to end, so that what the block uses can be released after this returns.
    ~Timer();

    // Stops the timer for good; thread-safe.
    void invalidate();
    bool isValid() const;
    // Runs the block now, on the calling thread. A one-shot timer is then invalid;
    // a repeating one keeps its schedule.
    void fire();

    Duration interval() const;
    bool repeats() const;
    // Monotonic time of the next fire.
    MonoTime fireDate() const;

private:
    explicit Timer(std::shared_ptr<TimerState> state);
    static void invalidateState(const std::shared_ptr<TimerState>& state);
    std::shared_ptr<TimerState> m_state;
};

// Calls `task` once on `loop` after `delay`. Dropping or replacing the returned
// handle cancels the call.
[[nodiscard]] std::unique_ptr<Timer> performAfter(Duration delay, std::function<void()> task,
                                                  RunLoop& loop = RunLoop::main());

} // namespace base
