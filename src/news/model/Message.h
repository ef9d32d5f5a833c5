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

class MessageAttachment;

// A push message (type 0) or a server status message (type 1).
class Message : public store::ManagedObject {
public:
    static constexpr const char* kEntityName = CREntityNames::kMessage;
    static constexpr std::int32_t kTypePush = 0;
    static constexpr std::int32_t kTypeServerStatus = 1;

    STORE_ATTRIBUTE(std::string, text, setText)
    STORE_ATTRIBUTE(std::string, title, setTitle)
    STORE_ATTRIBUTE(std::int32_t, type, setType)
    STORE_ATTRIBUTE(bool, isNew, setIsNew)
    STORE_ATTRIBUTE(bool, isHidden, setIsHidden)
    STORE_ATTRIBUTE(std::string, crUIID, setCrUIID)
    STORE_ATTRIBUTE(base::Date, timestamp, setTimestamp)
    STORE_ATTRIBUTE(base::Date, created, setCreated)
    STORE_ATTRIBUTE(std::string, sectionIdentifier, setSectionIdentifier)
    CORVANE_TO_MANY(MessageAttachment, attachments)

    // The day key of a moment in the device's time zone: its date as
    // yyyyMMdd ("20260309"), so that no two days share a key.
    static std::string dayKeyOfDate(base::Date date);
    // Sets the timestamp and the day key that goes with it.
    void setTimestampAndDayKey(base::Date date);

protected:
    // New and visible from the moment it is inserted, which is its timestamp.
    void awakeFromInsert() override;
};

} // namespace corvane
