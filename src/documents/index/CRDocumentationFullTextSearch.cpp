/*
 * Runs documentation searches one after another and passes their marks up to the parent context.
 * start() queues an operation that saves into the context kept here, and when the queue empties
 * that context is saved into the parent before the delegate hears of the end. The mutex guards the
 * search text and the creation of the context, which are reached from the caller's thread and from
 * the queue's observer.
 */
#include "documents/index/CRDocumentationFullTextSearch.h"

#include "base/DispatchQueue.h"
#include "documents/index/CRDocumentationFTSearchOperation.h"
#include "store/ManagedObjectContext.h"

namespace corvane {

std::shared_ptr<CRDocumentationFullTextSearch> CRDocumentationFullTextSearch::make(
    std::shared_ptr<store::ManagedObjectContext> parentContext, DatabaseProvider database,
    base::DispatchQueue& callbackQueue) {
    std::shared_ptr<CRDocumentationFullTextSearch> search(
        new CRDocumentationFullTextSearch(std::move(parentContext), std::move(database), callbackQueue));
    // Weak, because the search owns the queue and the token; a strong capture would keep it alive
    // through its own observer.
    std::weak_ptr<CRDocumentationFullTextSearch> weakSearch = search;
    search->m_countToken = search->m_searchQueue.addOperationCountObserver([weakSearch](std::size_t, std::size_t count) {
        if (count == 0) {
            if (auto self = weakSearch.lock()) {
                self->queueEmptied();
            }
        }
    });
    return search;
}

CRDocumentationFullTextSearch::CRDocumentationFullTextSearch(std::shared_ptr<store::ManagedObjectContext> parentContext,
                                                             DatabaseProvider database,
                                                             base::DispatchQueue& callbackQueue)
    : m_parentContext(std::move(parentContext)), m_database(std::move(database)), m_callbackQueue(callbackQueue),
      m_searchQueue("CRDocumentationFullTextSearchQueue") {
    // With one operation at a time, searches started in succession never mark versions
    // concurrently.
    m_searchQueue.setMaxConcurrentOperationCount(1);
}

void CRDocumentationFullTextSearch::setSearchText(std::string text) {
    std::lock_guard lock(m_mutex);
    m_searchText = std::move(text);
}

std::string CRDocumentationFullTextSearch::searchText() const {
    std::lock_guard lock(m_mutex);
    return m_searchText;
}

// Created on first use and then shared by all searches of this object. Stays null without a parent
// context, in which case the operation returns at once and finalizeSearch() does nothing.
std::shared_ptr<store::ManagedObjectContext> CRDocumentationFullTextSearch::managedObjectContext() {
    std::lock_guard lock(m_mutex);
    if (!m_context && m_parentContext) {
        m_context = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::PrivateQueue);
        m_context->setParentContext(m_parentContext);
    }
    return m_context;
}

// The text is copied into the operation, so a later setSearchText() affects only the next start.
// The database provider is called here, on the caller's thread.
void CRDocumentationFullTextSearch::start() {
    m_searchQueue.addOperation(
        std::make_shared<CRDocumentationFTSearchOperation>(searchText(), managedObjectContext(), m_database()));
    if (auto delegate = m_delegate.lock()) {
        delegate->didStartFullTextSearch();
    }
}

void CRDocumentationFullTextSearch::cancel() {
    // When idle, the delegate gets no finish message.
    if (m_searchQueue.operationCount() == 0) {
        return;
    }
    m_searchQueue.cancelAllOperations();
    if (auto delegate = m_delegate.lock()) {
        delegate->didFinishFullTextSearch();
    }
}

// Waits for the context's queue, so the marks have been handed to the parent when this returns.
void CRDocumentationFullTextSearch::finalizeSearch() {
    auto context = managedObjectContext();
    if (!context) {
        return;
    }
    context->performAndWait([&] {
        if (context->hasChanges()) {
            (void)context->save();
        }
    });
}

void CRDocumentationFullTextSearch::queueEmptied() {
    // Must come before the message, so that a delegate reading the parent context finds the marks
    // there.
    finalizeSearch();
    std::weak_ptr<CRDocumentationFullTextSearchDelegate> delegate = m_delegate;
    m_callbackQueue.async([delegate] {
        if (auto strong = delegate.lock()) {
            strong->didFinishFullTextSearch();
        }
    });
}

} // namespace corvane
