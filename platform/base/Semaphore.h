#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>

#include "base/Clock.h"
#include "base/Date.h"

namespace base {

// A counting semaphore. Timeouts are measured on Clock::current(), so a
// ManualClock decides when a wait times out.
class Semaphore {
public:
    explicit Semaphore(long initialValue = 0) : m_value(initialValue) {}
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    void signal();
    // Takes one unit; false when `timeout` passed first. No timeout waits for ever.
    bool wait(std::optional<Duration> timeout = std::nullopt);
    // Takes one unit; false when the monotonic `deadline` passed first.
    bool waitUntil(MonoTime deadline);

private:
    bool waitImpl(std::optional<MonoTime> deadline);

    std::mutex m_mutex;
    std::condition_variable m_cv;
    long m_value;
};

} // namespace base
