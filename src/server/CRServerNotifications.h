#pragma once

#include "base/NotificationName.h"

namespace corvane {

// Posted by the server status managers (classic and second generation) on
// the main thread when the server's content status changed; object: the new
// status record when there is one.
inline constexpr base::NotificationName kServerStatusChangedNotification{"serverStatusChanged"};

} // namespace corvane
