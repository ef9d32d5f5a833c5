#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/Data.h"
#include "base/Date.h"
#include "base/KeyedArchive.h"
#include "base/Result.h"
#include "server/CRStatusMessage.h"

namespace corvane {

class CRPreferences;
class CRXMLDocument;

// What the content server has new for the user, per module, with the polling
// interval it asks for, the oldest app version it accepts and its status
// messages. Stored in the settings as "lastServerStatus".
class CRServerStatus {
public:
    static constexpr const char* kClassName = "CRServerStatus";

    std::int64_t newContentLibrary = 0;
    std::int64_t newContentEForms = 0;
    std::int64_t newContentAppStore = 0;
    std::int64_t newContentWebLinks = 0;
    std::int64_t newContentNewsTicker = 0;
    std::int64_t newContentBriefing = 0;
    std::int64_t newContentEnvironment = 0;
    std::int64_t newContentNotices = 0;
    std::int64_t newContentCrewMemo = 0;
    std::int64_t newContentStatusMessages = 0;
    std::int64_t checkStatusIntervalMinutes = 0;
    std::int64_t uploadLogs = 0;
    std::optional<std::string> minAppVersion;
    std::vector<CRStatusMessage> statusMessages;
    std::optional<base::Date> timeStamp;

    // Reads the "Status" counts, "MinAppVersion-iOS" and the "Message"
    // elements; what the document does not mention keeps its value.
    void configureWithXmlDocument(const CRXMLDocument& document);
    void readStatusValuesFromXmlDocument(const CRXMLDocument& document);
    void readMinAppVersionFromXmlDocument(const CRXMLDocument& document);
    void readMessagesFromXmlDocument(const CRXMLDocument& document);

    bool isNewContentAvailable(const CRPreferences& preferences) const;
    // The status messages this status announces: the second-generation
    // checker counts the new ones; a classic status document carries no count,
    // so there they are the messages it lists.
    std::int64_t statusMessageCount(const CRPreferences& preferences) const;
    // Interval and time stamp take no part.
    bool isEqual(const CRServerStatus& other) const;
    bool isEqualWithoutEnvironment(const CRServerStatus& other) const;
    bool operator==(const CRServerStatus& other) const { return isEqual(other); }
    std::string description() const;

    void encodeWithCoder(base::KeyedArchiver& coder) const;
    static std::optional<CRServerStatus> initWithCoder(base::KeyedUnarchiver& coder);
    base::Result<base::Data> archivedData() const;
    static base::Result<CRServerStatus> fromArchive(base::ByteView data);

    // The stored record ("lastServerStatus"), none when absent or unreadable.
    static std::optional<CRServerStatus> lastServerStatus(const CRPreferences& preferences);
    // Stores the record (with the app group's new-content counters), or removes it.
    static void setLastServerStatus(CRPreferences& preferences, const std::optional<CRServerStatus>& status);
};

// Equality of optional records: none never equals anything.
bool serverStatusEqual(const std::optional<CRServerStatus>& a, const std::optional<CRServerStatus>& b);

} // namespace corvane
