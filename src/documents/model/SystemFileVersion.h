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

class SystemFile;

class SystemFileVersion : public store::ManagedObject {
public:
    static constexpr const char* kEntityName = CREntityNames::kSystemFileVersion;

    STORE_ATTRIBUTE(std::string, versionID, setVersionID)
    STORE_ATTRIBUTE(std::string, fileGuid, setFileGuid)
    STORE_ATTRIBUTE(std::string, fileHash, setFileHash)
    STORE_ATTRIBUTE(base::Date, fileModifiedAt, setFileModifiedAt)
    STORE_ATTRIBUTE(std::int64_t, fileSize, setFileSize)
    STORE_ATTRIBUTE(std::string, fileSourceMimeType, setFileSourceMimeType)
    STORE_ATTRIBUTE(std::string, fileSourceFileName, setFileSourceFileName)
    STORE_ATTRIBUTE(std::string, crUIID, setCrUIID)
    STORE_ATTRIBUTE(base::Date, createdAt, setCreatedAt)
    CORVANE_TO_ONE(SystemFile, systemFile, setSystemFile)

    // Fills the version from a second-generation system-file version record
    // ("id", "fileGuid", "fileHash", "fileModifiedAt", "fileName",
    // "fileSize"); a missing key stores none. A "fileHash" that is not 32
    // hexadecimal digits (it names the file on the device) refuses the whole
    // record and changes nothing.
    base::Result<void> updateVersionWithDictionary(const base::ValueDictionary& record);

protected:
    // A new version gets a local identity at once.
    void awakeFromInsert() override;
};

} // namespace corvane
