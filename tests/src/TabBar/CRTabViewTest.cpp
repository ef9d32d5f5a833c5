/*
 * Runs the tab view inside a window against a real tab manager and checks that the two stay in
 * step. The show helper builds the view through the host wrapper and puts it in a visible window;
 * by the time it returns, the tabs are there. Selections travel both ways: a user's choice sets
 * the manager's index, and a manager request selects a tab and is then cleared. Module badges,
 * titles and list changes reach the view while it is shown. Tests that imitate a restart release
 * window and view, then call SetUp again over the same environment.
 */
#include <gtest/gtest.h>

#include "TabBar/CRTabManager.h"
#include "TabBar/CRTabView.h"
#include "app/modules/CRModuleNotifications.h"
#include "server/CRServerNotifications.h"
#include "server/CRSessionNotifications.h"
#include "src/app/modules/ModuleTestSupport.h"
#include "support/MissingMembers.h"
#include "ui/Application.h"
#include "ui/Window.h"
#include "ui/WindowScene.h"

namespace corvane {
namespace {

using testing::drainMainQueue;
using testing::FakeModule;
using testing::moduleRecord;

// A module that counts its badge requests and posts a fixed badge.
class BadgeModule : public FakeModule {
public:
    BadgeModule() : FakeModule(false) {}
    void updateBadge() override {
        ++updates;
        if (next) setBadgeValue(next);
    }
    int updates = 0;
    std::optional<std::string> next;
};

class CRTabViewTest : public ::testing::Test {
protected:
    // Also called from within tests to imitate a restart. It writes the module list again in its
    // first order, home, documentation, briefing, and replaces preferences, home module and
    // manager. The modules vector is not emptied, so a second round adds another "moduleHome"
    // behind the first, and the lookup by name returns the first.
    void SetUp() override {
        ui::Application::shared().resetForTests();
        prefs = env.start();
        prefs->setAvailableModules(base::ValueArray{moduleRecord("C", "moduleHome", true),
                                                    moduleRecord("C", "moduleDocumentation", true),
                                                    moduleRecord("C", "moduleBriefing", true)});
        home = std::make_shared<BadgeModule>();
        home->setName("moduleHome");
        modules.push_back(home);
        CRTabManager::Services services;
        services.moduleByName = [this](const std::string& n) -> std::shared_ptr<CRModuleBase> {
            for (auto& m : modules)
                if (m->name() == n) return m;
            return nullptr;
        };
        services.modules = [this] { return modules; };
        auto made = CRTabManager::create(*prefs, std::move(services));
        ASSERT_TRUE(made) << made.error().localizedDescription();
        manager = *made;
    }
    void TearDown() override {
        // The queue runs first, while the view and manager still exist; work left on it would
        // otherwise run during a later test.
        drainMainQueue();
        window.reset();
        ui::Application::shared().resetForTests();
    }
    CRTabView::Services services(ui::UserInterfaceIdiom idiom = ui::UserInterfaceIdiom::Pad) {
        CRTabView::Services services;
        services.tabManager = manager;
        services.modules = [this] { return modules; };
        services.bundlePath = env.paths().bundleResourcesPath();
        services.idiom = idiom;
        services.actionsMenu = [] {
            return std::vector<std::shared_ptr<ui::Action>>{ui::Action::make("Settings", std::nullopt, nullptr)};
        };
        return services;
    }
    std::shared_ptr<CRTabView> show(ui::UserInterfaceIdiom idiom = ui::UserInterfaceIdiom::Pad) {
        auto made = TabViewHostWrapper::createTabViewController(*prefs, services(idiom));
        if (!made) {
            // ASSERT macros need a void function, so the failure is recorded and null returned;
            // callers get no view.
            ADD_FAILURE() << made.error().localizedDescription();
            return nullptr;
        }
        auto view = std::static_pointer_cast<CRTabView>(*made);
        scene = ui::Application::shared().connectScene();
        window = ui::Window::create(scene.get());
        window->setRootViewController(view);
        window->makeKeyAndVisible();
        return view;
    }
    static std::vector<std::string> ids(const std::vector<std::shared_ptr<ui::Tab>>& tabs) {
        std::vector<std::string> out;
        for (const auto& t : tabs) out.push_back(t->identifier());
        return out;
    }

    testing::PreferencesEnvironment env;
    std::unique_ptr<CRPreferences> prefs;
    std::vector<std::shared_ptr<CRModuleBase>> modules;
    std::shared_ptr<BadgeModule> home;
    std::shared_ptr<CRTabManager> manager;
    std::shared_ptr<ui::WindowScene> scene;
    std::shared_ptr<ui::Window> window;
};

TEST_F(CRTabViewTest, BelowVersion18ThereIsNoTabView) {
    ui::Application::shared().setSystemVersion("17.4");
    EXPECT_FALSE(TabViewHostWrapper::isIOS18Available());
    auto made = TabViewHostWrapper::createTabViewController(*prefs, services());
    // An old system is not an error: the call succeeds and holds a null view, so callers must
    // check both the result and the pointer.
    ASSERT_TRUE(made);
    EXPECT_EQ(*made, nullptr);
}

// A tab view the scene forgot a service of is refused, naming it; the
// sidebar may go untinted.
TEST_F(CRTabViewTest, AMissingServiceIsAnErrorNamingIt) {
    using Services = CRTabView::Services;
    auto complete = services();
    ASSERT_FALSE(complete.applyCollectionViewTint);
    // For the path, being empty counts as missing; the other members are set to null.
    testing::expectEachMissingMemberNamed<Services>(
        complete,
        {{"tabManager", [](Services& s) { s.tabManager = nullptr; }},
         {"modules", [](Services& s) { s.modules = nullptr; }},
         {"actionsMenu", [](Services& s) { s.actionsMenu = nullptr; }},
         {"bundlePath", [](Services& s) { s.bundlePath.clear(); }}},
        [this](Services s) { return CRTabView::create(*prefs, std::move(s)); });
}

TEST_F(CRTabViewTest, ShownItListsTheEnabledModulesAndOnATabletTheActions) {
    auto view = show();
    // The actions come last, as a section of their own; the single entry of the menu from
    // services() becomes its one sidebar action.
    EXPECT_EQ(ids(view->tabBarController().tabs()),
              (std::vector<std::string>{"home", "documentation", "briefing", "app.corvane.crew.tabview.tabsection"}));
    EXPECT_EQ(view->selectedTab().id, "home");
    EXPECT_EQ(view->actionTabs().at(0).rawValue, 11);
    auto* group = dynamic_cast<ui::TabGroup*>(view->tabBarController().tabs().back().get());
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->sidebarActions().size(), 1u);
    // Without "allowsHidingTabs" the user may neither move nor hide module tabs.
    EXPECT_FALSE(view->tabBarController().canMoveTab(*view->tabBarController().tabs().front()));

    // Window and local pointer both own the view, so both must go before SetUp replaces the
    // preferences it was made with. The group pointer above must not be used after this.
    window.reset();
    view.reset();
    SetUp();
    auto phone = show(ui::UserInterfaceIdiom::Phone);
    EXPECT_EQ(ids(phone->tabBarController().tabs()), (std::vector<std::string>{"home", "documentation", "briefing"}));
}

// The tab view is freed with its window, also after a module's badge and
// the app's notifications reached it: the modules, the tab manager and the
// notification center hold it weakly.
TEST_F(CRTabViewTest, IsFreedWithItsOwnerAlsoAfterBadgesAndNotifications) {
    home->next = "3";
    std::weak_ptr<CRTabView> weak;
    {
        auto view = show();
        ASSERT_TRUE(view);
        weak = view;
        home->setBadgeValue(std::string("1"));
        base::NotificationCenter::defaultCenter().post(kServerStatusChangedNotification, nullptr, std::nullopt);
        base::NotificationCenter::defaultCenter().post(kUserDidLogoutNotification, nullptr, std::nullopt);
        drainMainQueue();
    }
    // The inner block has dropped the test's own pointer; the window still owns the view until it
    // gets another root. The drain after it runs queued work that might hold the view a little
    // longer.
    window->setRootViewController(std::make_shared<ui::ViewController>());
    drainMainQueue();
    EXPECT_TRUE(weak.expired());
}

TEST_F(CRTabViewTest, BadgesFollowTheModulesPostsButNotTheRelay) {
    home->next = "3";
    auto view = show();
    EXPECT_EQ(home->updates, 1) << "the modules recount when the view is shown";
    EXPECT_EQ(view->tabBarController().tabs().front()->badgeValue(), "3");
    // Clearing the badge also travels by the module's post, without a recount.
    home->setBadgeValue(std::nullopt);
    EXPECT_EQ(view->tabBarController().tabs().front()->badgeValue(), std::nullopt);
    // The relay carries a tab, not a "badgeValue": nothing changes.
    CRTab relayed;
    relayed.moduleName = "moduleHome";
    relayed.badgeValue = "7";
    base::NotificationCenter::defaultCenter().post(kTabBadgeDidChangeRelayNotification, nullptr,
                                                   CRTabBadgeRelay{"moduleHome", relayed});
    // Must come before the two posts below: each makes the module recount, which sets its badge to
    // "3" again and would put it back in this map.
    EXPECT_FALSE(view->badgeManager().badgeValues().contains("moduleHome"));
    base::NotificationCenter::defaultCenter().post(kServerStatusChangedNotification, nullptr, std::nullopt);
    base::NotificationCenter::defaultCenter().post(kUserDidLogoutNotification, nullptr, std::nullopt);
    // One recount on showing, one for the server status and one for the logout.
    EXPECT_EQ(home->updates, 3);
}

// A module that names its tab itself (the weblinks tab its home link) is
// shown so in the sidebar and followed when it renames it; the stored
// arrangement still knows the tab by the table's title.
TEST_F(CRTabViewTest, ATabShowsTheTitleItsModuleGivesIt) {
    home->setTabTitle("Crew start");
    auto view = show();
    const auto& tab = view->tabBarController().tabs().front();
    EXPECT_EQ(tab->title(), "Crew start");
    EXPECT_EQ(tab->customizationIdentifier(), std::string(CRTabView::kCustomizationPrefix) + "Home");
    home->setTabTitle("Crew portal");
    EXPECT_EQ(view->tabBarController().tabs().front()->title(), "Crew portal");
    home->setTabTitle(std::nullopt);
    EXPECT_EQ(view->tabBarController().tabs().front()->title(), "Home");
}

TEST_F(CRTabViewTest, SelectionAndTheManagersIndexFollowEachOther) {
    auto view = show();
    ASSERT_TRUE(view->tabBarController().selectTabByUser(std::string("briefing")));
    EXPECT_EQ(view->selectedTab().id, "briefing");
    EXPECT_EQ(manager->activeTabIndex(), 2);

    manager->switchToTabWithModuleName("moduleDocumentation");
    drainMainQueue();
    EXPECT_EQ(view->selectedTab().id, "documentation");
    EXPECT_EQ(view->tabBarController().selectedTab()->identifier(), "documentation");
    EXPECT_FALSE(manager->pendingModuleName()) << "the view clears the request it served";

    // Out of range: nothing changes.
    manager->setActiveTabIndex(-1);
    // With three module tabs 2 is the last valid index; -1 and 3 each miss the range by one.
    manager->setActiveTabIndex(3);
    EXPECT_EQ(view->selectedTab().id, "documentation");

    // A module without a tab: the request is dropped with a message.
    manager->switchToTabWithModuleName("moduleMemo");
    // The manager alone would keep this name pending; the view, once it sees that no tab matches,
    // clears it. The selection stays on documentation.
    drainMainQueue();
    EXPECT_FALSE(manager->pendingModuleName());
    EXPECT_EQ(view->selectedTab().id, "documentation");
    EXPECT_TRUE(env.log().contains("CRTabView: no tab for pending module moduleMemo - dropping deep link selection"));
}

TEST_F(CRTabViewTest, APendingRequestIsServedWhenTheTabsAppear) {
    // Set before the view exists, so it has no change to observe; it must read the waiting name
    // itself when its tabs appear, then select the tab, update the index and clear the request.
    manager->setPendingModuleName("moduleBriefing");
    auto view = show();
    EXPECT_EQ(view->selectedTab().id, "briefing");
    EXPECT_EQ(manager->activeTabIndex(), 2);
    EXPECT_FALSE(manager->pendingModuleName());
}

TEST_F(CRTabViewTest, AModuleListChangeKeepsTheSelectedTabOrFallsBackToTheFirst) {
    auto view = show();
    ASSERT_TRUE(view->tabBarController().selectTabByUser(std::string("documentation")));
    // Home is gone here and briefing moves from 2 to 0; documentation is still present, so it
    // stays selected.
    prefs->setAvailableModules(base::ValueArray{moduleRecord("C", "moduleBriefing", true),
                                                moduleRecord("C", "moduleDocumentation", true)});
    // The notice carries no list, so the preferences must be written first; the view reads them
    // when it is told.
    base::NotificationCenter::defaultCenter().post(kAvailableModulesDidChangeNotification);
    EXPECT_EQ(view->selectedTab().id, "documentation");
    prefs->setAvailableModules(base::ValueArray{moduleRecord("C", "moduleBriefing", true)});
    base::NotificationCenter::defaultCenter().post(kAvailableModulesDidChangeNotification);
    EXPECT_EQ(view->selectedTab().id, "briefing");
}

TEST_F(CRTabViewTest, WithoutEnabledModulesTheShippedListIsRestoredOnce) {
    prefs->setAvailableModules(base::ValueArray{moduleRecord("C", "moduleHome", false)});
    // Must be set before show, since the view restores the list while it is being shown. Of the
    // two entries memo is off, so notices becomes the one tab.
    env.setGlobal({{"Modules", base::ValueArray{moduleRecord("C", "moduleMemo", false),
                                                moduleRecord("C", "moduleNotices", "YES")}}});
    auto view = show();
    // The tablet's actions section is not counted here.
    EXPECT_EQ(view->sortedTabs().size(), 1u);
    EXPECT_EQ(view->selectedTab().id, "notices");
    EXPECT_TRUE(env.log().contains("No enabled modules in preferences. Restoring module configuration from CorvaneGlobal.plist."));
}

TEST_F(CRTabViewTest, TheUsersArrangementIsStoredAndReadAtTheNextStart) {
    env.defaults().setBoolForKey(true, "allowsHidingTabs");
    auto view = show();
    ASSERT_TRUE(view->tabBarController().moveTabByUser("briefing", 0));
    // The arrangement is now briefing, home, documentation (hidden), actions.
    ASSERT_TRUE(view->tabBarController().setTabHiddenByUser("documentation", true));
    auto stored = prefs->objectForKey(CRTabView::kSidebarCustomizationsKey);
    ASSERT_TRUE(stored && stored->isDictionary());

    // The next start: a new view over the same settings and a new tab manager.
    window.reset();
    view.reset();
    // SetUp writes the module list in its first order again, so briefing can only come first
    // because the stored arrangement was read.
    SetUp();
    auto again = show();
    std::vector<std::string> shown;
    for (const auto& vc : again->tabBarController().viewControllers()) shown.push_back(vc->typeName());
    EXPECT_EQ(ids(again->tabBarController().arrangedTabs()).front(), "briefing");
    // Place 2 of the arranged tabs, after briefing and home, is documentation: a hidden tab keeps
    // its place there, while viewControllers leaves it out.
    EXPECT_TRUE(again->tabBarController().isTabHidden(*again->tabBarController().arrangedTabs()[2]));
    EXPECT_EQ(shown.size(), 3u) << "briefing, home and the actions, documentation hidden";
}

} // namespace
} // namespace corvane
