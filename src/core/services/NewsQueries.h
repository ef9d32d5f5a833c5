/*
 * Declares the lookups of news, versions and messages as static methods, so no instance is needed
 * and the data comes from the Context passed in. Counts, single objects and a list are the three
 * kinds of answer.
 */
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "core/services/CoreDataQueries.h"

namespace corvane::coredata {

// The fixed queries of news items, their versions and messages.
class NewsQueries : public CoreDataQueries {
public:
    // ---- Messages and news
    static Count countNewMessages(Context& context);
    static Object* messageForMessageIdInContext(const std::string& messageID, Context& context);
    static Object* newsByIdAndContext(const std::string& newsEntryID, Context& context);
    static std::optional<Objects> allNewsInManagedObjectContext(Context& context);
    static Count countNewsMissing(Context& context);
    // Two strings stand side by side: news ID first, version ID second. The compiler accepts them
    // swapped.
    static Object* versionByNewsIDWithVersionIDAndContext(const std::string& newsID, const std::string& versionID,
                                                         Context& context);
    static Object* versionByNewsWithVersionNumberAndContext(const Object& news, const std::string& revision,
                                                           Context& context);
};

} // namespace corvane::coredata
