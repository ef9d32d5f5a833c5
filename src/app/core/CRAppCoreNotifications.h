#pragma once

#include "base/NotificationName.h"

namespace corvane {

// Posted by CRLocalNotificationCenter (sender: it): a local notice was
// delivered (object: the delivered notice), or delivered ones were removed
// (object: their identifiers).
inline constexpr base::NotificationName kLocalNotificationDidDeliverNotification{"CRLocalNotificationDelivered"};
inline constexpr base::NotificationName kLocalNotificationDidRemoveDeliveredNotification{"CRLocalNotificationRemoved"};

// Posted by a battery monitor on the main queue when the battery's state or
// level changed.
inline constexpr base::NotificationName kBatteryStateDidChangeNotification{"UIDeviceBatteryStateDidChangeNotification"};
inline constexpr base::NotificationName kBatteryLevelDidChangeNotification{"UIDeviceBatteryLevelDidChangeNotification"};

} // namespace corvane
