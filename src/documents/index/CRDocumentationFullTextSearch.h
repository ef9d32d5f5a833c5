#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/ObserverToken.h"
#include "base/OperationQueue.h"
#include "documents/index/CRDocumentationFullTextSearchDelegate.h"

namespace base {
class DispatchQueue;
}
namespace store {
class ManagedObjectContext;
}

namespace corvane {

class CRIndexDatabase;

// The documentation's full-text search: marks the document versions whose
// text holds the search text (see CRDocumentationFTSearchOperation), one
// search at a time, and tells its delegate when a search starts and ends.
// The end is told on `callbackQueue` (the main queue in the app), after the
// marks were pushed into the parent context.
class CRDocumentationFullTextSearch : public std::enable_shared_from_this<CRDocumentationFullTextSearch> {
public:
    using DatabaseProvider = std::function<std::shared_ptr<CRIndexDatabase>()>;

    static std::shared_ptr<CRDocumentationFullTextSearch> make(std::shared_ptr<store::ManagedObjectContext> parentContext,
                                                               DatabaseProvider database,
                                                               base::DispatchQueue& callbackQueue);

    void setDelegate(std::weak_ptr<CRDocumentationFullTextSearchDelegate> delegate) { m_delegate = std::move(delegate); }
    void setSearchText(std::string text);
    std::string searchText() const;

    void start();
    void cancel();
    std::shared_ptr<store::ManagedObjectContext> managedObjectContext();
    // Blocks until the queued searches ended (for tests and shutdown).
    void waitUntilFinished() { m_searchQueue.waitUntilAllOperationsAreFinished(); }

private:
    CRDocumentationFullTextSearch(std::shared_ptr<store::ManagedObjectContext> parentContext, DatabaseProvider database,
                                  base::DispatchQueue& callbackQueue);
    void finalizeSearch();
    void queueEmptied();

    std::shared_ptr<store::ManagedObjectContext> m_parentContext;
    DatabaseProvider m_database;
    base::DispatchQueue& m_callbackQueue;
    std::weak_ptr<CRDocumentationFullTextSearchDelegate> m_delegate;
    mutable std::mutex m_mutex;
    std::string m_searchText;
    std::shared_ptr<store::ManagedObjectContext> m_context;
    base::OperationQueue m_searchQueue;
    base::ObserverToken m_countToken;
};

} // namespace corvane
