#pragma once

#include <functional>

namespace ui {
class ViewController;
}

namespace corvane {

class CRAuthenticationController;

// The two questions both sign-in screens ask before a sign-out: whether a
// module holds data a sign-out would lose (then the sign-out is refused with
// the modules' notes), and whether the user really wants to sign out.
class CRSignOutPrompt {
public:
    // Shows the refusal alert and answers true when a module reports data.
    static bool refuseWhenModulesHoldData(const CRAuthenticationController& authentication);
    // "Logout" / what the sign-out removes from the device, with a
    // destructive "Logout" (runs `onLogout`) and "Cancel", presented from `from`.
    static void confirm(ui::ViewController& from, std::function<void()> onLogout);
};

} // namespace corvane
