#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include <vector>

#include "core/services/CoreDataQueries.h"

namespace corvane {
class LinkListItem;
} // namespace corvane

namespace corvane::coredata {

// The fixed queries of weblinks: the links, the synchronised ones, the home
// tab's link and the automatically synchronised one. Each query answers
// objects of class LinkListItem.
class WebLinkQueries : public CoreDataQueries {
public:
    // ---- Weblinks
    static std::vector<LinkListItem*> allWebLinksInContext(Context& context);
    static std::vector<LinkListItem*> allSyncLinksInContext(Context& context);
    static std::vector<LinkListItem*> weblinkWithIDInContext(const std::string& linkEntryID, Context& context);
    static LinkListItem* homeTabLinkItemInContext(Context& context);
    static std::optional<std::string> homeTabURL(Context& context);
    static LinkListItem* autoSyncLinkItemInContext(Context& context);
    static std::vector<LinkListItem*> webLinksIndexedInContext(bool indexed, Context& context);
};

} // namespace corvane::coredata
