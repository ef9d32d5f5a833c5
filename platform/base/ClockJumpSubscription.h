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
template <class Ready>
bool clockWaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                    std::optional<MonoTime> deadline, Ready ready) {
    // Real time waited at most between two looks at the clock; a manual clock
    // wakes the waiter through the subscription instead.
    constexpr auto kLongestRealWait = std::chrono::hours(1);
    while (!ready()) {
        if (!deadline) {
            cv.wait(lock);
            continue;
        }
        auto now = Clock::current().monotonicNow();
        if (now >= *deadline)
            return ready();
        auto remaining = std::chrono::duration_cast<std::chrono::nanoseconds>(*deadline - now);
        cv.wait_for(lock, std::min<std::chrono::nanoseconds>(remaining, kLongestRealWait));
    }
    return true;
}

// A monotonic deadline `timeout` from now on the current clock.
inline MonoTime deadlineAfter(Duration timeout) {
    auto now = Clock::current().monotonicNow();
    if (timeout <= Duration::zero())
        return now;
    // Very long timeouts saturate instead of overflowing.
    constexpr auto kFar = std::chrono::hours(24 * 365 * 100);
    if (timeout > kFar)
        return now + kFar;
    return now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout);
}

} // namespace base
