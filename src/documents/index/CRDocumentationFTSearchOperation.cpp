/*
 * Runs one full-text search over the documentation and records the hits in the model. The index
 * answers with identities, which are matched to DocumentVersion objects through `crUIID`. Marks
 * are made in a private child context and saved batch by batch into the context passed in, so its
 * owner must save that one to carry them further.
 */
#include "documents/index/CRDocumentationFTSearchOperation.h"

#include <algorithm>

#include "base/Date.h"
#include "documents/model/Document.h"
#include "documents/model/DocumentVersion.h"
#include "documents/index/CRFTSQuery.h"
#include "documents/index/CRIndexDatabase.h"
#include "store/ManagedObject.h"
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
    // Text without a searchable word ends here, leaving foundIdentities() empty.
    if (CRFTSQuery::words(m_searchText).empty()) {
        return;
    }
    // The callback lets the index query stop early on a cancel.
    m_found = m_database->phrasePrefixIndexIds(m_searchText, std::nullopt, [this] { return isCancelled(); });
    auto updating = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::PrivateQueue);
    updating->setParentContext(m_context);
    updating->performAndWait([&] {
        // The hits are fetched a batch at a time: one query per batch rather
        // than one per hit, which at library size is most of a search's time.
        for (std::size_t first = 0; first < m_found.size(); first += kFetchBatch) {
            // Batches saved before the cancel keep their marks.
            if (isCancelled()) {
                return; // what was not pushed yet is dropped
            }
            store::Value::Array batch;
            // The minimum cuts the last batch short: 450 hits are fetched as 200, 200 and 50.
            for (std::size_t i = first; i < std::min(m_found.size(), first + kFetchBatch); ++i) {
                batch.emplace_back(m_found[i]);
            }
            auto versions = updating->fetchObjectsForEntityNameWithPredicate(DocumentVersion::kEntityName,
                                                                             "crUIID IN %@", {store::Value(batch)});
            // A failed fetch loses only its own batch; the following ones are still tried.
            if (!versions.ok()) {
                continue;
            }
            for (store::ManagedObject* object : versions.value()) {
                auto* version = dynamic_cast<DocumentVersion*>(object);
                if (!version) {
                    continue;
                }
                version->setSearchResult(m_searchText);
                // The document is touched too, so that a change to one of its versions shows on
                // the document itself. A version may have no document.
                if (Document* document = version->document()) {
                    document->setLastChange(base::Date::now());
                }
            }
            // Early hits reach the screens while the rest is still marked.
            if (updating->hasChanges()) {
                (void)updating->save();
            }
        }
    });
}

} // namespace corvane
