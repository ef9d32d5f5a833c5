#pragma once

#include <memory>

#include "app/theme/CRUITheme.h"
#include "ui/NavigationController.h"

namespace corvane {

class CRThemeManager;

// The navigation controller of every module tab but the home tab: its status
// bar follows the current theme's choice for the home tab.
class CRNavigationController : public ui::NavigationController {
public:
    // `themes` none: the status bar keeps the default style.
    CRNavigationController(std::shared_ptr<ui::ViewController> root, std::shared_ptr<CRThemeManager> themes);
    const char* typeName() const override { return "CRNavigationController"; }

    CRStatusBarStyle preferredStatusBarStyle() const;
    bool prefersStatusBarHidden() const { return false; }

private:
    std::shared_ptr<CRThemeManager> m_themes;
};

} // namespace corvane
