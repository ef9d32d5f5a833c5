#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "base/Date.h"

namespace base {

using MonoTime = std::chrono::steady_clock::time_point;

// The source of time for dates, timers and delayed calls. The process uses the
// system clock; tests install a ManualClock and move time without sleeping.
// Durations and deadlines use the monotonic time, never the wall clock.
class Clock {
public:
    virtual ~Clock() = default;
    virtual MonoTime monotonicNow() const = 0;
    virtual Date now() const = 0;

    // Called after the clock jumped (only manual clocks jump), so that whoever
    // waits for a deadline looks again. Returns a token for removal.
    int addJumpListener(std::function<void()> listener);
    void removeJumpListener(int token);

    static Clock& current();
    static std::shared_ptr<Clock> currentShared();
    // Installs `clock` for the whole process; nullptr restores the system clock.
    static void setCurrent(std::shared_ptr<Clock> clock);

protected:
    void notifyJump();

private:
    std::mutex m_listenersMutex;
    std::vector<std::pair<int, std::function<void()>>> m_listeners;
    int m_nextToken = 1;
};

class SystemClock final : public Clock {
public:
    MonoTime monotonicNow() const override { return std::chrono::steady_clock::now(); }
    Date now() const override;
};

// Time that moves only when told. Wall and monotonic time advance together.
class ManualClock final : public Clock {
public:
    explicit ManualClock(Date start = Date::fromTimeIntervalSince1970(1700000000.0));
    MonoTime monotonicNow() const override;
    Date now() const override;
    void advance(Duration by);
    // Sets the wall clock only (a user changing the device time); monotonic time stays.
    void setWallClock(Date date);

private:
    mutable std::mutex m_mutex;
    Date m_wall;
    MonoTime m_mono;
};

// Installs a ManualClock for the lifetime of the object (tests).
class ScopedManualClock {
public:
    ScopedManualClock();
    ~ScopedManualClock();
    ManualClock& clock() { return *m_clock; }
    // The same clock, for a service that also reads the time the timers run on.
    const std::shared_ptr<ManualClock>& shared() const { return m_clock; }
    void advance(Duration by) { m_clock->advance(by); }

private:
    std::shared_ptr<ManualClock> m_clock;
    std::shared_ptr<Clock> m_previous;
};

} // namespace base
