/*
 * Answers fixed lookups of news items, their versions and messages in the store context that the
 * caller passes. A method pairs an entity name with an optional parsed filter and hands both to
 * count, first or listOrNone. Lookup values go in as arguments for the %@ places instead of being
 * pasted into the filter text.
 */
#include "core/services/NewsQueries.h"

#include "core/services/CREntityNames.h"
#include "core/services/CoreDataQuerySupport.h"
#include "store/ManagedObject.h"

namespace corvane::coredata {

namespace {

// The entities that these queries fetch.
constexpr const char* kCRNews = CREntityNames::kCRNews;
constexpr const char* kCRNewsVersion = CREntityNames::kCRNewsVersion;
constexpr const char* kMessage = CREntityNames::kMessage;

} // namespace

// ---- Messages and news -------------------------------------------------------------------------

Count NewsQueries::countNewMessages(Context& context) {
    return count(kMessage, parse("(isNew == %@)", {true}), context);
}

Object* NewsQueries::messageForMessageIdInContext(const std::string& messageID, Context& context) {
    return first(kMessage, parse("(crUIID == %@)", {messageID}), context);
}

Object* NewsQueries::newsByIdAndContext(const std::string& newsEntryID, Context& context) {
    return first(kCRNews, parse("newsEntryID==%@", {newsEntryID}), context);
}

// Passes no filter, so no condition narrows the news. The optional has to be tested before the
// list is read.
std::optional<Objects> NewsQueries::allNewsInManagedObjectContext(Context& context) {
    return listOrNone(kCRNews, std::nullopt, context);
}

// The condition reaches through lastVersion: a downloadedAt on that version takes the item out of
// the count.
Count NewsQueries::countNewsMissing(Context& context) {
    return count(kCRNews, parse("(lastVersion.downloadedAt==nil)"), context);
}

// The news ID is matched against fileGuid and the version ID against crUIID.
Object* NewsQueries::versionByNewsIDWithVersionIDAndContext(const std::string& newsID,
                                                               const std::string& versionID, Context& context) {
    return first(kCRNewsVersion, parse("(fileGuid==%@) AND (crUIID==%@)", {newsID, versionID}), context);
}

// Compares the relation with the object itself, hence the address wrapped in a Value; revision is
// compared as text.
Object* NewsQueries::versionByNewsWithVersionNumberAndContext(const Object& news, const std::string& revision,
                                                                 Context& context) {
    return first(kCRNewsVersion, parse("(news==%@) AND (revision==%@)", {Value(&news), revision}), context);
}

} // namespace corvane::coredata
