#include "TabBar/CRNavigationController.h"

#include "app/theme/CRThemeManager.h"

namespace corvane {

CRStatusBarStyle CRNavigationController::preferredStatusBarStyle() const {
    auto theme = CRThemeManager::sharedCurrentTheme();
    return theme ? theme->preferredStatusBarStyleForHomeTab() : CRStatusBarStyle::Default;
}

} // namespace corvane
