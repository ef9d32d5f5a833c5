#pragma once

#include "base/NotificationCenter.h"

namespace corvane {

// The gain and loss of the first peer are kPeerStoreGainConnectionNotification
// and kPeerStoreLostConnectionNotification (core/services/CRConnectionNotifications.h).
// Posted right after the loss, and when a mirror received an attachment.
inline constexpr base::NotificationName<void> kPeerStoreSynchronizeFinishedNotification{"dittoSynchronizeFinished"};

} // namespace corvane
