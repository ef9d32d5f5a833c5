#pragma once

#include <map>
#include <string>

#include "base/NotificationName.h"
#include "base/Value.h"

namespace corvane {

// Posted by CRSettingsViewController (sender: the screen) when the user
// changed a setting on it; carries the changed keys and their new values.
inline constexpr base::NotificationName<std::map<std::string, base::Value>> kSettingChangedNotification{"CRSettingsViewControllerSettingChanged"};

} // namespace corvane
