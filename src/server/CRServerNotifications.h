#pragma once

#include <optional>

#include "base/NotificationName.h"
#include "server/CRServerStatus.h"

namespace corvane {

// Posted by the server status managers (classic and second generation) on
// the main thread when the server's content status changed; carries the new
// status record, none when it was cleared.
inline constexpr base::NotificationName<std::optional<CRServerStatus>> kServerStatusChangedNotification{"serverStatusChanged"};

} // namespace corvane
