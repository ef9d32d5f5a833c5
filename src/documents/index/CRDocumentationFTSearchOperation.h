#pragma once

#include <memory>
#include <string>

#include "base/Operation.h"

namespace store {
class ManagedObjectContext;
}

namespace corvane {

class CRIndexDatabase;

// Finds the rows whose content or metadata hold the search text as a phrase
// (its last word as a prefix) and marks each matching document version:
// its `searchResult` becomes the search text and its document is touched.
// Marks are pushed to the search's context every 20 hits and at the end.
class CRDocumentationFTSearchOperation : public base::Operation {
public:
    // Hits fetched, marked and pushed to the parent at a time.
    static constexpr std::size_t kFetchBatch = 200;

    CRDocumentationFTSearchOperation(std::string searchText, std::shared_ptr<store::ManagedObjectContext> context,
                                     std::shared_ptr<CRIndexDatabase> database);
    void main() override;

    // The identities the index answered, in its order (after main()).
    const std::vector<std::string>& foundIdentities() const { return m_found; }

private:
    std::string m_searchText;
    std::shared_ptr<store::ManagedObjectContext> m_context;
    std::shared_ptr<CRIndexDatabase> m_database;
    std::vector<std::string> m_found;
};

} // namespace corvane
