#pragma once

#include <optional>
#include <string>

#include "base/NotificationName.h"

namespace corvane {

// The user's session on the operator's server, posted by the sign-in
// (CRAuthenticationController). Declared here rather than beside it because
// the server layer and others below the sign-in follow them (status checks,
// synchronisation, modules); the sign-in posts them through this header.

// After a successful sign-in, on the main queue.
inline constexpr base::NotificationName<void> kUserDidLoginNotification{"CRUserDidLoginNotification"};
// Before the device forgets the user, synchronously; carries the user name
// (none when nobody was signed in).
inline constexpr base::NotificationName<std::optional<std::string>> kUserWillLogoutNotification{"CRUserWillLogoutNotification"};
// Once the user is forgotten, synchronously; carries what the will-logout did.
inline constexpr base::NotificationName<std::optional<std::string>> kUserDidLogoutNotification{"CRUserDidLogoutNotification"};

} // namespace corvane
