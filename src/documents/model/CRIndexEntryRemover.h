#pragma once

#include <string>

namespace corvane {

// The one thing the catalogue import asks of the documentation indexer: drop
// a version's entry from the full-text index. The import calls it only after
// its changes are saved, on the import's queue, with the version's local
// identity and file hash; an implementation hands the work to its own queue.
class CRIndexEntryRemover {
public:
    virtual ~CRIndexEntryRemover() = default;
    virtual void removeIndexEntryForVersion(const std::string& crUIID, const std::string& fileHash) = 0;
};

} // namespace corvane
