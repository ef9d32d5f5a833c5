#pragma once

#include "base/NotificationName.h"

namespace corvane {

// Posted by a module (sender: the module) or the tab manager when a tab's
// badge changes; userInfo: "moduleName" and "badgeValue" or "tab".
inline constexpr base::NotificationName kTabBadgeDidChangeNotification{"CRTabBadgeDidChangeNotification"};
// Posted by a module (sender: the module) when the title it gives its tab
// changes; userInfo: "moduleName" and "title" (empty: the tab table's).
inline constexpr base::NotificationName kTabTitleDidChangeNotification{"CRTabTitleDidChangeNotification"};
// Posted by the permission manager when the modules the user may see
// changed; the module manager reloads on it.
inline constexpr base::NotificationName kAvailableModulesDidChangeNotification{"CRAvailableModulesDidChange"};

} // namespace corvane
