#pragma once

namespace corvane {

class DocumentVersion;

// Moves a user's PDF bookmark list from the file of one version to the file
// of another. The PDF layer sits above the library, so the viewers implement
// it and whoever asks a document to carry its bookmarks hands one in.
class CRPDFBookmarkCopier {
public:
    virtual ~CRPDFBookmarkCopier() = default;
    // Writes the source's list as the target's when it holds at least one
    // bookmark; false when nothing was written. Call on the versions' queue.
    virtual bool copyPDFBookmarks(const DocumentVersion& source, const DocumentVersion& target) const = 0;
};

} // namespace corvane
