#pragma once

#include <string>
#include <vector>

#include "base/NotificationName.h"

namespace corvane {

struct CRDeliveredNotification;

// Posted by CRLocalNotificationCenter (sender: it): a local notice was
// delivered (carrying the delivered notice), or delivered ones were removed
// (carrying their identifiers).
inline constexpr base::NotificationName<CRDeliveredNotification> kLocalNotificationDidDeliverNotification{
    "CRLocalNotificationDelivered"};
inline constexpr base::NotificationName<std::vector<std::string>> kLocalNotificationDidRemoveDeliveredNotification{
    "CRLocalNotificationRemoved"};

// Posted by a battery monitor on the main queue when the battery's state or
// level changed.
inline constexpr base::NotificationName<void> kBatteryStateDidChangeNotification{"UIDeviceBatteryStateDidChangeNotification"};
inline constexpr base::NotificationName<void> kBatteryLevelDidChangeNotification{"UIDeviceBatteryLevelDidChangeNotification"};

} // namespace corvane
