/*
 * Declares the stored record of one document version, with its file data, dates, confirmation
 * state and indexing state. The attributes read as optionals, so callers must handle an absent
 * value, and the setters accept nullopt to clear one. Derived answers such as isValid() and
 * isConfirmed() are computed from the attributes on each call and are not stored.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/Date.h"
#include "core/CREntityNames.h"
#include "core/DatastoreModel.h"
#include "store/ManagedObject.h"

namespace corvane {

// Declared only by name here; code that calls into the document must include its full header.
class Document;

// One version of a document as the server lists it; not a library item.
class DocumentVersion : public store::ManagedObject {
public:
    // Fetches name the entity through this constant, as the documentation search does.
    static constexpr const char* kEntityName = CREntityNames::kDocumentVersion;

    // `crUIID` is the key that the documentation search matches against the identities from the
    // index, and `searchResult` is where it leaves the search text of a hit.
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
    // validityDate is absent or not later than now.
    bool isValid() const;
    // Either date is enough. confirm() sets only the local one, so a version counts as confirmed
    // at once, while `confirmationPending` is still true.
    bool isConfirmed() const { return confirmationDate().has_value() || localConfirmationDate().has_value(); }

protected:
    // Assigns a random UUID as `crUIID`, so an inserted version has a key before other code uses
    // it.
    void awakeFromInsert() override;
};

} // namespace corvane
