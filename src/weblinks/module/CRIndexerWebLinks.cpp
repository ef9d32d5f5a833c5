/*
 * Feeds the weblinks into the full-text index and keeps their indexed flags in step with it.
 * prepareOperations turns the links not yet indexed into read operations that report back to this
 * object, and didFinishOperation stores each outcome on its link. reset clears the flags on a
 * child context of its own, so that a later run lists the links again, and waitForReset waits on
 * the two queues this work passes through.
 */
#include "weblinks/module/CRIndexerWebLinks.h"

#include "documents/index/CRIndexDatabase.h"
#include "documents/index/CRIndexOperation.h"
#include "log/Log.h"
#include "store/ManagedObjectContext.h"
#include "weblinks/model/CRWebLinkAddress.h"
#include "weblinks/model/LinkListItem.h"
#include "weblinks/model/WebLinkQueries.h"

namespace corvane {

CRIndexerWebLinks::CRIndexerWebLinks(std::shared_ptr<store::ManagedObjectContext> parentContext,
                                     DatabaseProvider database)
    : CRModuleIndexer(std::move(parentContext), std::move(database)) {}

std::weak_ptr<CRIndexOperationDelegate> CRIndexerWebLinks::delegateHandle() {
    return std::static_pointer_cast<CRIndexOperationDelegate>(shared_from_this());
}

std::vector<std::shared_ptr<base::Operation>> CRIndexerWebLinks::prepareOperations() {
    std::vector<std::shared_ptr<base::Operation>> operations;
    auto context = managedObjectContext();
    auto database = indexDatabase();
    if (!context || !database) return operations;
    // The links belong to this context, so they are read on its queue; the operations carry the
    // values taken from them, not the managed objects.
    context->performAndWait([&] {
        for (auto* link : coredata::WebLinkQueries::webLinksIndexedInContext(false, *context)) {
            CRIndexItemValues item;
            item.objectID = link->objectID();
            item.crUIID = link->crUIID().value_or("");
            // The crUIID is the key by which didFinishOperation finds the link again and removes
            // its row, so a link without one gets no operation and its flag stays unset.
            if (item.crUIID.empty()) continue;
            item.indexType = kIndexType;
            item.indexMetadata = CRWebLinkAddress::indexMetadata(*link);
            item.displayName = link->displayName().value_or("");
            // No file: the title and comment are the whole text.
            auto read = std::make_shared<CRReadIndexOperation>(std::move(item));
            read->setIndexDatabaseQueue(database);
            read->setDelegate(delegateHandle());
            operations.push_back(std::move(read));
        }
    });
    return operations;
}

void CRIndexerWebLinks::didFinishOperation(CRIndexOperation& operation) {
    auto* read = dynamic_cast<CRReadIndexOperation*>(&operation);
    if (read) {
        if (!read->wroteEntry()) LOG_ERROR("Error on indexing weblink: %@", operation.indexItem().displayName);
        if (auto context = managedObjectContext()) {
            const bool indexed = read->wroteEntry();
            const auto& item = operation.indexItem();
            bool stillThere = false;
            context->performAndWait([&] {
                // Asked of the store through the parent, not of the objects
                // this context still holds: the link may have gone since the
                // run listed it.
                auto found = context->fetchObjectsForEntityNameWithPredicate(LinkListItem::kEntityName, "crUIID == %@",
                                                                            {store::Value(item.crUIID)});
                // A failed fetch counts as a missing link: a row just written is taken out again
                // and the flag is not touched.
                auto* link = found.ok() && !found->empty() ? dynamic_cast<LinkListItem*>(found->front()) : nullptr;
                stillThere = link != nullptr;
                if (link) link->setIsIndexed(indexed);
            });
            // A link deleted while its row was being written: the deletion
            // took out a row that was not there yet, so the row goes now.
            if (!stillThere && indexed)
                if (auto database = read->indexDatabaseQueue()) database->removeEntry(item.crUIID);
            if (stillThere) saveContext();
        }
    }
    CRModuleIndexer::didFinishOperation(operation);
}

void CRIndexerWebLinks::reset() {
    CRModuleIndexer::reset();
    auto parent = parentContext();
    if (!parent) return;
    auto child = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::PrivateQueue);
    child->setParentContext(parent);
    // Only the latest reset's context is kept, and that is the one waitForReset waits on. The
    // block below holds its child strongly, so an earlier reset still finishes after being
    // replaced here.
    m_resetContext = child;
    std::weak_ptr<store::ManagedObjectContext> weakParent = parent;
    child->perform([child, weakParent] {
        auto links = coredata::WebLinkQueries::allWebLinksInContext(*child);
        if (links.empty()) return;
        for (auto* link : links) link->setIsIndexed(false);
        if (!child->save().ok()) return; // the flags stay as they were
        // Saving the child only moves the cleared flags up into the parent, so the parent has to
        // be saved in turn, on its own queue, for them to reach the store.
        if (auto main = weakParent.lock()) {
            main->perform([weakParent] {
                if (auto p = weakParent.lock(); p && p->hasChanges()) (void)p->save();
            });
        }
    });
}

void CRIndexerWebLinks::waitForReset() {
    // The order matters: the child's block is what queues the parent's save, so the child's queue
    // must be drained first and the parent's second.
    if (m_resetContext) m_resetContext->performAndWait([] {});
    if (auto parent = parentContext()) parent->performAndWait([] {});
}

} // namespace corvane
