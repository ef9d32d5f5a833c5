/*
 * Keeps bookmark lists outside the PDF files, keyed by the version's file hash. Reading and
 * writing both get their key from keyOf first, so a version without a valid hash never reaches the
 * store.
 */
#include "viewers/formats/CRPDFBookmarkList.h"

#include <filesystem>

#include "core/services/CRPreferences.h"
#include "documents/model/CRPathSafety.h"
#include "documents/model/DocumentVersion.h"
#include "pdf/BookmarkStore.h"

namespace corvane {

namespace {

base::Result<std::string> keyOf(const DocumentVersion& version) {
    // An absent hash and a malformed one give the same error, so callers need not tell them apart.
    auto hash = version.fileHash();
    if (!hash || !CRPathSafety::isValidFileHash(*hash))
        return base::Error(CRPreferences::errorDomain(), -1, "Bookmarks", "The version has no sound file hash.");
    return *hash;
}

} // namespace

CRPDFBookmarkList::CRPDFBookmarkList(std::string folder) : m_folder(std::move(folder)) {}

std::string CRPDFBookmarkList::folderIn(const CRContainerPaths& paths) {
    return (std::filesystem::path(paths.applicationLibraryFolderPath()) / "PDFBookmarks").string();
}

base::Result<std::vector<pdf::Bookmark>> CRPDFBookmarkList::bookmarksForVersion(const DocumentVersion& version) const {
    auto key = keyOf(version);
    if (!key.ok()) return key.error();
    // The store is made anew for each call; this object itself holds only the folder path.
    return pdf::BookmarkStore(m_folder).bookmarks(key.value());
}

base::Result<void> CRPDFBookmarkList::setBookmarksForVersion(const DocumentVersion& version,
                                                             const std::vector<pdf::Bookmark>& bookmarks) const {
    auto key = keyOf(version);
    if (!key.ok()) return key.error();
    return pdf::BookmarkStore(m_folder).setBookmarks(key.value(), bookmarks);
}

bool CRPDFBookmarkList::copyPDFBookmarks(const DocumentVersion& source, const DocumentVersion& target) const {
    auto list = bookmarksForVersion(source);
    // An empty or unreadable source list ends the copy here, so the target's own bookmarks are not
    // replaced by nothing. False therefore also means that there was nothing to copy.
    if (!list.ok() || list.value().empty()) return false;
    return setBookmarksForVersion(target, list.value()).ok();
}

} // namespace corvane
