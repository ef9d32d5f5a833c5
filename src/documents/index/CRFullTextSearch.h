#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/OperationQueue.h"

namespace store {
class ManagedObjectContext;
}

namespace corvane {

class CRIndexDatabase;

// The full-text search of one other kind of indexed item ("EReport" for
// eForms, "LinkListItem" for weblinks): runs one CRSearchOperation, which
// marks the items of that kind whose content or metadata hold the search
// text, and then calls its completion handler with false (true when
// cancelled).
class CRFullTextSearch : public std::enable_shared_from_this<CRFullTextSearch> {
public:
    using DatabaseProvider = std::function<std::shared_ptr<CRIndexDatabase>()>;
    using CompletionHandler = std::function<void(bool cancelled)>;

    static std::shared_ptr<CRFullTextSearch> initWithSearchTextIndexType(
        std::string searchText, std::string indexType, std::shared_ptr<store::ManagedObjectContext> parentContext,
        DatabaseProvider database);

    // The entity whose objects carry rows of that index type; empty for an
    // unknown type.
    static std::string entityNameForIndexType(const std::string& indexType);

    void searchWithCompletionHandler(CompletionHandler handler);
    void cancel();
    void waitUntilFinished() { m_operationQueue.waitUntilAllOperationsAreFinished(); }

private:
    CRFullTextSearch(std::string searchText, std::string indexType,
                     std::shared_ptr<store::ManagedObjectContext> parentContext, DatabaseProvider database);

    std::string m_searchText;
    std::string m_indexType;
    std::shared_ptr<store::ManagedObjectContext> m_parentContext;
    DatabaseProvider m_database;
    std::mutex m_mutex;
    CompletionHandler m_completionHandler;
    base::OperationQueue m_operationQueue;
};

} // namespace corvane
