#pragma once

#include "base/NotificationName.h"

namespace corvane {

// Posted by CRThemeManager when the current theme switches, synchronously on
// the main thread; object: the new theme as std::shared_ptr<CRUITheme>.
inline constexpr base::NotificationName kColorSchemaChangedNotification{"colorSchemaChanged"};

} // namespace corvane
