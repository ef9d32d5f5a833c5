#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/Date.h"
#include "base/Value.h"
#include "core/services/CREntityNames.h"
#include "documents/model/BaseItem.h"

namespace corvane {

class CRContainerPaths;
class CRPDFBookmarkCopier;
class DocumentVersion;
class Folder;

// The settings that decide whether a document counts as new or read.
struct CRDocumentMarkSettings {
    bool markReadWhenOpened = false;
    bool markNewOnRevisionChange = false;
    std::optional<double> markModifiedDays;
    std::optional<double> markDownloadedDays;
    std::optional<std::string> memoFolderName;
};

// A document of the library. Numbers that hold a flag are read as booleans.
class Document : public BaseItem {
public:
    static constexpr const char* kEntityName = CREntityNames::kDocument;

    STORE_ATTRIBUTE(std::string, fileID, setFileID)
    STORE_ATTRIBUTE(std::string, fileName, setFileName)
    STORE_ATTRIBUTE(std::string, folderID, setFolderID)
    STORE_ATTRIBUTE(std::string, appType, setAppType)
    STORE_ATTRIBUTE(std::int32_t, confirmationRequired, setConfirmationRequired)
    STORE_ATTRIBUTE(base::Date, confirmBy, setConfirmBy)
    STORE_ATTRIBUTE(bool, isExportable, setIsExportable)
    STORE_ATTRIBUTE(bool, isSearchable, setIsSearchable)
    STORE_ATTRIBUTE(std::int32_t, priority, setPriority)
    STORE_ATTRIBUTE(bool, showInMenu, setShowInMenu)
    STORE_ATTRIBUTE(base::Date, validityDate, setValidityDate)
    STORE_ATTRIBUTE(base::Date, expirationDate, setExpirationDate)
    STORE_ATTRIBUTE(std::string, indexDocument, setIndexDocument)
    STORE_ATTRIBUTE(std::string, transformType, setTransformType)
    STORE_ATTRIBUTE(std::string, transformStylesheet, setTransformStylesheet)
    STORE_ATTRIBUTE(std::string, tocDocument, setTocDocument)
    STORE_ATTRIBUTE(std::string, tocStylesheet, setTocStylesheet)
    STORE_ATTRIBUTE(bool, showToc, setShowToc)
    STORE_ATTRIBUTE(std::string, openAt, setOpenAt)
    STORE_ATTRIBUTE(std::int32_t, viewMode, setViewMode)
    STORE_ATTRIBUTE(std::string, cdnUri, setCdnUri)
    STORE_ATTRIBUTE(std::int64_t, fileSize, setFileSize)
    STORE_ATTRIBUTE(bool, isWiFiOnlySync, setIsWiFiOnlySync)
    STORE_ATTRIBUTE(bool, isDownloading, setIsDownloading)
    STORE_ATTRIBUTE(std::int32_t, customDownloadOrder, setCustomDownloadOrder)
    STORE_ATTRIBUTE(std::int32_t, markedByUserAsOld, setMarkedByUserAsOld)
    STORE_ATTRIBUTE(bool, needsUpdate, setNeedsUpdate)
    STORE_ATTRIBUTE(std::int64_t, downloadedBytes_, setDownloadedBytes_)
    STORE_ATTRIBUTE(std::int32_t, displayInNews, setDisplayInNews)
    STORE_ATTRIBUTE(std::int32_t, displayInReports, setDisplayInReports)
    STORE_ATTRIBUTE(std::int32_t, docBrowser, setDocBrowser)
    STORE_ATTRIBUTE(std::int32_t, needsConfirm, setNeedsConfirm)
    STORE_ATTRIBUTE(std::int32_t, isFavourite, setIsFavourite)
    STORE_ATTRIBUTE(std::int32_t, downloadOrder, setDownloadOrder)
    CORVANE_TO_ONE(Folder, parentFolder, setParentFolder)
    CORVANE_TO_MANY(DocumentVersion, versions)
    CORVANE_TO_ONE(DocumentVersion, lastVersion, setLastVersion)

    // The path extension of fileName (without the dot; empty when none).
    std::string fileExtension() const;
    // The parent folder's totalPath with fileName appended; fileName alone without a parent.
    std::string totalPath() const;
    // The parent folder's totalPath; none without a parent.
    std::optional<std::string> totalParentPath() const;
    std::optional<std::string> fileHashForLastVersion() const;
    bool versionDownloaded() const;
    bool isNoticesDocument() const;
    bool isMemoDocument(const std::optional<std::string>& memoFolderName) const;

    static constexpr double secondsPerDay() { return 86400.0; }

    // The documents folder joined with the latest version's hash and the
    // file extension; none without a latest version or a sound hash.
    std::optional<std::string> localURL(const CRContainerPaths& paths) const;
    // The nearest document-group folder above the document, starting with its parent.
    Folder* groupFolder() const;
    // The folders through which the tree shows the document (a document
    // group and everything below it count as the document itself); from the
    // document upward, or root first when `fromRoot`.
    std::vector<Folder*> totalPathAsFolderArraySortedFromRoot(bool fromRoot) const;
    // Whether the type of the file (by its extension) is one of `utis`, ignoring case.
    bool isMatchingUTIs(const std::vector<std::string>& utis) const;
    bool isPDF() const;
    void setVersionDownloaded(bool downloaded);
    // The last version takes the creation date of its file as lastSyncDate.
    void lastSyncDate(const CRContainerPaths& paths);
    // Sets lastChange to now, so observers see the document as changed.
    void triggerChanges();
    // Confirms the last version, signals a change and, inside a folder,
    // posts kDocumentVersionDidConfirmNotification with the version's object ID.
    void confirm();
    bool isConfirmed() const;
    bool needsToBeConfirmed() const;

    std::vector<DocumentVersion*> versionsSortedByVersion() const;
    DocumentVersion* latestVersion() const;
    DocumentVersion* latestValidVersion() const;
    DocumentVersion* lastValidVersion() const;
    DocumentVersion* firstVersionWithCurrentRevision() const;
    std::size_t distinctRevisionNumberCount() const;
    bool revisionChanged() const;
    bool isOnceOpenedSinceLastSync() const;
    bool documentWithCurrentRevisionOnceOpened(const CRDocumentMarkSettings& settings) const;
    bool isNew(const CRDocumentMarkSettings& settings) const;
    bool checkDownloadedDaysForVersion(const DocumentVersion* version, const CRDocumentMarkSettings& settings) const;
    void addVersionsObject(DocumentVersion* version);
    // Carries the user's bookmarks to the newest version when it is
    // downloaded: from the next lower downloaded version with another file,
    // "bookmark.json" of an HTML-zip document, or the bookmark list of a PDF
    // through `pdf` (none: PDF lists stay where they are). True when
    // something was carried.
    bool copyBookmarksFromPreviouseVersion(const CRContainerPaths& paths, const CRPDFBookmarkCopier* pdf = nullptr);
    // Fills the document from a second-generation document record ("id",
    // "folderID", "displayName", "type", "openInExternalApp",
    // "isConfirmable", "isExportable", "isIndexable", "priority").
    void updateDocumentWithDictionary(const base::ValueDictionary& record);

private:
    DocumentVersion* highestVersion(bool validOnly) const;
};

} // namespace corvane
