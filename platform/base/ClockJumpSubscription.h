#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

#include "base/Clock.h"

namespace base {

// Calls `wake` whenever the current clock jumps (a ManualClock advanced) or a
// different clock is installed, for as long as the subscription lives, so that
// a thread waiting for a deadline reads the time again. `wake` runs on the
// thread that moved the clock; it must not add or remove subscriptions.
// Follows Clock::setCurrent: the subscription stays with whatever clock is current.
class ClockJumpSubscription {
public:
    explicit ClockJumpSubscription(std::function<void()> wake);
    ~ClockJumpSubscription();
    ClockJumpSubscription(const ClockJumpSubscription&) = delete;
    ClockJumpSubscription& operator=(const ClockJumpSubscription&) = delete;

private:
    int m_token;
};

// Waits on `cv` (with `lock` held on entry) until `ready()` holds or the
// monotonic `deadline` of the current clock has passed; answers ready().
// The caller keeps a ClockJumpSubscription that locks the same mutex and
// notifies `cv`, made before taking `lock`, so clock jumps end the wait.
// With `realTimeLimit`, also returns once that much real time has passed (to
// look again at a condition that nothing signals).
template <class Ready>
bool clockWaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                    std::optional<MonoTime> deadline, Ready ready,
                    std::optional<std::chrono::nanoseconds> realTimeLimit = std::nullopt) {
    using namespace std::chrono;
    // Real time waited at most between two looks at the clock; a manual clock
    // wakes the waiter through the subscription instead.
    constexpr nanoseconds kLongestRealWait = hours(1);
    std::optional<steady_clock::time_point> realEnd;
    if (realTimeLimit)
        realEnd = steady_clock::now() + *realTimeLimit;
    while (!ready()) {
        nanoseconds wait = kLongestRealWait;
        if (deadline) {
            const auto now = Clock::currentShared()->monotonicNow();
            if (now >= *deadline)
                return ready();
            wait = std::min(wait, duration_cast<nanoseconds>(*deadline - now));
        }
        if (realEnd) {
            const auto left = duration_cast<nanoseconds>(*realEnd - steady_clock::now());
            if (left <= nanoseconds::zero())
                return ready();
            wait = std::min(wait, left);
        }
        cv.wait_for(lock, wait);
    }
    return true;
}

// A monotonic deadline `timeout` from now on the current clock.
inline MonoTime deadlineAfter(Duration timeout) {
    auto now = Clock::currentShared()->monotonicNow();
    if (timeout <= Duration::zero())
        return now;
    // Very long timeouts saturate instead of overflowing.
    constexpr auto kFar = std::chrono::hours(24 * 365 * 100);
    if (timeout > kFar)
        return now + kFar;
    return now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout);
}

} // namespace base
