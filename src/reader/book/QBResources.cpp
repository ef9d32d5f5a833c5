/*
 * Finds manifest items by href through the map, or by one property through a shared linear scan. A
 * miss gives a null pointer either way, and a hit shares ownership with the table.
 */
#include "reader/book/QBResources.h"

namespace corvane {

namespace {

// Among several matches the smallest href wins, not the item that came first in the manifest. Null
// entries are skipped, so the match functions may dereference freely.
template <class Match>
QBResourcePtr firstMatching(const std::map<std::string, QBResourcePtr>& resources, Match match) {
    for (const auto& [href, resource] : resources) {
        if (resource && match(*resource)) return resource;
    }
    return nullptr;
}

} // namespace

QBResourcePtr QBResources::operator[](const std::string& href) const {
    // The map's own operator[] would insert an empty entry for an unknown href, so the lookup goes
    // through find.
    const auto it = resources.find(href);
    return it == resources.end() ? nullptr : it->second;
}

QBResourcePtr QBResources::firstWithMediaType(const MediaType& mediaType) const {
    return firstMatching(resources, [&](const QBResource& r) { return r.mediaType && *r.mediaType == mediaType; });
}

QBResourcePtr QBResources::firstWithId(std::string_view id) const {
    return firstMatching(resources, [&](const QBResource& r) { return r.id && *r.id == id; });
}

QBResourcePtr QBResources::firstWithProperties(std::string_view properties) const {
    return firstMatching(resources, [&](const QBResource& r) { return r.properties && *r.properties == properties; });
}

QBResourcePtr QBResources::firstWithDefaultExtension(std::string_view extension) const {
    return firstMatching(resources,
                         [&](const QBResource& r) { return r.mediaType && r.mediaType->defaultExtension == extension; });
}

QBResourcePtr QBResources::firstWithFullHref(std::string_view fullHref) const {
    return firstMatching(resources, [&](const QBResource& r) { return r.fullHref && *r.fullHref == fullHref; });
}

} // namespace corvane
