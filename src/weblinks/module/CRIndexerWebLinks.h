#pragma once

#include <memory>
#include <vector>

#include "documents/index/CRModuleIndexer.h"

namespace corvane {

// The weblinks' share of the full-text index: a run writes one row of the
// index type "LinkListItem" per link not yet indexed (its title and
// comment as the row's metadata, CRWebLinkAddress::indexMetadata), in
// title order, and marks each link indexed once its row is written; a link
// whose row could not be written stays unmarked, so the next run tries it
// again. A link deleted while its row is being written loses that row
// too (the index manager takes out the rows of links deleted before).
// A reset of the whole index marks every link as not indexed.
class CRIndexerWebLinks : public CRModuleIndexer {
public:
    static constexpr const char* kIndexType = "LinkListItem";

    CRIndexerWebLinks(std::shared_ptr<store::ManagedObjectContext> parentContext, DatabaseProvider database);

    // Returns at once; the flags are cleared and saved (through the parent
    // context) on a new child context's queue.
    void reset() override;
    // Blocks until a reset's clearing has been saved (tests, shutdown).
    void waitForReset();

    void didFinishOperation(CRIndexOperation& operation) override;

protected:
    std::vector<std::shared_ptr<base::Operation>> prepareOperations() override;

private:
    std::weak_ptr<CRIndexOperationDelegate> delegateHandle();
    std::shared_ptr<store::ManagedObjectContext> m_resetContext;
};

} // namespace corvane
