/*
 * Runs one history download operation for each briefing description still in use, followed by a
 * finish operation that depends on them all and reports on the main queue. Every run takes a new
 * number, and report drops a call whose number is no longer the current one. The run's state is
 * guarded by m_mutex, while the delegate and the operations are called with the mutex released.
 * The manager must be owned by a shared_ptr, as its blocks hold it weakly.
 */
#include "briefings/sync/CRBriefingHistoryFetchManager.h"

#include "base/BlockOperation.h"
#include "base/DispatchQueue.h"
#include "base/OperationQueue.h"
#include "base/RequiredMembers.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDescription.h"
#include "briefings/model/BriefingQueries.h"
#include "briefings/model/CRBriefingHistoryDownloadOperation.h"
#include "log/Log.h"
#include "store/ManagedObjectContext.h"

namespace corvane {

base::Result<void> CRBriefingHistoryFetchManager::Services::verify() const {
    return base::RequiredMembers("CRBriefingHistoryFetchManager", "The briefing history fetch was made without")
        .require(makeChildContext, "makeChildContext")
        .require(requestBuilder, "requestBuilder")
        .result();
}

base::Result<std::shared_ptr<CRBriefingHistoryFetchManager>> CRBriefingHistoryFetchManager::create(Services services) {
    if (auto complete = services.verify(); !complete) return complete.error();
    return std::shared_ptr<CRBriefingHistoryFetchManager>(new CRBriefingHistoryFetchManager(std::move(services)));
}

CRBriefingHistoryFetchManager::CRBriefingHistoryFetchManager(Services services) : m_services(std::move(services)) {}

CRBriefingHistoryFetchManager::~CRBriefingHistoryFetchManager() = default;

void CRBriefingHistoryFetchManager::setDelegate(std::weak_ptr<CRBriefingHistoryFetchManagerDelegate> delegate) {
    std::lock_guard lock(m_mutex);
    m_delegate = std::move(delegate);
}

std::size_t CRBriefingHistoryFetchManager::lastRunOperationCount() const {
    std::lock_guard lock(m_mutex);
    return m_operations.size();
}

void CRBriefingHistoryFetchManager::operationDidFinishWithError(CRBasicConcurrentOperation&,
                                                                const std::optional<base::Error>& error) {
    // A success is ignored, so it cannot clear an error another operation has left; of several
    // errors the last one stays.
    if (!error) return;
    std::lock_guard lock(m_mutex);
    m_error = error;
}

void CRBriefingHistoryFetchManager::fetchBriefingsHistory() {
    auto queue = std::make_shared<base::OperationQueue>("CRBriefingHistoryFetch");
    queue->setMaxConcurrentOperationCount(kMaxConcurrentOperations);
    auto context = m_services.makeChildContext();
    std::uint64_t run = 0;
    {
        std::lock_guard lock(m_mutex);
        // The number and the run's state change under one lock, so a report of the run before sees
        // the new number and drops out before it reads the new run's data.
        run = ++m_run;
        m_queue = queue;
        m_childContext = context;
        m_operations.clear();
        m_finishOperation.reset();
    }
    // A waiting block does not keep the manager alive; once the manager is gone, nothing is
    // reported.
    std::weak_ptr<CRBriefingHistoryFetchManager> weak = weak_from_this();
    if (!context) {
        LOG_ERROR("[BriefingSync] the history fetch has no context; nothing fetched");
        // The report is posted and not called here, so the delegate does not hear from inside
        // fetchBriefingsHistory.
        base::DispatchQueue::main().async([weak, run] {
            if (auto self = weak.lock()) self->report(run);
        });
        return;
    }
    const bool testing = m_services.isTesting;
    std::vector<std::shared_ptr<CRBasicConcurrentOperation>> operations;
    // The records belong to the context's queue and are read there. The call waits, which makes
    // capturing the local `operations` by reference valid.
    context->performAndWait([&] {
        for (auto* description :
             coredata::BriefingQueries::allBriefingDescriptionsWithArchvivedInManagedObjectContext(false, *context)) {
            if (description->containsImportedBriefings()) continue;
            // A description without a current version has no state that rules it out, so its
            // history is fetched.
            if (auto* current = description->currentBriefing()) {
                const auto state = current->state();
                if (state == BriefingState::Archived || state == BriefingState::Finalized ||
                    state == BriefingState::ClosedCopy)
                    continue;
            }
            auto operation = std::make_shared<CRBriefingHistoryDownloadOperation>(m_services.requestBuilder(),
                                                                                  m_services.transfer, testing);
            operation->setBriefingDescription(description, context);
            operation->setDelegate(std::static_pointer_cast<CRBasicConcurrentOperationDelegate>(shared_from_this()));
            operations.push_back(operation);
        }
    });
    if (operations.empty()) {
        base::DispatchQueue::main().async([weak, run] {
            if (auto self = weak.lock()) self->report(run);
        });
        return;
    }
    // cancel() does not touch this operation, which is how a cancelled run still reports.
    auto finish = base::BlockOperation::create([weak, run] {
        base::DispatchQueue::main().async([weak, run] {
            if (auto self = weak.lock()) self->report(run);
        });
    });
    std::vector<std::shared_ptr<base::Operation>> all{finish};
    for (const auto& operation : operations) {
        // The dependencies are set before the queue gets the operations. Otherwise the finish
        // operation, first in the list, could run before the downloads.
        finish->addDependency(operation);
        all.push_back(operation);
    }
    {
        // Stored before the queue starts them, so that cancel() and report() find the operations
        // of this run.
        std::lock_guard lock(m_mutex);
        m_operations = operations;
        m_finishOperation = finish;
    }
    queue->addOperations(all, false);
}

// Copies what it needs under the lock and calls the delegate after releasing it. The delegate may
// therefore start a new run, which locks m_mutex again, without a deadlock.
void CRBriefingHistoryFetchManager::report(std::uint64_t run) {
    std::optional<base::Error> error;
    std::shared_ptr<CRBriefingHistoryFetchManagerDelegate> delegate;
    {
        std::lock_guard lock(m_mutex);
        // A later run replaced this one: its own report follows.
        if (run != m_run) return;
        error = m_error;
        // An operation's error may reach its delegate call only after the
        // operation counted as finished; read it from the operation too.
        if (!error)
            for (const auto& operation : m_operations)
                if (auto e = operation->error()) error = e;
        delegate = m_delegate.lock();
        m_childContext.reset();
    }
    if (delegate) delegate->didFinishFetchingBriefingHistoryWithError(error);
}

void CRBriefingHistoryFetchManager::cancel() {
    std::vector<std::shared_ptr<CRBasicConcurrentOperation>> operations;
    {
        std::lock_guard lock(m_mutex);
        // The list is copied because an operation may report its end while it is being cancelled,
        // and operationDidFinishWithError takes the same non-recursive mutex.
        operations = m_operations;
    }
    for (const auto& operation : operations) operation->cancel();
}

} // namespace corvane
