#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include <vector>

#include "core/services/CoreDataQueries.h"

namespace corvane {
class CRNews;
class CRNewsVersion;
class Message;
} // namespace corvane

namespace corvane::coredata {

// The fixed queries of news items, their versions and messages. Each query
// answers objects of its entity's class.
class NewsQueries : public CoreDataQueries {
public:
    // ---- Messages and news
    static Count countNewMessages(Context& context);
    static Message* messageForMessageIdInContext(const std::string& messageID, Context& context);
    static CRNews* newsByIdAndContext(const std::string& newsEntryID, Context& context);
    static std::optional<std::vector<CRNews*>> allNewsInManagedObjectContext(Context& context);
    static std::optional<std::vector<Message*>> allMessagesInManagedObjectContext(Context& context);
    static Count countNewsMissing(Context& context);
    static CRNewsVersion* versionByNewsIDWithVersionIDAndContext(const std::string& newsID,
                                                                 const std::string& versionID, Context& context);
    static CRNewsVersion* versionByNewsWithVersionNumberAndContext(const CRNews& news, const std::string& revision,
                                                                   Context& context);
};

} // namespace corvane::coredata
