#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/Operation.h"

namespace store {
class ManagedObjectContext;
}

namespace corvane {

class CRIndexDatabase;

// One full-text query of one kind of indexed item ("EReport" for eForms,
// "LinkListItem" for weblinks): every item of that kind whose content or
// metadata holds the typed words, the last one as a prefix, gets the search
// text as its `searchResult`. The mark is the whole result; the lists
// filter on it. The typed text is only ever a bound value made of quoted
// words (CRFTSQuery), and the kind is taken from a fixed list, so nothing
// typed changes the query. Marks are set, never cleared; those made before
// a cancellation are kept and saved. The operation always finishes.
class CRSearchOperation : public base::Operation {
public:
    using DatabaseProvider = std::function<std::shared_ptr<CRIndexDatabase>()>;

    // `mainContext`: the context the operation's own private context hangs
    // under and which it asks to save after marking.
    CRSearchOperation(std::string searchText, std::string indexType,
                      std::shared_ptr<store::ManagedObjectContext> mainContext, DatabaseProvider database);

    // The entity whose objects carry rows of that index type; empty for a
    // type outside the fixed list.
    static std::string entityNameForIndexType(const std::string& indexType);

    const std::string& searchText() const { return m_searchText; }
    const std::string& indexType() const { return m_indexType; }
    // A private-queue child of the main context, made on first use.
    std::shared_ptr<store::ManagedObjectContext> managedObjectContext();

    void main() override;

private:
    void markIndexItem(store::ManagedObjectContext& context, const std::string& entity, const std::string& indexId);

    std::string m_searchText;
    std::string m_indexType;
    std::shared_ptr<store::ManagedObjectContext> m_mainContext;
    DatabaseProvider m_database;
    std::mutex m_contextMutex;
    std::shared_ptr<store::ManagedObjectContext> m_context;
};

} // namespace corvane
