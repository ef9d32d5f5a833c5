#pragma once

#include <functional>
#include <memory>

#include "net/URLRequest.h"
#include "net/URLSession.h"
#include "server/CRDataTransferOperation.h"
#include "server/CRResponse.h"

namespace corvane {

using CRRequestCompletionBlock = std::function<void(std::shared_ptr<CRResponse>)>;

// A data task whose whole reply goes, validated, to a completion block; the
// block runs before the operation finishes, so that work it appends to the
// same manager joins the running batch.
class CRRequestOperation : public CRDataTransferOperation {
public:
    static std::shared_ptr<CRRequestOperation> create(std::shared_ptr<net::URLSession> session);

    std::shared_ptr<net::URLSession> session() const { return m_session; }
    void setSession(std::shared_ptr<net::URLSession> session) { m_session = std::move(session); }

    // Creates (does not resume) the data task for `request`; also stored as `task`.
    std::shared_ptr<net::URLSessionTask> createDataTask(const net::URLRequest& request,
                                                        CRRequestCompletionBlock completion);

    // The operation ends from its data task's reply, not from the session event.
    void URLSessionTaskDidCompleteWithError(net::URLSession&, net::URLSessionTask&,
                                            const std::optional<base::Error>&) override {}

protected:
    explicit CRRequestOperation(std::shared_ptr<net::URLSession> session) : m_session(std::move(session)) {}

private:
    std::shared_ptr<net::URLSession> m_session;
};

} // namespace corvane
