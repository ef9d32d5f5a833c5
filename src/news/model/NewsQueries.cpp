/*
 * Answers the fixed questions about news and messages by pairing a predicate with a shared helper
 * that counts, finds one object or lists them. The template argument or entity name picks what is
 * searched, and the caller's context is where it is searched. Values are handed over as arguments
 * beside the predicate text, so an id with quotes in it needs no escaping.
 */
#include "news/model/NewsQueries.h"

#include "core/services/CoreDataQuerySupport.h"
#include "news/model/CRNews.h"
#include "news/model/CRNewsVersion.h"
#include "news/model/Message.h"
#include "store/ManagedObject.h"

namespace corvane::coredata {

// ---- Messages and news -------------------------------------------------------------------------

Count NewsQueries::countNewMessages(Context& context) {
    return count(Message::kEntityName, parse("(isNew == %@)", {true}), context);
}

Message* NewsQueries::messageForMessageIdInContext(const std::string& messageID, Context& context) {
    return firstOf<Message>(parse("(crUIID == %@)", {messageID}), context);
}

CRNews* NewsQueries::newsByIdAndContext(const std::string& newsEntryID, Context& context) {
    return firstOf<CRNews>(parse("newsEntryID==%@", {newsEntryID}), context);
}

// No predicate, so the list is not filtered by validity or anything else.
std::optional<std::vector<CRNews*>> NewsQueries::allNewsInManagedObjectContext(Context& context) {
    return listOrNoneOf<CRNews>(std::nullopt, context);
}

std::optional<std::vector<Message*>> NewsQueries::allMessagesInManagedObjectContext(Context& context) {
    return listOrNoneOf<Message>(std::nullopt, context);
}

Count NewsQueries::countNewsMissing(Context& context) {
    return count(CRNews::kEntityName, parse("(lastVersion.downloadedAt==nil)"), context);
}

// The news id is compared with the version's own fileGuid, not followed through its "news"
// relationship.
CRNewsVersion* NewsQueries::versionByNewsIDWithVersionIDAndContext(const std::string& newsID,
                                                                   const std::string& versionID, Context& context) {
    return firstOf<CRNewsVersion>(parse("(fileGuid==%@) AND (crUIID==%@)", {newsID, versionID}), context);
}

// Matches on the news object itself, so the same revision text under another item is not found.
CRNewsVersion* NewsQueries::versionByNewsWithVersionNumberAndContext(const CRNews& news, const std::string& revision,
                                                                     Context& context) {
    return firstOf<CRNewsVersion>(parse("(news==%@) AND (revision==%@)", {objectValue(news), revision}), context);
}

} // namespace corvane::coredata
