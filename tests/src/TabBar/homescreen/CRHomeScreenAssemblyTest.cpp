#include <gtest/gtest.h>

#include "HomeScreenTestSupport.h"
#include "TabBar/CRHomeScreenAssembly.h"
#include "TabBar/CRModuleRootScreens.h"
#include "TabBar/CRQRCodeScanner.h"
#include "app/ui/CRSharedViews.h"
#include "app/ui/CRWidgetManagerViewController.h"
#include "core/screens/CRSettingsViewController.h"
#include "core/services/CRPreferences.h"
#include "server/CRServerStatus.h"
#include "support/MissingMembers.h"
#include "ui/Button.h"
#include "ui/NavigationController.h"

namespace corvane {
namespace {

class CRHomeScreenAssemblyTest : public hometest::HomeScreenTest {
protected:
    // Every required member: empty sections, links not taken.
    CRHomeScreenAppContext context() {
        CRHomeScreenAppContext app;
        app.preferences = preferences.get();
        app.bundlePath = paths().bundleResourcesPath();
        app.makeUserInfoViewController = [] { return std::make_shared<ui::ViewController>(); };
        app.openConfigurationLink = [](const base::URL&) { return false; };
        app.makeSynchronizeViewController = [] { return std::make_shared<ui::ViewController>(); };
        return app;
    }
};

// A home screen the start-up forgot a member of is not registered, and the
// error names it; the help popover may stay out.
TEST_F(CRHomeScreenAssemblyTest, AMissingMemberIsAnErrorNamingIt) {
    using Context = CRHomeScreenAppContext;
    auto complete = context();
    // The complete context leaves this member empty and it is absent from the list below, which is
    // what makes it optional.
    ASSERT_FALSE(complete.makeHelpPopover);
    testing::expectEachMissingMemberNamed<Context>(
        complete,
        {{"preferences", [](Context& c) { c.preferences = nullptr; }},
         {"bundlePath", [](Context& c) { c.bundlePath.clear(); }},
         {"makeUserInfoViewController", [](Context& c) { c.makeUserInfoViewController = nullptr; }},
         {"openConfigurationLink", [](Context& c) { c.openConfigurationLink = nullptr; }},
         {"makeSynchronizeViewController", [](Context& c) { c.makeSynchronizeViewController = nullptr; }}},
        [](Context c) {
            // A fresh registry for each attempt, so that a screen registered by an earlier one
            // cannot answer for this one.
            CRModuleRootScreens screens;
            auto registered = registerHomeRootScreen(screens, std::move(c));
            // Result and registry have to agree: a failed registration leaves no "home" entry
            // behind, a successful one does.
            EXPECT_EQ(screens.hasRootScreen("home"), registered.ok());
            return registered;
        });
}

TEST_F(CRHomeScreenAssemblyTest, TheHomeTabShowsTheHomeScreenWithItsPagerAndSettings) {
    CRModuleRootScreens screens;
    ASSERT_TRUE(registerHomeRootScreen(screens, context()));
    ASSERT_TRUE(screens.hasRootScreen("home"));
    auto root = screens.makeRootScreen("home");
    auto home = std::dynamic_pointer_cast<CRHomeViewController>(root);
    ASSERT_TRUE(home);
    // The root made above is handed in, so the screen kept in home is the one that the navigation
    // controller shows.
    auto navigation = screens.makeNavigationController("home", root);
    EXPECT_TRUE(std::dynamic_pointer_cast<CRHomeNavigationController>(navigation));
    show(navigation);
    EXPECT_TRUE(std::dynamic_pointer_cast<CRWidgetManagerViewController>(home->widgetManagerViewController()))
        << "the library section hosts the widget pager";

    home->settingsButtonAction();
    ui::runMainLoopUntilIdle();
    // The cast gives null both when nothing is presented and when the sheet is not a navigation
    // controller, so the assertion below covers both.
    auto* sheet = dynamic_cast<ui::NavigationController*>(home->presentedViewController());
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(dynamic_cast<CRSettingsViewController*>(sheet->topViewController()));
}

// The way into the new-content overview is offered once the device has
// heard of content: a status that announces some, or a run on record; not
// beside the widget's tip on a device that never synchronised.
TEST_F(CRHomeScreenAssemblyTest, TheNewContentButtonWaitsForAStatusThatAnnouncesContentOrARun) {
    CRModuleRootScreens screens;
    ASSERT_TRUE(registerHomeRootScreen(screens, context()));
    auto home = std::dynamic_pointer_cast<CRHomeViewController>(screens.makeRootScreen("home"));
    ASSERT_TRUE(home);
    show(screens.makeNavigationController("home", home));
    EXPECT_TRUE(home->newContentButton().isHidden()) << "never synchronised, no status";

    CRServerStatus announcing;
    // One positive counter is enough to announce content; the quiet status keeps its default
    // counters.
    announcing.newContentLibrary = 3;
    CRServerStatus quiet;
    const struct {
        const char* what;
        std::optional<CRServerStatus> status;
        bool synchronised;
        bool offered;
    } cases[] = {
        {"a status with three documents", announcing, false, true},
        {"a status with nothing new", quiet, false, false},
        {"no status again", std::nullopt, false, false},
        {"a run on record", std::nullopt, true, true},
        {"a run on record and a status with nothing new", quiet, true, true},
    };
    // The cases run in order on one open screen, and each sets both the status and the date, so
    // nothing carries over. The third, for example, clears the status of the second and leaves the
    // date empty, and the button stays hidden; the fourth adds only a date and the button appears.
    for (const auto& c : cases) {
        CRServerStatus::setLastServerStatus(*preferences, c.status);
        // An empty date stands for a device that never synchronised, so a run can also be taken
        // off the record again.
        preferences->setSynchronizeLastSuccessfulSyncDate(c.synchronised ? CRPreferences::Date(base::Date::now())
                                                                         : std::nullopt);
        // The button is not refreshed by the test: the screen hears of the changed preferences by
        // itself, once the main loop has run.
        ui::runMainLoopUntilIdle();
        EXPECT_EQ(!home->newContentButton().isHidden(), c.offered) << c.what;
    }
}

} // namespace
} // namespace corvane
