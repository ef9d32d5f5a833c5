/*
 * Declares the stored record of a library document: its attributes, its links to a parent folder
 * and to its versions, and a few read-only values worked out from them. The macros declare the
 * accessors by type, getter and setter name. An attribute can be unset, so the derived methods
 * choose a fallback for a missing value or link.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/Date.h"
#include "core/CREntityNames.h"
#include "documents/BaseItem.h"

namespace corvane {

class DocumentVersion;
class Folder;

// A document of the library. Numbers that hold a flag are read as booleans.
class Document : public BaseItem {
public:
    // Taken from the shared list of entity names rather than spelled out again here.
    static constexpr const char* kEntityName = CREntityNames::kDocument;

    // Getters such as `fileName` are read with a fallback, since unset differs from empty or 0.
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
    // None without a last version; otherwise that version's hash just as it is stored.
    std::optional<std::string> fileHashForLastVersion() const;
    // Looks at the last version alone: false if there is none or its flag is unset, even when an
    // older version has been downloaded.
    bool versionDownloaded() const;
    // Decided by the direct parent folder's flag; false without a parent or while that flag is
    // unset.
    bool isNoticesDocument() const;
};

} // namespace corvane
