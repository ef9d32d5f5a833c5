#pragma once

#include <string>

#include "base/NotificationName.h"

namespace corvane {

// Posted by CRUTCTimer each time the UTC time it shows changes (sender: the
// timer); carries the time text.
inline constexpr base::NotificationName<std::string> kUTCTimeDidChangedNotification{"UTCTimeDidChanged"};

} // namespace corvane
