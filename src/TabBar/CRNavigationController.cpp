/*
 * Wraps a root screen and derives the status bar style from the theme current at each call, so
 * nothing is cached and a missing manager or theme gives the default.
 */
#include "TabBar/CRNavigationController.h"

#include "app/theme/CRThemeManager.h"

namespace corvane {

CRNavigationController::CRNavigationController(std::shared_ptr<ui::ViewController> root,
                                               std::shared_ptr<CRThemeManager> themes)
    : ui::NavigationController(std::move(root)), m_themes(std::move(themes)) {}

CRStatusBarStyle CRNavigationController::preferredStatusBarStyle() const {
    auto theme = m_themes ? m_themes->currentTheme() : nullptr;
    return theme ? theme->preferredStatusBarStyleForHomeTab() : CRStatusBarStyle::Default;
}

} // namespace corvane
