#pragma once

#include "base/NotificationName.h"

namespace corvane {

// Posted by CRSettingsViewController (sender: the screen) when the user
// changed a setting on it.
inline constexpr base::NotificationName kSettingChangedNotification{"CRSettingsViewControllerSettingChanged"};

} // namespace corvane
