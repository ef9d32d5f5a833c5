/*
 * Drives indexing runs on one serial queue and row removals on another. A start queues a
 * preparation step, which asks the subclass for operations and queues them as a page, followed by
 * a step that fetches the next page or ends the run. Operations report their end through the
 * delegate call, which moves the progress and can end the run too. The run number, raised by each
 * start and stop, tells steps left from an earlier run that they are stale.
 */
#include "documents/index/CRModuleIndexer.h"

#include <algorithm>

#include "base/BlockOperation.h"
#include "documents/index/CRIndexOperation.h"
#include "store/ManagedObjectContext.h"

namespace corvane {

CRModuleIndexer::CRModuleIndexer(std::shared_ptr<store::ManagedObjectContext> parentContext,
                                 DatabaseProvider database)
    : m_parentContext(std::move(parentContext)), m_database(std::move(database)), m_indexQueue("CRIndexQueue"),
      m_removeIndexQueue("CRRemoveIndexQueue") {
    m_indexQueue.setMaxConcurrentOperationCount(1);
    m_removeIndexQueue.setMaxConcurrentOperationCount(1);
}

CRModuleIndexer::~CRModuleIndexer() {
    m_indexQueue.cancelAllOperations();
}

void CRModuleIndexer::setIndexState(CRIndexingState state) {
    m_indexState = state;
    m_observers.notify(CRIndexChange::State);
}

void CRModuleIndexer::setIndexProgress(double progress) {
    m_indexProgress = progress;
    m_observers.notify(CRIndexChange::Progress);
}

void CRModuleIndexer::start() {
    CRIndexingState expected = CRIndexingStateNotStarted;
    // Of several callers starting at once, the exchange lets one through, from not started or from
    // done. A failed exchange overwrites `expected` with the state it found, so it is set again
    // before the second try.
    if (!m_indexState.compare_exchange_strong(expected, CRIndexingStateIndexing)) {
        expected = CRIndexingStateDone;
        if (!m_indexState.compare_exchange_strong(expected, CRIndexingStateIndexing)) {
            return; // already indexing
        }
    }
    m_observers.notify(CRIndexChange::State);
    setIndexProgress(0.0);
    m_isCancelled = false;
    const std::uint64_t run = ++m_run;
    std::weak_ptr<CRModuleIndexer> weakSelf = weak_from_this();
    auto prepare = std::make_shared<base::BlockOperation>();
    // The block is stored in the operation, so capturing the operation strongly would make a cycle
    // that keeps it alive.
    std::weak_ptr<base::BlockOperation> weakPrepare = prepare;
    prepare->addExecutionBlock([weakSelf, weakPrepare, run] {
        auto self = weakSelf.lock();
        auto operation = weakPrepare.lock();
        if (!self || !operation || operation->isCancelled() || self->m_run != run) {
            return;
        }
        auto operations = self->prepareOperations();
        // Checked again because a stop or a new start may have come during the preparation: a step
        // begun as run 3 then finds 4 and drops its operations.
        if (operation->isCancelled() || self->m_run != run) {
            return;
        }
        // The larger number wins: a first page of 50 with 200 planned counts against 200, so its
        // end stands at 0.25. With none planned, the 50 are the whole run.
        self->m_initialOperationCount =
            std::max(static_cast<std::int64_t>(operations.size()), self->plannedOperationCount());
        self->m_finishedOperationCount = 0;
        self->updateProgress();
        if (operations.empty()) {
            self->finalizeIndexing();
            return;
        }
        self->executePage(std::move(operations), run);
    });
    executeIndexOperations({prepare});
}

void CRModuleIndexer::executePage(std::vector<std::shared_ptr<base::Operation>> operations, std::uint64_t run) {
    std::weak_ptr<CRModuleIndexer> weakSelf = weak_from_this();
    auto next = std::make_shared<base::BlockOperation>();
    next->addExecutionBlock([weakSelf, run] {
        auto me = weakSelf.lock();
        // The last expected operation may already have ended the run through didFinishOperation;
        // the state is then done and no further page is asked for.
        if (!me || me->m_run != run || me->indexState() != CRIndexingStateIndexing) {
            return;
        }
        auto more = me->prepareNextOperations();
        if (me->m_run != run || me->indexState() != CRIndexingStateIndexing) {
            return;
        }
        if (more.empty()) {
            me->finalizeIndexing();
            return;
        }
        me->executePage(std::move(more), run);
    });
    // The dependencies are set before anything is queued, so the step cannot start ahead of its
    // page.
    for (const auto& op : operations) {
        next->addDependency(op);
    }
    operations.push_back(next);
    executeIndexOperations(operations);
}

void CRModuleIndexer::stop() {
    m_isCancelled = true;
    // After a stop and a quick restart the state reads indexing again, so only the changed number
    // tells an old next-page step to give up.
    ++m_run;
    m_indexQueue.cancelAllOperations();
    finalizeIndexing();
}

void CRModuleIndexer::finalizeIndexing() {
    m_isCancelled = false;
    setIndexProgress(1.0);
    setIndexState(CRIndexingStateDone);
}

void CRModuleIndexer::updateProgress() {
    const auto initial = m_initialOperationCount.load();
    if (initial > 0) {
        setIndexProgress(static_cast<double>(m_finishedOperationCount.load()) / static_cast<double>(initial));
    }
}

void CRModuleIndexer::didFinishOperation(CRIndexOperation&) {
    const auto finished = ++m_finishedOperationCount;
    updateProgress();
    // With 4 expected, the ends move progress through 0.25, 0.5 and 0.75 to 1, and the fourth ends
    // the run. The state test keeps an end that arrives after a stop from finalizing again.
    if (finished >= m_initialOperationCount.load() && indexState() == CRIndexingStateIndexing) {
        finalizeIndexing();
    }
}

void CRModuleIndexer::executeIndexOperations(const std::vector<std::shared_ptr<base::Operation>>& operations) {
    for (const auto& operation : operations) {
        if (m_isCancelled) {
            return;
        }
        m_indexQueue.addOperation(operation);
    }
}

void CRModuleIndexer::executeIndexOperation(std::shared_ptr<base::Operation> operation) {
    if (operation) {
        executeIndexOperations({std::move(operation)});
    }
}

void CRModuleIndexer::executeRemoveIndexOperation(std::shared_ptr<base::Operation> operation) {
    if (operation) {
        m_removeIndexQueue.addOperation(std::move(operation));
    }
}

void CRModuleIndexer::executeRemoveIndexEntry(const std::string& crUIID, const std::string& indexType) {
    if (crUIID.empty()) {
        return;
    }
    CRIndexItemValues item;
    item.crUIID = crUIID;
    item.indexType = indexType;
    auto operation = std::make_shared<CRRemoveVersionIndexOperation>(item);
    operation->setIndexDatabaseQueue(indexDatabase());
    executeRemoveIndexOperation(std::move(operation));
}

void CRModuleIndexer::waitUntilIdle() {
    // Called from an operation on either queue, this would wait for that very operation.
    m_indexQueue.waitUntilAllOperationsAreFinished();
    m_removeIndexQueue.waitUntilAllOperationsAreFinished();
}

bool CRModuleIndexer::isIdle() const {
    return m_indexQueue.operationCount() == 0 && m_removeIndexQueue.operationCount() == 0;
}

std::shared_ptr<store::ManagedObjectContext> CRModuleIndexer::managedObjectContext() {
    std::lock_guard lock(m_contextMutex);
    if (!m_context && m_parentContext) {
        m_context = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::PrivateQueue);
        m_context->setParentContext(m_parentContext);
    }
    return m_context;
}

void CRModuleIndexer::resetContext() {
    std::lock_guard lock(m_contextMutex);
    // Drops only the indexer's own reference: whoever holds the context keeps it, and the next
    // managedObjectContext() call makes a new one.
    m_context.reset();
}

void CRModuleIndexer::saveContext() {
    std::shared_ptr<store::ManagedObjectContext> context;
    {
        // The mutex covers only the copy. Held through performAndWait, it would deadlock with a
        // block on the context's queue that calls managedObjectContext().
        std::lock_guard lock(m_contextMutex);
        context = m_context;
    }
    if (!context) {
        return;
    }
    bool saved = false;
    context->performAndWait([&] { saved = context->hasChanges() && context->save().ok(); });
    if (saved && m_parentContext) {
        // Not waited for: the parent may be the main context, whose thread
        // may itself be waiting for this indexer to become idle.
        auto parent = m_parentContext;
        parent->perform([parent] {
            if (parent->hasChanges()) {
                (void)parent->save();
            }
        });
    }
}

} // namespace corvane
