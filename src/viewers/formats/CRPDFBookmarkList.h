#pragma once

#include <string>
#include <vector>

#include "base/Result.h"
#include "core/services/CRContainerPaths.h"
#include "documents/model/CRPDFBookmarkCopier.h"
#include "pdf/Types.h"

namespace corvane {

class DocumentVersion;

// The user's bookmark lists of PDF versions, one list per file: versions
// that share a file hash share their list, and the PDF files stay as the
// server sent them.
class CRPDFBookmarkList : public CRPDFBookmarkCopier {
public:
    // The lists live in `folder` (the app's own: folderIn its container).
    explicit CRPDFBookmarkList(std::string folder);
    // Library/PDFBookmarks of the container.
    static std::string folderIn(const CRContainerPaths& paths);

    // An error for a version without a sound file hash or an unreadable list.
    base::Result<std::vector<pdf::Bookmark>> bookmarksForVersion(const DocumentVersion& version) const;
    base::Result<void> setBookmarksForVersion(const DocumentVersion& version,
                                              const std::vector<pdf::Bookmark>& bookmarks) const;

    bool copyPDFBookmarks(const DocumentVersion& source, const DocumentVersion& target) const override;

private:
    std::string m_folder;
};

} // namespace corvane
