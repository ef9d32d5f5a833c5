/*
 * Looks up weblinks in the caller's context, as lists, as a single object or as one text. The
 * methods share the LinkListItem entity and differ in the filter they pass to list or first. One
 * of them, homeTabURL, also checks the fetched links by hand before it picks one.
 */
#include "core/services/WebLinkQueries.h"

#include "core/services/CREntityNames.h"
#include "core/services/CoreDataQuerySupport.h"
#include "store/ManagedObject.h"

namespace corvane::coredata {

namespace {

// The entities that these queries fetch.
constexpr const char* kLinkListItem = CREntityNames::kLinkListItem;

} // namespace

// ---- Weblinks ----------------------------------------------------------------------------------

Objects WebLinkQueries::allWebLinksInContext(Context& context) {
    return list(kLinkListItem, std::nullopt, context);
}

// Synchronised links are recognised by the exact text of their state field.
Objects WebLinkQueries::allSyncLinksInContext(Context& context) {
    return list(kLinkListItem, parse("(state == %@)", {"Sync Links"}), context);
}

Objects WebLinkQueries::weblinkWithIDInContext(const std::string& linkEntryID, Context& context) {
    return list(kLinkListItem, parse("(linkEntryID == %@)", {linkEntryID}), context);
}

// The filter itself rules out both a missing and an empty homeTabURL, so the first match can be
// used as it is.
Object* WebLinkQueries::homeTabLinkItemInContext(Context& context) {
    return first(kLinkListItem, parse("homeTabURL !=nil && homeTabURL != %@", {""}), context);
}

std::optional<std::string> WebLinkQueries::homeTabURL(Context& context) {
    // A missing homeTabURL also differs from the empty text; only a link
    // that really has one is the home link.
    for (auto* item : list(kLinkListItem, parse("homeTabURL!=%@", {""}), context)) {
        if (!text(*item, "homeTabURL").value_or("").empty()) {
            // The first link that passes ends the search, and its displayName is the result even
            // if that is none.
            return text(*item, "displayName");
        }
    }
    return std::nullopt;
}

Object* WebLinkQueries::autoSyncLinkItemInContext(Context& context) {
    return first(kLinkListItem, parse("autoSynch == %@", {true}), context);
}

// The one query here that names a sort key.
Objects WebLinkQueries::webLinksIndexedInContext(bool indexed, Context& context) {
    return list(kLinkListItem, indexedFilter(indexed, ""), context, "displayName", true);
}

} // namespace corvane::coredata
