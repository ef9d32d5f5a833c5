#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/Date.h"
#include "base/Result.h"
#include "base/Value.h"
#include "core/services/CREntityNames.h"
#include "core/services/DatastoreModel.h"
#include "store/ManagedObject.h"

namespace corvane {

class CRContainerPaths;
class Document;

// One version of a document as the server lists it; not a library item.
class DocumentVersion : public store::ManagedObject {
public:
    static constexpr const char* kEntityName = CREntityNames::kDocumentVersion;

    STORE_ATTRIBUTE(std::string, version, setVersion)
    STORE_ATTRIBUTE(std::string, revisionNumber, setRevisionNumber)
    STORE_ATTRIBUTE(std::string, versionInfoText, setVersionInfoText)
    STORE_ATTRIBUTE(std::string, modified, setModified)
    STORE_ATTRIBUTE(base::Date, modifiedDate, setModifiedDate)
    STORE_ATTRIBUTE(std::string, fileHash, setFileHash)
    STORE_ATTRIBUTE(std::string, fileGuid, setFileGuid)
    STORE_ATTRIBUTE(std::string, fileName, setFileName)
    STORE_ATTRIBUTE(std::int64_t, fileSize, setFileSize)
    STORE_ATTRIBUTE(bool, isDownloaded, setIsDownloaded)
    STORE_ATTRIBUTE(base::Date, lastSyncDate, setLastSyncDate)
    STORE_ATTRIBUTE(base::Date, validityDate, setValidityDate)
    STORE_ATTRIBUTE(base::Date, expirationDate, setExpirationDate)
    STORE_ATTRIBUTE(base::Date, confirmationDate, setConfirmationDate)
    STORE_ATTRIBUTE(base::Date, localConfirmationDate, setLocalConfirmationDate)
    STORE_ATTRIBUTE(bool, confirmationPending, setConfirmationPending)
    STORE_ATTRIBUTE(bool, isConfirmationRequired, setIsConfirmationRequired)
    STORE_ATTRIBUTE(base::Date, confirmationRequiredUntil, setConfirmationRequiredUntil)
    STORE_ATTRIBUTE(bool, isIndexed, setIsIndexed)
    STORE_ATTRIBUTE(std::int32_t, indexingStarted, setIndexingStarted)
    STORE_ATTRIBUTE(std::string, searchResult, setSearchResult)
    STORE_ATTRIBUTE(std::string, crUIID, setCrUIID)
    STORE_ATTRIBUTE(bool, watermarksAlreadyRemoved, setWatermarksAlreadyRemoved)
    STORE_ATTRIBUTE(std::string, htmlZipUtilityJSScriptName, setHtmlZipUtilityJSScriptName)
    STORE_ATTRIBUTE(std::string, htmlZipDayNightStylesheetPath, setHtmlZipDayNightStylesheetPath)
    STORE_ATTRIBUTE(bool, needsDeletion, setNeedsDeletion)
    STORE_ATTRIBUTE(std::string, lastSyncStatus, setLastSyncStatus)
    STORE_ATTRIBUTE(std::string, state, setState)
    CORVANE_TO_ONE(Document, document, setDocument)

    // The leading number of `version`; 0 when it has none.
    float floatVersion() const;
    // A version number as floatVersion reads it (0 when it is none).
    static float floatVersionOf(const std::string& text);
    // validityDate is absent or not later than now.
    bool isValid() const;
    bool isConfirmed() const { return confirmationDate().has_value() || localConfirmationDate().has_value(); }

    static std::string generateCRUIID();
    // False when the version just before this one shares its revision label.
    bool showRevisionNumber() const;
    // Sets the local confirmation date and the pending mark, once.
    void confirm();
    // The version's file in the documents folder: its hash and the document's
    // extension. None without a hash, or when the hash or the extension
    // could leave the folder.
    std::optional<std::string> filePath(const CRContainerPaths& paths) const;
    // The name of that file: none where filePath gives none.
    std::optional<std::string> storedFileName() const;
    std::optional<std::string> localURL(const CRContainerPaths& paths) const { return filePath(paths); }
    // Where an HTML-zip or ePub version is unpacked; none without a sound hash.
    std::optional<std::string> workingFolder(const CRContainerPaths& paths) const;
    // lastSyncDate becomes the creation date of the file, or none without one.
    void didDownload(const CRContainerPaths& paths);
    // Unpacks the version's file as a zip archive into the folder. The
    // archive goes into a temporary folder beside it first and replaces the
    // folder only once complete; entries that would land outside it, links
    // and archives past the size limits are refused and change nothing.
    bool expandArchiveToFolder(const CRContainerPaths& paths, const std::string& folder);
    // expandArchiveToFolder with the working folder.
    bool expandArchive(const CRContainerPaths& paths);
    // Removes the working folder when it exists; always true.
    bool removeArchive(const CRContainerPaths& paths);
    // Fills the version from a second-generation version record. A
    // "fileHash" that is not 32 hexadecimal digits (it names the file on
    // the device) refuses the whole record and changes nothing.
    base::Result<void> updateVersionWithDictionary(const base::ValueDictionary& record);
    // The full-text index's face of the version.
    std::string indexMetadata() const;
    std::string indexType() const { return "Version"; }

protected:
    void awakeFromInsert() override;
    void prepareForDeletion() override;
};

} // namespace corvane
