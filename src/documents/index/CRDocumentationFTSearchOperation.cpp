#include "documents/index/CRDocumentationFTSearchOperation.h"

#include "base/Date.h"
#include "core/DocumentQueries.h"
#include "documents/Document.h"
#include "documents/DocumentVersion.h"
#include "documents/index/CRFTSQuery.h"
#include "documents/index/CRIndexDatabase.h"
#include "store/ManagedObjectContext.h"

namespace corvane {

CRDocumentationFTSearchOperation::CRDocumentationFTSearchOperation(std::string searchText,
                                                                   std::shared_ptr<store::ManagedObjectContext> context,
                                                                   std::shared_ptr<CRIndexDatabase> database)
    : m_searchText(std::move(searchText)), m_context(std::move(context)), m_database(std::move(database)) {}

void CRDocumentationFTSearchOperation::main() {
    if (isCancelled() || !m_context || !m_database) {
        return;
    }
    const auto expression = CRFTSQuery::phrasePrefixExpression(m_searchText);
    if (!expression) {
        return;
    }
    m_found = m_database->matchingIndexIds(*expression, std::nullopt, [this] { return isCancelled(); });
    auto updating = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::PrivateQueue);
    updating->setParentContext(m_context);
    updating->performAndWait([&] {
        for (std::size_t i = 0; i < m_found.size(); ++i) {
            if (isCancelled()) {
                return; // what was not pushed yet is dropped
            }
            auto* version = dynamic_cast<DocumentVersion*>(
                coredata::DocumentQueries::versionByCRUIIDAndContext(m_found[i], *updating));
            if (version) {
                version->setSearchResult(m_searchText);
                if (Document* document = version->document()) {
                    document->setLastChange(base::Date::now());
                }
            }
            // Early hits reach the screens while the rest is still marked.
            if (i % kSaveEvery == 1 && updating->hasChanges()) {
                (void)updating->save();
            }
        }
        if (updating->hasChanges()) {
            (void)updating->save();
        }
    });
}

} // namespace corvane
