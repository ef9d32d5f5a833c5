#pragma once

#include "base/NotificationName.h"

namespace corvane {

// The user's session on the operator's server, posted by the sign-in
// (CRAuthenticationController). Declared here rather than beside it because
// the server layer and others below the sign-in follow them (status checks,
// synchronisation, modules); the sign-in posts them through this header.

// After a successful sign-in, on the main queue.
inline constexpr base::NotificationName kUserDidLoginNotification{"CRUserDidLoginNotification"};
// Before the device forgets the user (object: the user name), synchronously.
inline constexpr base::NotificationName kUserWillLogoutNotification{"CRUserWillLogoutNotification"};
// Once the user is forgotten, synchronously.
inline constexpr base::NotificationName kUserDidLogoutNotification{"CRUserDidLogoutNotification"};

} // namespace corvane
