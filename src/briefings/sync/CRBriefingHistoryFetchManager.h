#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/Error.h"
#include "base/Result.h"
#include "core/services/CRBasicConcurrentOperation.h"
#include "server/CRDataTransferManager.h"
#include "server/CRRequestBuilder.h"

namespace base {
class BlockOperation;
class OperationQueue;
} // namespace base
namespace store {
class ManagedObjectContext;
}

namespace corvane {

// Hears once per run of a history fetch, on the main queue.
class CRBriefingHistoryFetchManagerDelegate {
public:
    virtual ~CRBriefingHistoryFetchManagerDelegate() = default;
    virtual void didFinishFetchingBriefingHistoryWithError(std::optional<base::Error> error) = 0;
};

// Brings the classic server's version history of the briefings the crew
// still works with up to date: one history operation per description that is
// not archived, finalised or a closed copy and holds no imported version, at
// most three at a time, then exactly one delegate call (also for a run with
// nothing to fetch, and after a cancel).
class CRBriefingHistoryFetchManager : public CRBasicConcurrentOperationDelegate,
                                      public std::enable_shared_from_this<CRBriefingHistoryFetchManager> {
public:
    struct Services {
        // A new private child context of the main context for each run.
        std::function<std::shared_ptr<store::ManagedObjectContext>()> makeChildContext;
        std::function<CRRequestBuilder()> requestBuilder;
        CRTransferServices transfer;
        bool isTesting = false;

        base::Result<void> verify() const;
    };
    static constexpr int kMaxConcurrentOperations = 3;

    static base::Result<std::shared_ptr<CRBriefingHistoryFetchManager>> create(Services services);
    ~CRBriefingHistoryFetchManager() override;

    void setDelegate(std::weak_ptr<CRBriefingHistoryFetchManagerDelegate> delegate);
    // Starts a run; the result comes through the delegate.
    void fetchBriefingsHistory();
    // Cancels the run's history operations; the delegate still hears once.
    void cancel();
    // How many history operations the last run made.
    std::size_t lastRunOperationCount() const;

    void operationDidFinishWithError(CRBasicConcurrentOperation& operation,
                                     const std::optional<base::Error>& error) override;

private:
    explicit CRBriefingHistoryFetchManager(Services services);
    void report(std::uint64_t run);

    Services m_services;
    mutable std::mutex m_mutex;
    std::weak_ptr<CRBriefingHistoryFetchManagerDelegate> m_delegate;
    std::shared_ptr<base::OperationQueue> m_queue;
    std::shared_ptr<base::BlockOperation> m_finishOperation;
    std::vector<std::shared_ptr<CRBasicConcurrentOperation>> m_operations;
    std::shared_ptr<store::ManagedObjectContext> m_childContext;
    std::optional<base::Error> m_error;
    std::uint64_t m_run = 0;
};

} // namespace corvane
