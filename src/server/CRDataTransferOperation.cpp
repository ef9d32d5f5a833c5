/*
 * Runs a single URL-session task from start to end. main() resumes the stored task and returns;
 * the operation ends later, when the completion event calls finish(). The task pointer is guarded
 * by a mutex, and it must be set before main() runs or the operation ends with an error.
 */
#include "server/CRDataTransferOperation.h"

namespace corvane {

std::shared_ptr<net::URLSessionTask> CRDataTransferOperation::task() const {
    std::lock_guard lock(m_taskMutex);
    return m_task;
}

void CRDataTransferOperation::setTask(std::shared_ptr<net::URLSessionTask> task) {
    std::lock_guard lock(m_taskMutex);
    m_task = std::move(task);
}

void CRDataTransferOperation::URLSessionTaskDidCompleteWithError(net::URLSession&, net::URLSessionTask&,
                                                                 const std::optional<base::Error>&) {
    finish();
}

void CRDataTransferOperation::URLSessionDataTaskDidReceiveData(net::URLSession&, net::URLSessionTask&,
                                                               const base::Data&) {}

void CRDataTransferOperation::URLSessionTaskDidSendBodyDataTotalBytesSentTotalBytesExpectedToSend(
    net::URLSession&, net::URLSessionTask&, std::int64_t, std::int64_t, std::int64_t) {}

void CRDataTransferOperation::main() {
    setStartTime(base::Date::now());
    auto t = task();
    if (!t) {
        // Without a task there is nothing to wait for: end with an error instead of hanging the queue.
        setError(base::Error("CRDataTransferOperation", -1, "Error", "No transfer task"));
        finish();
        return;
    }
    t->resume();
}

void CRDataTransferOperation::cancel() {
    // task() hands back a copy and releases the mutex, so the task's cancel() runs unlocked and
    // can't deadlock with code that calls task().
    if (auto t = task()) t->cancel();
    setEndTime(base::Date::now());
    base::Operation::cancel();
}

} // namespace corvane
