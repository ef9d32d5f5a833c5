/*
 * Runs one search operation on a queue, followed by a block that reports the end through the
 * stored completion handler. Cancelling reports through the same handler, but from the caller's
 * thread. The mutex guards only the handler, which is copied under the lock and called outside it.
 */
#include "documents/index/CRFullTextSearch.h"

#include "base/BlockOperation.h"
#include "documents/index/CRSearchOperation.h"

namespace corvane {

std::shared_ptr<CRFullTextSearch> CRFullTextSearch::initWithSearchTextIndexType(
    std::string searchText, std::string indexType, std::shared_ptr<store::ManagedObjectContext> parentContext,
    DatabaseProvider database) {
    return std::shared_ptr<CRFullTextSearch>(
        new CRFullTextSearch(std::move(searchText), std::move(indexType), std::move(parentContext), std::move(database)));
}

CRFullTextSearch::CRFullTextSearch(std::string searchText, std::string indexType,
                                   std::shared_ptr<store::ManagedObjectContext> parentContext,
                                   DatabaseProvider database)
    : m_searchText(std::move(searchText)), m_indexType(std::move(indexType)),
      m_parentContext(std::move(parentContext)), m_database(std::move(database)),
      m_operationQueue("CRFullTextSearchQueue") {}

std::string CRFullTextSearch::entityNameForIndexType(const std::string& indexType) {
    return CRSearchOperation::entityNameForIndexType(indexType);
}

void CRFullTextSearch::searchWithCompletionHandler(CompletionHandler handler) {
    {
        std::lock_guard lock(m_mutex);
        m_completionHandler = std::move(handler);
    }
    std::weak_ptr<CRFullTextSearch> weakSelf = weak_from_this();
    auto search = std::make_shared<CRSearchOperation>(m_searchText, m_indexType, m_parentContext, m_database);
    auto final = std::make_shared<base::BlockOperation>();
    std::weak_ptr<base::BlockOperation> weakFinal = final;
    // Weak captures: a strong reference to the block's own operation would be a cycle, and one to
    // the search would let a queued block prolong its life.
    final->addExecutionBlock([weakSelf, weakFinal] {
        auto self = weakSelf.lock();
        auto operation = weakFinal.lock();
        // A cancelled block stays silent because cancel() calls the handler itself, with true.
        if (!self || !operation || operation->isCancelled()) {
            return;
        }
        CompletionHandler handler;
        {
            std::lock_guard lock(self->m_mutex);
            handler = self->m_completionHandler;
        }
        // Called after the lock is released, so a handler may start another search or cancel
        // without deadlocking on the mutex.
        if (handler) {
            handler(false);
        }
    });
    // Set before either operation is queued; otherwise the block could run before the search has
    // ended.
    final->addDependency(search);
    m_operationQueue.addOperation(search);
    m_operationQueue.addOperation(final);
}

void CRFullTextSearch::cancel() {
    m_operationQueue.cancelAllOperations();
    CompletionHandler handler;
    {
        std::lock_guard lock(m_mutex);
        handler = m_completionHandler;
    }
    if (handler) {
        handler(true);
    }
}

} // namespace corvane
