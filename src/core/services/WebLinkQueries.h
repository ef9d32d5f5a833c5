#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "core/services/CoreDataQueries.h"

namespace corvane::coredata {

// The fixed queries of weblinks: the links, the synchronised ones, the home
// tab's link and the automatically synchronised one.
class WebLinkQueries : public CoreDataQueries {
public:
    // ---- Weblinks
    static Objects allWebLinksInContext(Context& context);
    static Objects allSyncLinksInContext(Context& context);
    static Objects weblinkWithIDInContext(const std::string& linkEntryID, Context& context);
    static Object* homeTabLinkItemInContext(Context& context);
    static std::optional<std::string> homeTabURL(Context& context);
    static Object* autoSyncLinkItemInContext(Context& context);
    static Objects webLinksIndexedInContext(bool indexed, Context& context);
};

} // namespace corvane::coredata
