/*
 * Drives a task from a repeating timer, each tick asking canPerformTask before startTask.
 */
#include "sync/engine/CRAutomatedTask.h"

#include "base/Timer.h"

namespace corvane {

// Defined here because destroying the unique_ptr needs the complete Timer type.
CRAutomatedTask::~CRAutomatedTask() = default;

void CRAutomatedTask::startTimer() {
    // A weak pointer, so the timer doesn't keep the task alive.
    std::weak_ptr<CRAutomatedTask> weak = weak_from_this();
    m_timer = base::Timer::schedule(base::Duration(m_repeatInteval), true, [weak](base::Timer&) {
        if (auto task = weak.lock()) task->tick();
    });
}

void CRAutomatedTask::stopTimer() {
    if (m_timer) m_timer->invalidate();
    m_timer.reset();
}

bool CRAutomatedTask::isTimerRunning() const { return m_timer && m_timer->isValid(); }

void CRAutomatedTask::tick() {
    if (canPerformTask()) startTask();
}

} // namespace corvane
