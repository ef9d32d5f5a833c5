/*
 * Gives a stored document version its local behaviour: its identity, its paths on disk, its
 * confirmation and the text it adds to the search index. Paths derive from fileHash, and
 * filePath() also takes the extension from the owning Document, so an invalid or absent hash means
 * no path at all. The download and cleanup methods build on those paths and treat a missing one as
 * nothing to do.
 */
#include "documents/DocumentVersion.h"

#include <cstdlib>
#include <filesystem>

#include "base/UUID.h"
#include "core/CRPathUtilities.h"
#include "core/CRUtilities.h"
#include "documents/CRPathSafety.h"
#include "documents/Document.h"

namespace corvane {

// strtof reads the longest numeric prefix, so "3.1b" gives 3.1 and "Rev 3" gives 0. `end` still
// equals `begin` when nothing was parsed.
float DocumentVersion::floatVersion() const {
    std::string text = version().value_or("");
    const char* begin = text.c_str();
    char* end = nullptr;
    float value = std::strtof(begin, &end);
    return end == begin ? 0.0f : value;
}

bool DocumentVersion::isValid() const {
    auto from = validityDate();
    return !from || *from <= base::Date::now();
}

std::string DocumentVersion::generateCRUIID() { return base::UUID::random().uuidString(); }

void DocumentVersion::awakeFromInsert() { setCrUIID(generateCRUIID()); }

// Only these two types have their working folder cleared here. The file at filePath() is not
// touched.
void DocumentVersion::prepareForDeletion() {
    auto* doc = document();
    if (!doc) return;
    auto type = doc->appType().value_or("");
    if (type == "htmlzip" || type == "epub") removeArchive();
}

// True for the first version of each run of equal revision numbers in the document's sorted order:
// A, A, B gives true, false, true. Two absent numbers count as equal. A version without a
// document, or not in its list, shows its number.
bool DocumentVersion::showRevisionNumber() const {
    auto* doc = document();
    if (!doc) return true;
    auto sorted = doc->versionsSortedByVersion();
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        if (sorted[i] != this) continue;
        if (i == 0) return true;
        return sorted[i - 1]->revisionNumber() != revisionNumber();
    }
    return true;
}

// A second call changes nothing, so the first local date is kept.
void DocumentVersion::confirm() {
    if (isConfirmed()) return;
    setLocalConfirmationDate(base::Date::now());
    setConfirmationPending(true);
}

std::optional<std::string> DocumentVersion::filePath() const {
    auto hash = fileHash();
    if (!hash || !CRPathSafety::isValidFileHash(*hash)) return std::nullopt;
    std::string name = *hash;
    if (auto* doc = document()) {
        auto ext = doc->fileExtension();
        if (!ext.empty()) name += "." + ext;
    }
    // The hash was checked alone; this second check covers the extension, which comes from the
    // document. It must stay ahead of the join, because an absolute right-hand side of `/` would
    // replace the folder.
    if (!CRPathSafety::isSafePathComponent(name)) return std::nullopt;
    return (std::filesystem::path(CRPathUtilities::corvaneDocumentsFolderPath()) / name).string();
}

// Named by the bare hash, without extension, so it needs no document.
std::optional<std::string> DocumentVersion::workingFolder() const {
    auto hash = fileHash();
    if (!hash || !CRPathSafety::isValidFileHash(*hash)) return std::nullopt;
    return (std::filesystem::path(CRPathUtilities::corvaneTmpDocumentsFolderPath()) / *hash).string();
}

// Takes the sync date from the file itself rather than the clock. A missing file, or an absent
// path, clears the date.
void DocumentVersion::didDownload() {
    auto path = filePath();
    std::error_code ec;
    if (path && std::filesystem::exists(*path, ec)) {
        setLastSyncDate(CRUtilities::fileCreationDate(*path));
    } else {
        setLastSyncDate(std::nullopt);
    }
}

// Also returns true when there was no folder to remove, so the result does not tell whether
// anything was deleted.
bool DocumentVersion::removeArchive() {
    auto folder = workingFolder();
    std::error_code ec;
    if (folder && std::filesystem::is_directory(*folder, ec)) {
        CRUtilities::removeDirectoryContent(*folder);
        CRUtilities::removeDircetory(*folder);
    }
    return true;
}

std::string DocumentVersion::indexMetadata() const {
    return versionInfoText().value_or("") + " " + revisionNumber().value_or("");
}

} // namespace corvane
