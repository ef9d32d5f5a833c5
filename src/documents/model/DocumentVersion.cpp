/*
 * Gives a stored document version its behaviour: reading version numbers, confirming, taking over
 * a server record, and tying the object to its file and unpacked folder on disk. The file hash
 * links these parts: updateVersionWithDictionary stores it, storedFileName and filePath build the
 * file's name from it, and workingFolder names the unpack folder after it. expandArchive needs the
 * version's file in place and fills that folder; removeArchive clears it, also when an HTML-zip or
 * ePub version is deleted.
 */
#include "documents/model/DocumentVersion.h"

#include <cstdlib>
#include <filesystem>

#include "base/UUID.h"
#include "core/services/CRContainerPaths.h"
#include "core/services/CRPreferences.h"
#include "core/services/CRStoreFolders.h"
#include "core/services/CRUtilities.h"
#include "documents/model/CRDocumentFileName.h"
#include "documents/model/CRPathSafety.h"
#include "documents/model/CRServerRecord.h"
#include "documents/model/Document.h"
#include "log/Log.h"
#include "zip/Archive.h"

namespace corvane {

float DocumentVersion::floatVersion() const { return floatVersionOf(version().value_or("")); }

float DocumentVersion::floatVersionOf(const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    float value = std::strtof(begin, &end);
    // strtof reads as far as the text is a number, so "2.5b" gives 2.5. It leaves `end` at `begin`
    // when it read nothing, as for "" or "draft".
    return end == begin ? 0.0f : value;
}

bool DocumentVersion::isValid() const {
    auto from = validityDate();
    return !from || *from <= base::Date::now();
}

std::string DocumentVersion::generateCRUIID() { return base::UUID::random().uuidString(); }

// A new version has an identity from the start, before any record is applied;
// updateVersionWithDictionary replaces it when the record brings an id.
void DocumentVersion::awakeFromInsert() { setCrUIID(generateCRUIID()); }

void DocumentVersion::prepareForDeletion() {
    auto* doc = document();
    if (!doc) return;
    auto type = doc->appType().value_or("");
    // Only these two types are unpacked into a working folder. The type is the document's, so a
    // version without a document is left alone above.
    if (type != "htmlzip" && type != "epub") return;
    // The store deletes with nothing to hand: the folders are those of the
    // store the version lives in.
    const CRContainerPaths* paths = CRStoreFolders::of(*this);
    if (!paths) {
        LOG_ERROR("The store has no folders: the unpacked files of version %@ stay", crUIID().value_or(""));
        return;
    }
    removeArchive(*paths);
}

bool DocumentVersion::showRevisionNumber() const {
    auto* doc = document();
    if (!doc) return true;
    auto sorted = doc->versionsSortedByVersion();
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        if (sorted[i] != this) continue;
        if (i == 0) return true;
        // With the labels A, A, B in sorted order the answers are true, false, true. Two
        // neighbours that both lack a label count as equal.
        return sorted[i - 1]->revisionNumber() != revisionNumber();
    }
    return true;
}

void DocumentVersion::confirm() {
    // Keeps the first local date, and keeps a version that already has a confirmationDate from
    // being marked as pending.
    if (isConfirmed()) return;
    setLocalConfirmationDate(base::Date::now());
    setConfirmationPending(true);
}

std::optional<std::string> DocumentVersion::storedFileName() const {
    auto hash = fileHash();
    if (!hash) return std::nullopt;
    const auto* doc = document();
    return CRDocumentFileName::storedFileName(*hash, doc ? doc->fileExtension() : std::string());
}

std::optional<std::string> DocumentVersion::filePath(const CRContainerPaths& paths) const {
    auto name = storedFileName();
    if (!name) return std::nullopt;
    // A stored name is one safe component (a hash and an extension): it is
    // appended as `/` would, without parsing the folder's path each time.
    std::string path = paths.corvaneDocumentsFolderPath();
    if (!path.empty() && path.back() != '/') path += '/';
    return path += *name;
}

std::optional<std::string> DocumentVersion::workingFolder(const CRContainerPaths& paths) const {
    auto hash = fileHash();
    // The hash becomes a folder name that removeArchive deletes with its content, so a malformed
    // one must give no path at all.
    if (!hash || !CRPathSafety::isValidFileHash(*hash)) return std::nullopt;
    return (std::filesystem::path(paths.corvaneTmpDocumentsFolderPath()) / *hash).string();
}

void DocumentVersion::didDownload(const CRContainerPaths& paths) {
    auto path = filePath(paths);
    std::error_code ec;
    if (path && std::filesystem::exists(*path, ec)) {
        setLastSyncDate(CRUtilities::fileCreationDate(*path));
    } else {
        setLastSyncDate(std::nullopt);
    }
}

bool DocumentVersion::removeArchive(const CRContainerPaths& paths) {
    auto folder = workingFolder(paths);
    std::error_code ec;
    if (folder && std::filesystem::is_directory(*folder, ec)) {
        CRUtilities::removeDirectoryContent(*folder);
        CRUtilities::removeDircetory(*folder);
    }
    return true;
}

bool DocumentVersion::expandArchiveToFolder(const CRContainerPaths& paths, const std::string& folder) {
    auto path = filePath(paths);
    if (!path || folder.empty()) return false;
    namespace fs = std::filesystem;
    const fs::path target(folder);
    // For a folder given without a trailing slash this is a sibling of the target, so the rename
    // stays within one directory. The random suffix keeps two unpackings of the same version
    // apart.
    const fs::path partial = target.string() + ".part-" + base::UUID::random().uuidString();
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (!archive::extractArchive(*path, partial.string()).ok()) {
        fs::remove_all(partial, ec);
        return false;
    }
    // A directory cannot be renamed onto a non-empty one, so the old folder goes first; by now the
    // new content is complete.
    fs::remove_all(target, ec);
    fs::rename(partial, target, ec);
    if (ec) {
        fs::remove_all(partial, ec);
        return false;
    }
    return true;
}

bool DocumentVersion::expandArchive(const CRContainerPaths& paths) {
    auto folder = workingFolder(paths);
    return folder && expandArchiveToFolder(paths, *folder);
}

base::Result<void> DocumentVersion::updateVersionWithDictionary(const base::ValueDictionary& dictionary) {
    auto hash = record::text(dictionary, "fileHash");
    // Checked before the first setter, so a refused record leaves the version untouched. A missing
    // or empty hash is accepted.
    if (hash && !hash->empty() && !CRPathSafety::isValidFileHash(*hash)) {
        return base::Error(CRPreferences::errorDomain(), -1, "Invalid version record",
                           "The version's file hash is not 32 hexadecimal digits.");
    }
    // The identity stays when a record lacks one: the index and the
    // confirmations are keyed on it.
    if (auto id = record::text(dictionary, "id"); id && !id->empty()) setCrUIID(id);
    setVersionInfoText(record::text(dictionary, "comment"));
    setRevisionNumber(record::text(dictionary, "revision"));
    setIsConfirmationRequired(record::flag(dictionary, "isConfirmationRequired").value_or(false));
    if (record::has(dictionary, "createdAt")) setModifiedDate(record::date(dictionary, "createdAt"));
    // Runs after createdAt so that it wins: created on 1 March and modified on 5 March leaves 5
    // March. With neither, the stored date stays.
    if (auto modifiedAt = record::date(dictionary, "modifiedAt")) setModifiedDate(modifiedAt);
    setExpirationDate(record::date(dictionary, "validTo"));
    setValidityDate(record::date(dictionary, "validFrom"));
    setFileHash(hash);
    setFileGuid(record::text(dictionary, "fileGuid"));
    setFileName(record::text(dictionary, "sourceFileName"));
    setFileSize(record::integer(dictionary, "fileSize"));
    setHtmlZipUtilityJSScriptName(record::text(dictionary, "htmlZipUtilityJSScriptName"));
    setHtmlZipDayNightStylesheetPath(record::text(dictionary, "htmlZipDayNightStylesheetPath"));
    // Unlike the validity dates above, the deadline is kept when the record does not mention it.
    if (record::has(dictionary, "confirmationRequiredUntil"))
        setConfirmationRequiredUntil(record::date(dictionary, "confirmationRequiredUntil"));
    return {};
}

std::string DocumentVersion::indexMetadata() const {
    return versionInfoText().value_or("") + " " + revisionNumber().value_or("");
}

} // namespace corvane
