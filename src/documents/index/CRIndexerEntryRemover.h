#pragma once

#include <memory>
#include <string>

#include "documents/model/CRIndexEntryRemover.h"

namespace corvane {

class CRModuleIndexer;

// The catalogue import's and the document manager's way to drop a version's
// row from the full-text index: the removal runs on the indexer's removal
// queue, one at a time beside its indexing, so the caller never waits for
// the index. Once the indexer is gone the request is dropped (the next run's
// repair keeps flags and rows in step).
class CRIndexerEntryRemover : public CRIndexEntryRemover {
public:
    // `indexer`: the documentation module's; held weakly.
    explicit CRIndexerEntryRemover(const std::shared_ptr<CRModuleIndexer>& indexer);
    void removeIndexEntryForVersion(const std::string& crUIID, const std::string& fileHash) override;

private:
    std::weak_ptr<CRModuleIndexer> m_indexer;
};

} // namespace corvane
