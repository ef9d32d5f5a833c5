#pragma once

#include <string>

#include "base/NotificationName.h"

namespace corvane {

struct CRTabBadgeChange {
    std::string moduleName;
    std::string badgeValue; // empty: no badge
};
// Posted by a module (sender: the module) when its tab's badge changes. The
// tab manager relays it with the whole tab (CRTabManager.h).
inline constexpr base::NotificationName<CRTabBadgeChange> kTabBadgeDidChangeNotification{
    "CRTabBadgeDidChangeNotification"};
// Posted by a module (sender: the module) when the title it gives its tab
// changes.
struct CRTabTitleChange {
    std::string moduleName;
    std::string title; // empty: the tab table's
};
inline constexpr base::NotificationName<CRTabTitleChange> kTabTitleDidChangeNotification{
    "CRTabTitleDidChangeNotification"};
// Posted by the permission manager when the modules the user may see
// changed; the module manager reloads on it.
inline constexpr base::NotificationName<void> kAvailableModulesDidChangeNotification{"CRAvailableModulesDidChange"};

} // namespace corvane
