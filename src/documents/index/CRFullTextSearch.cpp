#include "documents/index/CRFullTextSearch.h"

#include "base/BlockOperation.h"
#include "core/CREntityNames.h"
#include "documents/index/CRFTSQuery.h"
#include "documents/index/CRIndexDatabase.h"
#include "store/ManagedObject.h"
#include "store/ManagedObjectContext.h"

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
    if (indexType == "EReport") {
        return CREntityNames::kEReport;
    }
    if (indexType == "LinkListItem") {
        return CREntityNames::kLinkListItem;
    }
    if (indexType == "Version") {
        return CREntityNames::kDocumentVersion;
    }
    return {};
}

void CRFullTextSearch::searchWithCompletionHandler(CompletionHandler handler) {
    {
        std::lock_guard lock(m_mutex);
        m_completionHandler = std::move(handler);
    }
    std::weak_ptr<CRFullTextSearch> weakSelf = weak_from_this();
    auto search = std::make_shared<base::BlockOperation>();
    std::weak_ptr<base::BlockOperation> weakSearch = search;
    search->addExecutionBlock([weakSelf, weakSearch] {
        auto self = weakSelf.lock();
        if (!self) {
            return;
        }
        self->markMatches([weakSearch] {
            auto operation = weakSearch.lock();
            return !operation || operation->isCancelled();
        });
    });
    auto final = std::make_shared<base::BlockOperation>();
    std::weak_ptr<base::BlockOperation> weakFinal = final;
    final->addExecutionBlock([weakSelf, weakFinal] {
        auto self = weakSelf.lock();
        auto operation = weakFinal.lock();
        if (!self || !operation || operation->isCancelled()) {
            return;
        }
        CompletionHandler handler;
        {
            std::lock_guard lock(self->m_mutex);
            handler = self->m_completionHandler;
        }
        if (handler) {
            handler(false);
        }
    });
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

void CRFullTextSearch::markMatches(const std::function<bool()>& cancelled) {
    const std::string entity = entityNameForIndexType(m_indexType);
    const auto expression = CRFTSQuery::phrasePrefixExpression(m_searchText);
    auto database = m_database ? m_database() : nullptr;
    if (entity.empty() || !expression || !database || !m_parentContext) {
        return;
    }
    const auto ids = database->matchingIndexIds(*expression, m_indexType, cancelled);
    auto context = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::PrivateQueue);
    context->setParentContext(m_parentContext);
    context->performAndWait([&] {
        for (const auto& id : ids) {
            if (cancelled()) {
                return;
            }
            auto objects = context->fetchObjectsForEntityNameWithPredicate(entity, "crUIID == %@", {store::Value(id)});
            if (!objects.ok()) {
                continue;
            }
            for (store::ManagedObject* object : objects.value()) {
                object->set("searchResult", store::Value(m_searchText));
            }
        }
        if (context->hasChanges()) {
            (void)context->save();
        }
    });
}

} // namespace corvane
