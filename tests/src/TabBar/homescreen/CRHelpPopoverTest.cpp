/*
 * Exercises the help menu that a help popover builds for a parent screen: which entries it offers,
 * that a chosen entry acts only after the menu has closed, and that the menu is freed with its
 * owner. The fixture replaces the three services with lambdas that write to one list of events,
 * from which a test reads what was opened. Rows are chosen by calling the menu's table method
 * directly, and the main loop has to run until idle before the effects can be checked.
 */
#include <gtest/gtest.h>

#include "HomeScreenTestSupport.h"
#include "TabBar/CRHelpPopover.h"
#include "platform/ui/ScreenLifetime.h"
#include "ui/TableView.h"

namespace corvane {
namespace {

class CRHelpPopoverTest : public hometest::HomeScreenTest {
protected:
    void SetUp() override {
        HomeScreenTest::SetUp();
        CRHelpManager::Services services;
        services.openURL = [this](const std::string& url) {
            events.push_back("open " + url);
            return true;
        };
        services.showSystemInformation = [this](const std::shared_ptr<ui::ViewController>& over) {
            // Shown only once the menu has gone from the screen.
            events.push_back(over == parent && !over->presentedViewController() ? "system information"
                                                                                 : "system information too early");
        };
        services.reportBug = [this](const std::shared_ptr<ui::ViewController>&) {
            events.push_back("bug report");
            return std::make_shared<int>(0);
        };
        auto made = CRHelpPopover::create(*preferences, services, themes);
        // A fatal failure here ends SetUp before help is set, and GoogleTest then skips the test
        // body, so no test dereferences an empty help.
        ASSERT_TRUE(made) << made.error().localizedDescription();
        help = *made;
        show(parent);
    }
    std::vector<std::string> titles(CRPopoverMenuViewController& menu) {
        std::vector<std::string> out;
        for (const auto& item : menu.menuItems()) out.push_back(item->title());
        return out;
    }
    // The menu shown over the parent, as the help button shows it.
    std::shared_ptr<CRPopoverMenuViewController> present() {
        auto menu = help->createHelpPopoverWithParentViewController(parent);
        parent->presentViewController(menu, false);
        ui::runMainLoopUntilIdle();
        return menu;
    }

    // Made with the fixture, before SetUp runs: the system information service compares the
    // controller it is handed with this one.
    std::shared_ptr<ui::ViewController> parent = std::make_shared<ui::ViewController>();
    std::shared_ptr<CRHelpPopover> help;
    std::vector<std::string> events;
};

TEST_F(CRHelpPopoverTest, TheMenuIsTitledHelpAndOffersTheDocumentationOnlyWithHelpContent) {
    // Only built, not presented. No help content is set yet, so the documentation entry is
    // missing.
    auto menu = help->createHelpPopoverWithParentViewController(parent);
    EXPECT_EQ(menu->titleText(), "Help");
    EXPECT_EQ(titles(*menu), (std::vector<std::string>{"System Information", "Report a Bug"}));
    EXPECT_EQ(menu->menuItemIndex(), -1) << "no entry is marked as a current choice";
    EXPECT_EQ(menu->preferredContentSize(), menu->contentSizeForPopover());

    // Set on the same help popover, which is not made anew: the entries are worked out each time a
    // menu is built, so the next one has three.
    preferences->setHelpContent(std::string("corvane://documentation/viewer/help"));
    menu = present();
    EXPECT_EQ(titles(*menu), (std::vector<std::string>{"Help Documentation", "System Information", "Report a Bug"}));
    menu->tableViewDidSelectRowAtIndexPath(menu->menuTable(), ui::IndexPath{0, 0});
    EXPECT_TRUE(events.empty()) << "nothing opens while the menu is still shown";
    ui::runMainLoopUntilIdle();
    EXPECT_FALSE(parent->presentedViewController());
    EXPECT_EQ(events, std::vector<std::string>{"open corvane://documentation/viewer/help"});
}

TEST_F(CRHelpPopoverTest, AChosenEntryClosesTheMenuThenOpensOverTheScreen) {
    // Without help content the documentation entry is absent, so row 0 is the system information
    // and row 1 the bug report.
    for (const auto& [row, expected] : std::vector<std::pair<int, std::string>>{{0, "system information"},
                                                                                 {1, "bug report"}}) {
        events.clear();
        auto menu = present();
        menu->tableViewDidSelectRowAtIndexPath(menu->menuTable(), ui::IndexPath{0, row});
        ui::runMainLoopUntilIdle();
        EXPECT_FALSE(parent->presentedViewController()) << expected;
        EXPECT_EQ(events, std::vector<std::string>{expected});
    }

    // An entry that is none of the help menu's leaves the menu open.
    events.clear();
    auto menu = present();
    CRMenuItem other;
    other.setItemId("somethingElse");
    // Calls the delegate method directly, since no row of the menu could yield an item with this
    // identifier.
    help->menuViewControllerDidSelectMenuItem(*menu, other);
    ui::runMainLoopUntilIdle();
    EXPECT_EQ(parent->presentedViewController(), menu.get());
    EXPECT_TRUE(events.empty());
}

// The help menu is freed with its owner, also after its entries were
// chosen: the help popover is its delegate and holds none of its menus.
TEST_F(CRHelpPopoverTest, TheMenuIsFreedWithItsOwnerAlsoAfterAnEntryWasChosen) {
    // Gives the menu its third entry; without it row 2 of the loop below would not exist.
    preferences->setHelpContent(std::string("corvane://documentation/viewer/help"));
    uitest::expectFreedByItsOwner(
        *window, {"help menu", [&] { return help->createHelpPopoverWithParentViewController(parent); },
                  [](ui::ViewController& shown) {
                      auto& menu = static_cast<CRPopoverMenuViewController&>(shown);
                      for (int row = 0; row < 3; ++row) menu.tableViewDidSelectRowAtIndexPath(menu.menuTable(), {0, row});
                  }});
}

} // namespace
} // namespace corvane
