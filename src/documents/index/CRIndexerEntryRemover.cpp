#include "documents/index/CRIndexerEntryRemover.h"

#include "documents/index/CRModuleIndexer.h"

namespace corvane {

CRIndexerEntryRemover::CRIndexerEntryRemover(const std::shared_ptr<CRModuleIndexer>& indexer) : m_indexer(indexer) {}

void CRIndexerEntryRemover::removeIndexEntryForVersion(const std::string& crUIID, const std::string&) {
    // The row is keyed by the identity alone; the file hash names no row.
    if (auto indexer = m_indexer.lock()) indexer->executeRemoveIndexEntry(crUIID, "Version");
}

} // namespace corvane
