#include "server/CRAsynchronousOperation.h"

namespace corvane {

std::optional<base::Error> CRAsynchronousOperation::error() const {
    std::lock_guard lock(m_fieldsMutex);
    return m_error;
}
void CRAsynchronousOperation::setError(std::optional<base::Error> error) {
    std::lock_guard lock(m_fieldsMutex);
    m_error = std::move(error);
}
std::optional<base::Date> CRAsynchronousOperation::startTime() const {
    std::lock_guard lock(m_fieldsMutex);
    return m_startTime;
}
void CRAsynchronousOperation::setStartTime(std::optional<base::Date> date) {
    std::lock_guard lock(m_fieldsMutex);
    m_startTime = date;
}
std::optional<base::Date> CRAsynchronousOperation::endTime() const {
    std::lock_guard lock(m_fieldsMutex);
    return m_endTime;
}
void CRAsynchronousOperation::setEndTime(std::optional<base::Date> date) {
    std::lock_guard lock(m_fieldsMutex);
    m_endTime = date;
}

void CRAsynchronousOperation::start() {
    base::Operation::start();
    bool pending;
    {
        std::lock_guard lock(m_finishMutex);
        pending = std::exchange(m_finishPending, false);
    }
    if (pending) finish();
}

void CRAsynchronousOperation::finish() {
    {
        // Without this, an end reported between start's check for
        // cancellation and its marking the operation executing was lost,
        // and the operation stayed executing for good, holding its queue.
        std::lock_guard lock(m_finishMutex);
        if (!isExecuting()) {
            if (!isFinished()) m_finishPending = true;
            return;
        }
    }
    setExecuting(false);
    if (!isFinished()) setFinished(true);
}

} // namespace corvane
