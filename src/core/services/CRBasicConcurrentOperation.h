#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "base/Error.h"
#include "base/Operation.h"

namespace corvane {

class CRBasicConcurrentOperation;

// Hears of the end of a CRBasicConcurrentOperation, on the thread that ends it.
class CRBasicConcurrentOperationDelegate {
public:
    virtual ~CRBasicConcurrentOperationDelegate() = default;
    virtual void willFinishOperation(CRBasicConcurrentOperation& operation) {}
    virtual void operationDidFinishWithError(CRBasicConcurrentOperation& operation,
                                             const std::optional<base::Error>& error) {}
};

// Base of operations that end after start() returns, typically on a network
// answer. A subclass starts its work in executeOperationLogic() and calls
// done() once the work has ended, after setError() on failure.
//
// The operation is executing before its work is called, so work that ends
// at once leaves it finished and not executing; done() ends the operation
// once, and later calls change nothing. Make with std::make_shared.
class CRBasicConcurrentOperation : public base::Operation {
public:
    CRBasicConcurrentOperation() = default;

    bool isConcurrent() const { return true; }
    bool isAsynchronous() const override { return true; }

    void start() override;
    // The work; does nothing here.
    virtual void executeOperationLogic() {}
    // Ends the operation: tells the delegate it will finish, moves to finished,
    // then tells the delegate the error, if any.
    void done();
    // For subclasses that notice a cancellation: ends the operation.
    void cancelled() { done(); }

    void setDelegate(std::weak_ptr<CRBasicConcurrentOperationDelegate> delegate);
    std::shared_ptr<CRBasicConcurrentOperationDelegate> delegate() const;
    void setError(std::optional<base::Error> error);
    std::optional<base::Error> error() const;

private:
    mutable std::mutex m_mutex;
    std::weak_ptr<CRBasicConcurrentOperationDelegate> m_delegate;
    std::optional<base::Error> m_error;
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_done{false};
};

} // namespace corvane
