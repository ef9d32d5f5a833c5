/*
 * Ties one data task to an operation: the task's reply records the error and end time, passes
 * through validation to the completion block, and then finishes the operation.
 */
#include "server/CRRequestOperation.h"

namespace corvane {

std::shared_ptr<CRRequestOperation> CRRequestOperation::create(std::shared_ptr<net::URLSession> session) {
    // Plain new, because make_shared cannot reach the protected constructor.
    return std::shared_ptr<CRRequestOperation>(new CRRequestOperation(std::move(session)));
}

std::shared_ptr<net::URLSessionTask> CRRequestOperation::createDataTask(const net::URLRequest& request,
                                                                        CRRequestCompletionBlock completion) {
    // Held weakly so that the task's callback does not keep the operation alive; if it has gone,
    // the block still receives the reply.
    std::weak_ptr<CRRequestOperation> weakSelf =
        std::static_pointer_cast<CRRequestOperation>(shared_from_this());
    auto task = m_session->dataTaskWithRequest(
        request, [weakSelf, request, completion](std::optional<base::Data> data,
                                                 std::shared_ptr<const net::URLResponse> response,
                                                 std::optional<base::Error> error) {
            auto self = weakSelf.lock();
            if (self && error) self->setError(error);
            if (self) self->setEndTime(base::Date::now());
            // An error found by validation reaches the block through the reply; the operation was
            // given only the session's error.
            auto reply = std::make_shared<CRResponse>(request, response, std::move(data), error);
            (void)reply->validationError(); // may replace the reply's error
            if (completion) completion(reply);
            if (self) self->finish();
        });
    setTask(task);
    return task;
}

} // namespace corvane
