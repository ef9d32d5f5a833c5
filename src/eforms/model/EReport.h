#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/Date.h"
#include "core/services/CREntityNames.h"
#include "core/services/DatastoreModel.h"
#include "documents/model/BaseItem.h"

namespace corvane {

// An eForm definition (template) or a form filled from one.
class EReport : public BaseItem {
public:
    static constexpr const char* kEntityName = CREntityNames::kEReport;

    static constexpr const char* kStateDefinition = "0 definition";
    static constexpr const char* kStateSaved = "1 saved";
    static constexpr const char* kStateSubmitted = "2 submitted";
    static constexpr const char* kStateSent = "3 sent";
    static constexpr const char* kStateReceived = "4 received";
    static constexpr const char* kStateTrashed = "5 trashed";

    STORE_ATTRIBUTE(std::string, guid, setGuid)
    STORE_ATTRIBUTE(std::string, serverPath, setServerPath)
    STORE_ATTRIBUTE(std::string, state, setState)
    STORE_ATTRIBUTE(base::Date, submittedDate, setSubmittedDate)
    STORE_ATTRIBUTE(std::string, fileHash, setFileHash)
    STORE_ATTRIBUTE(std::string, fileGuid, setFileGuid)
    STORE_ATTRIBUTE(std::string, fileName, setFileName)
    STORE_ATTRIBUTE(std::int64_t, fileSize, setFileSize)
    STORE_ATTRIBUTE(std::string, lastVersionId, setLastVersionId)
    STORE_ATTRIBUTE(std::string, userRemark, setUserRemark)
    STORE_ATTRIBUTE(base::Date, updateDate_, setUpdateDate_)
    STORE_ATTRIBUTE(double, verticalScrollPosition_, setVerticalScrollPosition_)
    STORE_ATTRIBUTE(std::int64_t, transferredBytes_, setTransferredBytes_)
    STORE_ATTRIBUTE(bool, isIndexed, setIsIndexed)
    STORE_ATTRIBUTE(std::string, searchResult, setSearchResult)
    CORVANE_TO_ONE(EReport, parent, setParent)
    CORVANE_TO_MANY(EReport, children)

    // The definition archive stored under its hash: eReports folder /
    // fileHash + ".zip"; none when fileHash is not a 32-digit hex hash.
    std::optional<std::string> localURL_() const;
    // The filled form's archive: eReports folder / crUIID + ".zip"; none
    // when crUIID is not a plain file name.
    std::optional<std::string> zipFilePath() const;
    // Extracted folder / crUIID; none when crUIID is empty or not a plain name.
    std::optional<std::string> workingFolderPath() const;
    // A file exists at localURL_ or, failing that, at zipFilePath.
    bool isDownloaded() const;
};

} // namespace corvane
