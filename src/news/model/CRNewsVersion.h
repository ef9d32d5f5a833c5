#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/Date.h"
#include "core/services/CREntityNames.h"
#include "core/services/DatastoreModel.h"
#include "store/ManagedObject.h"

namespace corvane {

class CRNews;

// One version of a news item; its file is news folder / fileHash + "." +
// the extension of fileName.
class CRNewsVersion : public store::ManagedObject {
public:
    static constexpr const char* kEntityName = CREntityNames::kCRNewsVersion;

    STORE_ATTRIBUTE(std::string, crUIID, setCrUIID)
    STORE_ATTRIBUTE(std::string, fileGuid, setFileGuid)
    STORE_ATTRIBUTE(std::string, revision, setRevision)
    STORE_ATTRIBUTE(std::string, comment, setComment)
    STORE_ATTRIBUTE(std::string, fileName, setFileName)
    STORE_ATTRIBUTE(std::string, fileHash, setFileHash)
    STORE_ATTRIBUTE(std::int64_t, fileSize, setFileSize)
    STORE_ATTRIBUTE(std::string, fileMimeType, setFileMimeType)
    STORE_ATTRIBUTE(std::string, fileLocation, setFileLocation)
    STORE_ATTRIBUTE(base::Date, createdAt, setCreatedAt)
    STORE_ATTRIBUTE(base::Date, fileModifiedAt, setFileModifiedAt)
    STORE_ATTRIBUTE(base::Date, downloadedAt, setDownloadedAt)
    CORVANE_TO_ONE(CRNews, news, setNews)

protected:
    // A fresh UUID text until the server's identifier replaces it.
    void awakeFromInsert() override;
};

} // namespace corvane
