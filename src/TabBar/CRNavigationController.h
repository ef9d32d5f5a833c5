#pragma once

#include "app/theme/CRUITheme.h"
#include "ui/NavigationController.h"

namespace corvane {

// The navigation controller of every module tab but the home tab: its status
// bar follows the current theme's choice for the home tab.
class CRNavigationController : public ui::NavigationController {
public:
    using ui::NavigationController::NavigationController;
    const char* typeName() const override { return "CRNavigationController"; }

    // Default without a theme manager.
    CRStatusBarStyle preferredStatusBarStyle() const;
    bool prefersStatusBarHidden() const { return false; }
};

} // namespace corvane
