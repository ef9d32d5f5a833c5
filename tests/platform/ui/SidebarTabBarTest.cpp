/*
 * Tests a tab bar controller whose tabs are shown as a sidebar that the user can rearrange. The
 * fixture shows such a controller and collects the customizations it reports; the tests move, hide
 * and show tabs as the user would, then compare the resulting screens with what was reported.
 * Others check the serialized tree, the widths given to sidebar and screens, and the events the
 * page sends, which must be validated before they act. A separate test covers comparing system
 * versions.
 */
#include <gtest/gtest.h>

#include "UiTestSupport.h"
#include "ui/Application.h"
#include "ui/TabBarController.h"
#include "ui/TreeSerializer.h"

namespace {

class SidebarTabBarTest : public uitest::UiTest {
protected:
    // The identifier also ends up as the title of the screen the tab provides, so tests can
    // compare identifiers and shown screens by the same short names. A tab that is not
    // customizable stays where it is and cannot be hidden by the user.
    std::shared_ptr<ui::Tab> tab(const std::string& id, bool customizable = true) {
        auto t = std::make_shared<ui::Tab>(id, std::nullopt, id, [this, id](ui::Tab&) { return recorder(id); });
        t->setSidebarCustomizationDisabled(!customizable);
        return t;
    }
    // Titles of the screens the controller has at the moment; a tab the user has hidden is missing
    // from them.
    std::vector<std::string> shownTitles() {
        std::vector<std::string> out;
        for (const auto& vc : bar->viewControllers()) out.push_back(vc->title());
        return out;
    }
    std::vector<std::string> arranged() {
        std::vector<std::string> out;
        for (const auto& t : bar->arrangedTabs()) out.push_back(t->identifier());
        return out;
    }
    void SetUp() override {
        uitest::UiTest::SetUp();
        bar = std::make_shared<ui::TabBarController>();
        show(bar);
        // Each reported customization is kept, so a test can check both the latest one and how
        // many were reported.
        bar->setCustomizationDidChange([this](const ui::TabCustomization& c) { stored.push_back(c); });
    }
    std::shared_ptr<ui::TabBarController> bar;
    std::vector<ui::TabCustomization> stored;
};

TEST_F(SidebarTabBarTest, TheUsersOrderAndHiddenTabsDecideWhichScreensAreShown) {
    auto actions = std::make_shared<ui::TabGroup>("Actions", std::nullopt, "group", std::vector<std::shared_ptr<ui::Tab>>{},
                                                  [this](ui::Tab&) { return recorder("group"); });
    // Fixes the group in its place, which the refusals further down depend on.
    actions->setSidebarCustomizationDisabled(true);
    bar->setTabs({tab("a"), tab("b"), tab("c"), actions});
    EXPECT_EQ(shownTitles(), (std::vector<std::string>{"a", "b", "c", "group"}));
    // Selects a tab in the middle, so that the move below shifts its position and shows whether
    // the selection follows the tab or the index.
    ASSERT_TRUE(bar->selectTabByUser("b"));

    // Moving "c" from place 2 to place 0 pushes the others back by one: a, b, c becomes c, a, b,
    // with the fixed group still last.
    EXPECT_TRUE(bar->moveTabByUser("c", 0));
    EXPECT_EQ(arranged(), (std::vector<std::string>{"c", "a", "b", "group"}));
    EXPECT_EQ(bar->selectedTab()->identifier(), "b") << "moving keeps the selection on its tab";
    EXPECT_TRUE(bar->setTabHiddenByUser("a", true));
    EXPECT_EQ(shownTitles(), (std::vector<std::string>{"c", "b", "group"}));
    // One report for the move and one for the hiding; setting the tabs and selecting one reported
    // nothing.
    ASSERT_EQ(stored.size(), 2u);
    // The hidden tab keeps its place in the saved order, so the order and the hidden list together
    // describe the arrangement.
    EXPECT_EQ(stored.back().order, (std::vector<std::string>{"c", "a", "b", "group"}));
    EXPECT_EQ(stored.back().hidden, (std::vector<std::string>{"a"}));

    // Refused: a fixed tab, a place held by one, an unknown tab, a place out of range.
    EXPECT_FALSE(bar->moveTabByUser("group", 0));
    // The places run from 0 to 3 and the fixed group holds 3, so this is refused although the
    // number is in range; 9 further down is out of range.
    EXPECT_FALSE(bar->moveTabByUser("c", 3));
    EXPECT_FALSE(bar->setTabHiddenByUser("group", true));
    EXPECT_FALSE(bar->moveTabByUser("nope", 0));
    EXPECT_FALSE(bar->moveTabByUser("c", 9));
    // A refused change is not reported, so a stored arrangement is not overwritten by it.
    EXPECT_EQ(stored.size(), 2u);

    // The same arrangement on new tab objects (a restart) gives the same screens;
    // a tab the arrangement does not know keeps its place after its neighbour.
    auto again = std::make_shared<ui::TabBarController>();
    again->setCustomization(stored.back());
    // The saved order is c, a, b, group. "new" follows "b" here and so comes after it, giving c,
    // a, b, new; "a" is still hidden, which leaves c, b, new. The saved group has no tab here and
    // is passed over.
    again->setTabs({tab("a"), tab("b"), tab("new"), tab("c")});
    std::vector<std::string> titles;
    for (const auto& vc : again->viewControllers()) titles.push_back(vc->title());
    EXPECT_EQ(titles, (std::vector<std::string>{"c", "b", "new"}));
}

TEST_F(SidebarTabBarTest, AHiddenByDefaultTabIsShownOnlyWhenTheUserShowsIt) {
    auto extra = tab("extra");
    extra->setHiddenByDefault(true);
    bar->setTabs({tab("a"), extra});
    EXPECT_EQ(shownTitles(), (std::vector<std::string>{"a"}));
    EXPECT_TRUE(bar->setTabHiddenByUser("extra", false));
    EXPECT_EQ(shownTitles(), (std::vector<std::string>{"a", "extra"}));
    // Showing the tab is saved as an explicit choice in its own list. Being hidden by default is
    // not a choice of the user's, so the hidden list stays empty.
    EXPECT_EQ(stored.back().shown, (std::vector<std::string>{"extra"}));
    EXPECT_TRUE(stored.back().hidden.empty());
}

TEST_F(SidebarTabBarTest, TheTreeCarriesTheSidebarForThePage) {
    auto a = tab("a");
    a->setBadgeValue("3");
    // The second tab cannot be customized, which is what should produce the false "canMove" in the
    // text.
    bar->setTabs({a, tab("locked", false)});
    auto json = ui::TreeSerializer::serializeKeyWindow();
    EXPECT_NE(json.find("\"sidebar\""), std::string::npos);
    EXPECT_NE(json.find("\"badge\":\"3\""), std::string::npos);
    EXPECT_NE(json.find("\"canMove\":false"), std::string::npos);
}

// Beside the page's sidebar column the screens have the rest of a wide
// window's width, so what they arrange by their width (the tiles in a row)
// fits what is drawn; a compact window's tabs go into the bar below them.
TEST_F(SidebarTabBarTest, TheScreensStandBesideTheSidebarOnAWideWindowAndAboveTheBarOnACompactOne) {
    bar->setTabs({tab("a"), tab("b")});
    // Reads the frame anew on each call, since every resize changes it.
    const auto screen = [&] { return bar->selectedViewController()->view()->frame(); };
    const auto resize = [&](ui::SizeClass horizontal, double width) {
        // The traits are changed on a copy and set back, so the window's other traits stay as they
        // were. The size class and the frame are set separately, and both matter to the layout.
        ui::TraitCollection traits = window->traitCollection();
        traits.horizontalSizeClass = horizontal;
        window->setTraitCollection(traits);
        window->setFrame(ui::Rect(0, 0, width, 1024));
    };
    resize(ui::SizeClass::Regular, 1366);
    EXPECT_TRUE(bar->showsSidebar());
    // The sidebar takes 241 of the width, which leaves 1366 - 241 = 1125 for the screen.
    EXPECT_EQ(screen().width(), 1366 - 241);
    EXPECT_EQ(bar->tabBar().frame().width(), 241);
    resize(ui::SizeClass::Compact, 390);
    EXPECT_FALSE(bar->showsSidebar());
    EXPECT_EQ(screen().width(), 390);
    EXPECT_EQ(bar->tabBar().frame().width(), 390);
    // Going back from compact to wide must bring the sidebar back: 1024 - 241 = 783.
    resize(ui::SizeClass::Regular, 1024);
    EXPECT_EQ(screen().width(), 1024 - 241);

    // The classic form has no sidebar: its screens take the whole width.
    auto classic = std::make_shared<ui::TabBarController>();
    classic->setViewControllers({recorder("c")});
    show(classic);
    window->setFrame(ui::Rect(0, 0, 1366, 1024));
    // The window is wide and still has the regular size class, so the sidebar is missing only
    // because this controller was given plain view controllers instead of tabs.
    EXPECT_FALSE(classic->showsSidebar());
    EXPECT_EQ(classic->selectedViewController()->view()->frame().width(), 1366);
}

TEST(ApplicationSystemVersionTest, VersionsCompareByTheirLeadingNumbers) {
    struct Case {
        const char* version;
        int major, minor;
        bool atLeast;
    };
    // A missing minor number counts as 0, so "18" meets 18.0, and "17.5.1" is below 18 whatever
    // follows its major number. Text without a leading number does not even reach 1.0, and a
    // number too large for a 32-bit int must still compare as high instead of wrapping.
    for (const auto& c : std::vector<Case>{{"18.0", 18, 0, true}, {"18", 18, 0, true}, {"17.5.1", 18, 0, false},
                                           {"19.1", 18, 0, true}, {"18.1", 18, 2, false}, {"", 18, 0, false},
                                           {"abc", 1, 0, false}, {"99999999999999", 18, 0, true}}) {
        ui::Application::shared().setSystemVersion(c.version);
        EXPECT_EQ(ui::Application::shared().isSystemVersionAtLeast(c.major, c.minor), c.atLeast) << c.version;
    }
    // The version was set on the shared application, so it must not remain for other tests.
    ui::Application::shared().resetForTests();
}

} // namespace

#include "ui/frontend/SidebarEvents.h"

namespace {

TEST_F(SidebarTabBarTest, ThePagesSidebarEventsAreCheckedBeforeTheyAct) {
    // Counts how often the group's action runs, to show that rejected messages never reach it.
    int ran = 0;
    auto group = std::make_shared<ui::TabGroup>("Actions", std::nullopt, "group", std::vector<std::shared_ptr<ui::Tab>>{},
                                                [this](ui::Tab&) { return recorder("group"); });
    group->setSidebarActions({ui::Action::make("Run", std::nullopt, [&](ui::Action&) { ++ran; })});
    bar->setTabs({tab("a"), tab("b"), group});
    auto& view = bar->tabBar();
    struct Case {
        const char* message;
        bool ok;
    };
    // The messages run in order on the same bar, so the accepted ones change it for those after:
    // "b" has moved to the front and "a" is hidden. The rejected ones have a missing or unknown
    // id, a value of the wrong type, a number out of range, or an action index for a tab without
    // actions.
    for (const auto& c : std::vector<Case>{
             {R"({"id":"b"})", true},
             {R"({"id":"b","to":0})", true},
             {R"({"id":"a","hidden":true})", true},
             {R"({"id":"group","index":0})", true},
             {R"({})", false},
             {R"({"id":7})", false},
             {R"({"id":"zz"})", false},
             {R"({"id":"b","to":-1})", false},
             {R"({"id":"b","to":"1"})", false},
             {R"({"id":"b","to":99999999999})", false},
             {R"({"id":"a","hidden":"yes"})", false},
             {R"({"id":"group","index":5})", false},
             {R"({"id":"a","index":0})", false}}) {
        auto message = nlohmann::ordered_json::parse(c.message);
        // The event type follows from the field present, so the table need not name it; a message
        // with none of the three, such as {}, goes out as a tab selection.
        std::string type = message.contains("index") ? "sidebarAction"
                           : message.contains("hidden") ? "sidebarHide"
                           : message.contains("to")     ? "sidebarMove"
                                                        : "sidebarTab";
        base::Result<void> result;
        // The return value says whether the event type belongs to the sidebar, and the result
        // whether the request was accepted; a rejected message still returns true.
        EXPECT_TRUE(ui::frontend::handleSidebarEvent(type, message, view, result)) << c.message;
        EXPECT_EQ(result.ok(), c.ok) << type << " " << c.message;
    }
    // One run, from index 0 of the group; index 5 and the plain tab's index ran nothing.
    EXPECT_EQ(ran, 1);
    base::Result<void> untouched;
    // A type the sidebar does not know returns false, which leaves the event to other handlers.
    EXPECT_FALSE(ui::frontend::handleSidebarEvent("tap", nlohmann::ordered_json::object(), view, untouched));
    // A tab bar without tab objects has no sidebar.
    auto classic = std::make_shared<ui::TabBarController>();
    base::Result<void> refused;
    ui::frontend::handleSidebarEvent("sidebarTab", nlohmann::ordered_json::parse(R"({"id":"a"})"), classic->tabBar(), refused);
    // The request is well formed, so the refusal comes from the bar having no tab objects.
    EXPECT_FALSE(refused.ok());
}

} // namespace
