#include <gtest/gtest.h>

#include "UiTestSupport.h"
#include "ui/Application.h"
#include "ui/TabBarController.h"
#include "ui/TreeSerializer.h"

namespace {

class SidebarTabBarTest : public uitest::UiTest {
protected:
    std::shared_ptr<ui::Tab> tab(const std::string& id, bool customizable = true) {
        auto t = std::make_shared<ui::Tab>(id, std::nullopt, id, [this, id](ui::Tab&) { return recorder(id); });
        t->setSidebarCustomizationDisabled(!customizable);
        return t;
    }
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
        bar->setCustomizationDidChange([this](const ui::TabCustomization& c) { stored.push_back(c); });
    }
    std::shared_ptr<ui::TabBarController> bar;
    std::vector<ui::TabCustomization> stored;
};

TEST_F(SidebarTabBarTest, TheUsersOrderAndHiddenTabsDecideWhichScreensAreShown) {
    auto actions = std::make_shared<ui::TabGroup>("Actions", std::nullopt, "group", std::vector<std::shared_ptr<ui::Tab>>{},
                                                  [this](ui::Tab&) { return recorder("group"); });
    actions->setSidebarCustomizationDisabled(true);
    bar->setTabs({tab("a"), tab("b"), tab("c"), actions});
    EXPECT_EQ(shownTitles(), (std::vector<std::string>{"a", "b", "c", "group"}));
    ASSERT_TRUE(bar->selectTabByUser("b"));

    EXPECT_TRUE(bar->moveTabByUser("c", 0));
    EXPECT_EQ(arranged(), (std::vector<std::string>{"c", "a", "b", "group"}));
    EXPECT_EQ(bar->selectedTab()->identifier(), "b") << "moving keeps the selection on its tab";
    EXPECT_TRUE(bar->setTabHiddenByUser("a", true));
    EXPECT_EQ(shownTitles(), (std::vector<std::string>{"c", "b", "group"}));
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored.back().order, (std::vector<std::string>{"c", "a", "b", "group"}));
    EXPECT_EQ(stored.back().hidden, (std::vector<std::string>{"a"}));

    // Refused: a fixed tab, a place held by one, an unknown tab, a place out of range.
    EXPECT_FALSE(bar->moveTabByUser("group", 0));
    EXPECT_FALSE(bar->moveTabByUser("c", 3));
    EXPECT_FALSE(bar->setTabHiddenByUser("group", true));
    EXPECT_FALSE(bar->moveTabByUser("nope", 0));
    EXPECT_FALSE(bar->moveTabByUser("c", 9));
    EXPECT_EQ(stored.size(), 2u);

    // The same arrangement on new tab objects (a restart) gives the same screens;
    // a tab the arrangement does not know keeps its place after its neighbour.
    auto again = std::make_shared<ui::TabBarController>();
    again->setCustomization(stored.back());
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
    EXPECT_EQ(stored.back().shown, (std::vector<std::string>{"extra"}));
    EXPECT_TRUE(stored.back().hidden.empty());
}

TEST_F(SidebarTabBarTest, TheTreeCarriesTheSidebarForThePage) {
    auto a = tab("a");
    a->setBadgeValue("3");
    bar->setTabs({a, tab("locked", false)});
    auto json = ui::TreeSerializer::serializeKeyWindow();
    EXPECT_NE(json.find("\"sidebar\""), std::string::npos);
    EXPECT_NE(json.find("\"badge\":\"3\""), std::string::npos);
    EXPECT_NE(json.find("\"canMove\":false"), std::string::npos);
}

TEST(ApplicationSystemVersionTest, VersionsCompareByTheirLeadingNumbers) {
    struct Case {
        const char* version;
        int major, minor;
        bool atLeast;
    };
    for (const auto& c : std::vector<Case>{{"18.0", 18, 0, true}, {"18", 18, 0, true}, {"17.5.1", 18, 0, false},
                                           {"19.1", 18, 0, true}, {"18.1", 18, 2, false}, {"", 18, 0, false},
                                           {"abc", 1, 0, false}, {"99999999999999", 18, 0, true}}) {
        ui::Application::shared().setSystemVersion(c.version);
        EXPECT_EQ(ui::Application::shared().isSystemVersionAtLeast(c.major, c.minor), c.atLeast) << c.version;
    }
    ui::Application::shared().resetForTests();
}

} // namespace
