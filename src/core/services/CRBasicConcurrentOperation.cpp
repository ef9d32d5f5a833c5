/*
 * Drives an operation from start to finish with two atomic flags, one letting start() act once and
 * one doing the same for done(). The mutex guards only the delegate and the error and is released
 * before a delegate is called, so a callback may use their accessors without deadlock.
 */
#include "core/services/CRBasicConcurrentOperation.h"

namespace corvane {

void CRBasicConcurrentOperation::start() {
    if (m_started.exchange(true)) {
        return;
    }
    // An operation cancelled before its start skips the work but still has to reach the finished
    // state.
    if (isFinished() || isCancelled()) {
        done();
        return;
    }
    setExecuting(true);
    executeOperationLogic();
}

void CRBasicConcurrentOperation::done() {
    if (m_done.exchange(true)) {
        return;
    }
    // The delegate or an observer may drop the last other reference.
    auto keepAlive = weak_from_this().lock();
    // One strong reference serves both notifications, so they reach the same delegate even if it
    // is replaced in between.
    auto listener = delegate();
    if (listener) {
        listener->willFinishOperation(*this);
    }
    setExecuting(false);
    setFinished(true);
    if (listener) {
        listener->operationDidFinishWithError(*this, error());
    }
}

void CRBasicConcurrentOperation::setDelegate(std::weak_ptr<CRBasicConcurrentOperationDelegate> delegate) {
    std::lock_guard lock(m_mutex);
    m_delegate = std::move(delegate);
}

std::shared_ptr<CRBasicConcurrentOperationDelegate> CRBasicConcurrentOperation::delegate() const {
    std::lock_guard lock(m_mutex);
    return m_delegate.lock();
}

void CRBasicConcurrentOperation::setError(std::optional<base::Error> error) {
    std::lock_guard lock(m_mutex);
    m_error = std::move(error);
}

std::optional<base::Error> CRBasicConcurrentOperation::error() const {
    std::lock_guard lock(m_mutex);
    return m_error;
}

} // namespace corvane
