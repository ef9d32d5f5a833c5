/*
 * Works out where a document version's file and working folder lie, and which format a document
 * has. Paths are composed from the container's folders and the version's file hash without looking
 * at the disk, so a returned path does not mean that something is there.
 */
#include "viewers/formats/CRVersionFiles.h"

#include <algorithm>
#include <filesystem>

#include "base/AsciiCase.h"
#include "core/services/CRContainerPaths.h"
#include "documents/model/CRDocumentFileName.h"
#include "documents/model/CRPathSafety.h"
#include "documents/model/Document.h"
#include "documents/model/DocumentVersion.h"

namespace corvane {

namespace {} // namespace

bool CRVersionFiles::isValidFileHash(const std::string& hash) { return CRPathSafety::isValidFileHash(hash); }

std::optional<std::string> CRVersionFiles::filePath(const CRContainerPaths& paths, const DocumentVersion& version) {
    const Document* document = version.document();
    // A version without a document is looked up with an empty extension; nullopt follows when no
    // stored name can be formed.
    auto name = CRDocumentFileName::storedFileName(version.fileHash().value_or(""),
                                                   document ? document->fileExtension() : std::string());
    if (!name) return std::nullopt;
    return (std::filesystem::path(paths.corvaneDocumentsFolderPath()) / *name).string();
}

std::optional<std::string> CRVersionFiles::workingFolder(const CRContainerPaths& paths, const DocumentVersion& version) {
    const std::string hash = version.fileHash().value_or("");
    // The hash becomes a folder name, so it is checked before being joined to the path; an absent
    // one goes through the same check as empty text.
    if (!isValidFileHash(hash)) {
        return std::nullopt;
    }
    return (std::filesystem::path(paths.corvaneTmpDocumentsFolderPath()) / hash).string();
}

// Matches "PDF" as well as "pdf", but not ".pdf" with its dot.
bool CRVersionFiles::isPDF(const Document& document) { return base::asciiLowercase(document.fileExtension()) == "pdf"; }

bool CRVersionFiles::isHTMLZip(const Document& document) {
    // Decided by the app type, not the file extension; a document without one is not an HTML zip.
    return base::asciiLowercase(document.appType().value_or("")) == "htmlzip";
}

} // namespace corvane
