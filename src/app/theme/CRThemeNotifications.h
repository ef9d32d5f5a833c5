#pragma once

#include <memory>

#include "base/NotificationName.h"

namespace corvane {

class CRUITheme;

// Posted by CRThemeManager when the current theme switches, synchronously on
// the main thread; carries the new theme.
inline constexpr base::NotificationName<std::shared_ptr<CRUITheme>> kColorSchemaChangedNotification{"colorSchemaChanged"};

} // namespace corvane
