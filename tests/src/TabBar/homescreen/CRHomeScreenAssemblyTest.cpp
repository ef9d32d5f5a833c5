#include <gtest/gtest.h>

#include "HomeScreenTestSupport.h"
#include "TabBar/CRHomeScreenAssembly.h"
#include "TabBar/CRModuleRootScreens.h"
#include "TabBar/CRQRCodeScanner.h"
#include "app/ui/CRSharedViews.h"
#include "app/ui/CRWidgetManagerViewController.h"
#include "core/screens/CRSettingsViewController.h"
#include "ui/NavigationController.h"

namespace corvane {
namespace {

class CRHomeScreenAssemblyTest : public hometest::HomeScreenTest {};

TEST_F(CRHomeScreenAssemblyTest, TheHomeTabShowsTheHomeScreenWithItsPagerAndSettings) {
    CRModuleRootScreens screens;
    registerHomeRootScreen(screens, {preferences.get(), nullptr, nullptr, nullptr, nullptr});
    ASSERT_TRUE(screens.hasRootScreen("home"));
    auto root = screens.makeRootScreen("home");
    auto home = std::dynamic_pointer_cast<CRHomeViewController>(root);
    ASSERT_TRUE(home);
    auto navigation = CRModuleRootScreens::makeNavigationController("home", root);
    EXPECT_TRUE(std::dynamic_pointer_cast<CRHomeNavigationController>(navigation));
    show(navigation);
    EXPECT_TRUE(std::dynamic_pointer_cast<CRWidgetManagerViewController>(home->widgetManagerViewController()))
        << "the library section hosts the widget pager";

    home->settingsButtonAction();
    ui::runMainLoopUntilIdle();
    auto* sheet = dynamic_cast<ui::NavigationController*>(home->presentedViewController());
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(dynamic_cast<CRSettingsViewController*>(sheet->topViewController()));
}

} // namespace
} // namespace corvane
