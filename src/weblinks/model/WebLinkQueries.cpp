/*
 * Turns each question about the stored weblinks into a predicate text and runs it, through the
 * shared listOf and firstOf helpers, in the context the caller passes. No state is kept between
 * calls. The objects handed back are managed objects, so callers use them on the context's own
 * queue, as the indexer does inside performAndWait.
 */
#include "weblinks/model/WebLinkQueries.h"

#include "core/services/CoreDataQuerySupport.h"
#include "store/ManagedObject.h"
#include "weblinks/model/LinkListItem.h"

namespace corvane::coredata {

// ---- Weblinks ----------------------------------------------------------------------------------

std::vector<LinkListItem*> WebLinkQueries::allWebLinksInContext(Context& context) {
    return listOf<LinkListItem>(std::nullopt, context);
}

std::vector<LinkListItem*> WebLinkQueries::allSyncLinksInContext(Context& context) {
    return listOf<LinkListItem>(parse("(state == %@)", {"Sync Links"}), context);
}

std::vector<LinkListItem*> WebLinkQueries::weblinkWithIDInContext(const std::string& linkEntryID, Context& context) {
    return listOf<LinkListItem>(parse("(linkEntryID == %@)", {linkEntryID}), context);
}

LinkListItem* WebLinkQueries::homeTabLinkItemInContext(Context& context) {
    // The predicate itself rules out nil here, while homeTabURL below does so in its loop.
    return firstOf<LinkListItem>(parse("homeTabURL !=nil && homeTabURL != %@", {""}), context);
}

std::optional<std::string> WebLinkQueries::homeTabURL(Context& context) {
    // A missing homeTabURL also differs from the empty text; only a link
    // that really has one is the home link.
    for (auto* item : listOf<LinkListItem>(parse("homeTabURL!=%@", {""}), context)) {
        // The loop stops at the first link whose homeTabURL has text and answers that link's
        // displayName, not the address.
        if (!text(*item, "homeTabURL").value_or("").empty()) {
            return text(*item, "displayName");
        }
    }
    return std::nullopt;
}

LinkListItem* WebLinkQueries::autoSyncLinkItemInContext(Context& context) {
    return firstOf<LinkListItem>(parse("autoSynch == %@", {true}), context);
}

std::vector<LinkListItem*> WebLinkQueries::webLinksIndexedInContext(bool indexed, Context& context) {
    return listOf<LinkListItem>(indexedFilter(indexed, ""), context, "displayName", true);
}

} // namespace corvane::coredata
