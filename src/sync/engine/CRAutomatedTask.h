#pragma once

#include <memory>

#include "base/Date.h"

namespace base {
class Timer;
}

namespace corvane {

// A task that a repeating timer on the main run loop asks, every
// `repeatInteval` seconds, whether it can run, and starts when it can.
// Subclasses override canPerformTask and startTask.
class CRAutomatedTask : public std::enable_shared_from_this<CRAutomatedTask> {
public:
    virtual ~CRAutomatedTask();

    double repeatInteval() const { return m_repeatInteval; }
    // Starts the repeating timer (again, with the current interval).
    void startTimer();
    void stopTimer();
    bool isTimerRunning() const;
    // One timer tick: asks, and starts the task when it answered true.
    void tick();

    virtual bool canPerformTask() { return true; }
    virtual void startTask() {}

protected:
    CRAutomatedTask() = default;
    void setRepeatInteval(double seconds) { m_repeatInteval = seconds; }

private:
    double m_repeatInteval = 2.0;
    std::unique_ptr<base::Timer> m_timer;
};

} // namespace corvane
