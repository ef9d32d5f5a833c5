#pragma once

#include "base/NotificationName.h"

namespace corvane {

// Posted by CRUTCTimer each time the UTC time it shows changes (sender: the
// timer; object: the time text).
inline constexpr base::NotificationName kUTCTimeDidChangedNotification{"UTCTimeDidChanged"};

} // namespace corvane
