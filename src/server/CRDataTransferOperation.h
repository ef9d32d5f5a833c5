#pragma once

#include <cstdint>
#include <memory>

#include "base/Data.h"
#include "net/URLSession.h"
#include "server/CRAsynchronousOperation.h"

namespace corvane {

// One URL-session task run as an operation. The data-transfer manager sets the
// task, queues the operation and forwards the session's events for that task.
class CRDataTransferOperation : public CRAsynchronousOperation {
public:
    std::shared_ptr<net::URLSessionTask> task() const;
    void setTask(std::shared_ptr<net::URLSessionTask> task);

    // Session events for this operation's task (delegate queue). The default
    // completion ends the operation; the others do nothing.
    virtual void URLSessionTaskDidCompleteWithError(net::URLSession& session, net::URLSessionTask& task,
                                                    const std::optional<base::Error>& error);
    virtual void URLSessionDataTaskDidReceiveData(net::URLSession& session, net::URLSessionTask& task,
                                                  const base::Data& data);
    virtual void URLSessionTaskDidSendBodyDataTotalBytesSentTotalBytesExpectedToSend(
        net::URLSession& session, net::URLSessionTask& task, std::int64_t bytesSent, std::int64_t totalBytesSent,
        std::int64_t totalBytesExpectedToSend);

    // Cancels the task (which then completes with a cancellation error) and marks the operation cancelled.
    void cancel() override;

protected:
    // Records the start time and resumes the task.
    void main() override;

private:
    mutable std::mutex m_taskMutex;
    std::shared_ptr<net::URLSessionTask> m_task;
};

} // namespace corvane
