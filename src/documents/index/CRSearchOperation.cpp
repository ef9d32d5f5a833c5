/*
 * Runs one full-text query and writes the search text onto each item it finds. The index answers
 * with identifiers, which are then looked up as objects in a private child context and marked
 * there. Saving the child hands the marks to the main context, which is asked to save them in
 * turn. Cancellation is polled both while the index is read and between items.
 */
#include "documents/index/CRSearchOperation.h"

#include <algorithm>

#include "core/services/CREntityNames.h"
#include "documents/index/CRFTSQuery.h"
#include "documents/index/CRIndexDatabase.h"
#include "store/ManagedObject.h"
#include "store/ManagedObjectContext.h"

namespace corvane {

CRSearchOperation::CRSearchOperation(std::string searchText, std::string indexType,
                                     std::shared_ptr<store::ManagedObjectContext> mainContext,
                                     DatabaseProvider database)
    : m_searchText(std::move(searchText)), m_indexType(std::move(indexType)), m_mainContext(std::move(mainContext)),
      m_database(std::move(database)) {}

std::string CRSearchOperation::entityNameForIndexType(const std::string& indexType) {
    if (indexType == "EReport") {
        return CREntityNames::kEReport;
    }
    if (indexType == "LinkListItem") {
        return CREntityNames::kLinkListItem;
    }
    if (indexType == "Version") {
        return CREntityNames::kDocumentVersion;
    }
    // An unknown type gives an empty name, on which main() ends without querying.
    return {};
}

std::shared_ptr<store::ManagedObjectContext> CRSearchOperation::managedObjectContext() {
    std::lock_guard lock(m_contextMutex);
    // Without a main context there is no parent to save into, so the result stays null and main()
    // gives up.
    if (!m_context && m_mainContext) {
        m_context = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::PrivateQueue);
        m_context->setParentContext(m_mainContext);
    }
    return m_context;
}

void CRSearchOperation::main() {
    const std::string entity = entityNameForIndexType(m_indexType);
    auto database = m_database ? m_database() : nullptr;
    auto context = managedObjectContext();
    // A text without any words, such as an empty one, ends here and marks nothing.
    if (entity.empty() || CRFTSQuery::words(m_searchText).empty() || !database || !context) {
        return;
    }
    // The rows are read in one turn of the database; the items are marked
    // after it, so the index is never held while the store works.
    const auto ids = database->phrasePrefixIndexIds(m_searchText, m_indexType, [this] { return isCancelled(); });
    bool changed = false;
    // The block uses the locals by reference, which holds only because this call waits for it to
    // finish.
    context->performAndWait([&] {
        for (const auto& id : ids) {
            // Leaves the loop but not the block, so the save below still covers the items marked
            // so far.
            if (isCancelled()) {
                break;
            }
            markIndexItem(*context, entity, id);
        }
        // Read before the save, since a successful save leaves the context without changes and the
        // main context would then not be asked to save.
        changed = context->hasChanges();
        if (changed) {
            (void)context->save(); // a failed save leaves the marks unsaved; the search still ends
        }
    });
    if (changed) {
        // The operation does not wait for this save, and the weak reference keeps the queued block
        // from prolonging the main context's life.
        std::weak_ptr<store::ManagedObjectContext> weakMain = m_mainContext;
        m_mainContext->perform([weakMain] {
            if (auto main = weakMain.lock(); main && main->hasChanges()) {
                (void)main->save();
            }
        });
    }
}

void CRSearchOperation::markIndexItem(store::ManagedObjectContext& context, const std::string& entity,
                                      const std::string& indexId) {
    auto objects = context.fetchObjectsForEntityNameWithPredicate(entity, "crUIID == %@", {store::Value(indexId)});
    // A failed fetch and an index row whose item is gone are treated alike: that identifier is
    // skipped and the search goes on with the next.
    if (!objects.ok() || objects.value().empty()) {
        return;
    }
    // Should the identifier stand twice, the oldest item is the one marked.
    auto oldest = std::min_element(objects->begin(), objects->end(),
                                   [](const store::ManagedObject* a, const store::ManagedObject* b) {
                                       return store::madeBefore(a->objectID(), b->objectID());
                                   });
    (*oldest)->set("searchResult", store::Value(m_searchText));
}

} // namespace corvane
