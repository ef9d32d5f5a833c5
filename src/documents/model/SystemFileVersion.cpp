/*
 * Fills a system file version from a server record and gives a new one its local identity. The
 * hash is checked before the first setter runs, which is what leaves the object untouched when a
 * record is refused.
 */
#include "documents/model/SystemFileVersion.h"

#include "base/UUID.h"
#include "core/services/CRPreferences.h"
#include "documents/model/CRPathSafety.h"
#include "documents/model/CRServerRecord.h"

namespace corvane {

void SystemFileVersion::awakeFromInsert() { setCrUIID(base::UUID::random().uuidString()); }

base::Result<void> SystemFileVersion::updateVersionWithDictionary(const base::ValueDictionary& dictionary) {
    auto hash = record::text(dictionary, "fileHash");
    // An absent or empty hash passes and is stored as it came.
    if (hash && !hash->empty() && !CRPathSafety::isValidFileHash(*hash)) {
        return base::Error(CRPreferences::errorDomain(), -1, "Invalid system file record",
                           "The file hash is not 32 hexadecimal digits.");
    }
    setVersionID(record::text(dictionary, "id"));
    setFileGuid(record::text(dictionary, "fileGuid"));
    setFileHash(hash);
    setFileModifiedAt(record::date(dictionary, "fileModifiedAt"));
    setFileSourceFileName(record::text(dictionary, "fileName"));
    setFileSize(record::integer(dictionary, "fileSize"));
    return {};
}

} // namespace corvane
