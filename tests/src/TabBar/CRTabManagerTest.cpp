/*
 * Checks how the tab manager turns the stored module list into tabs, and how requests to switch
 * tabs travel through it. The fixture gives it module lookups, stored preferences and a
 * notification centre of its own, and records reported pending names and indexes as text in one
 * event list, so that tests can compare their order. A switch takes effect on the main queue,
 * which is why tests drain that queue before they look at its events. Other tests cover the cache
 * of root screens, the badge relay, and which tab fields count for equality.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "TabBar/CRTab.h"
#include "TabBar/CRTabManager.h"
#include "app/modules/CRModuleNotifications.h"
#include "src/app/modules/ModuleTestSupport.h"
#include "support/MissingMembers.h"
#include "ui/TabBarItem.h"
#include "ui/ViewController.h"

namespace corvane {
namespace {

using testing::drainMainQueue;
using testing::FakeModule;
using testing::moduleRecord;

class CRTabManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        prefs = env.start();
        CRTabManager::Services services;
        // Both lookups read the modules member when called, so a module that a test adds after
        // SetUp is found too. The return type is spelled out because a shared pointer and nullptr
        // would otherwise deduce different types.
        services.moduleByName = [this](const std::string& name) -> std::shared_ptr<CRModuleBase> {
            for (auto& m : modules)
                if (m->name() == name) return m;
            return nullptr;
        };
        services.modules = [this] { return modules; };
        auto made = CRTabManager::create(*prefs, std::move(services), center);
        // A fatal failure here leaves SetUp before the empty result is dereferenced, and
        // GoogleTest then skips the test body.
        ASSERT_TRUE(made) << made.error().localizedDescription();
        manager = *made;
        indexToken = manager->observeActiveTabIndex(
            [this](std::int64_t i) { events.push_back("index " + std::to_string(i)); });
        pendingToken = manager->observePendingModuleName(
            [this](const std::optional<std::string>& n) { events.push_back("pending " + n.value_or("none")); });
    }
    void setModules(base::ValueArray list) { prefs->setAvailableModules(std::move(list)); }
    std::shared_ptr<FakeModule> addModule(const std::string& name) {
        auto m = std::make_shared<FakeModule>(false);
        m->setName(name);
        modules.push_back(m);
        return m;
    }
    static std::vector<std::string> ids(const std::vector<CRTab>& tabs) {
        std::vector<std::string> out;
        for (const auto& t : tabs) out.push_back(t.id);
        return out;
    }

    testing::PreferencesEnvironment env;
    std::unique_ptr<CRPreferences> prefs;
    base::NotificationCenter center;
    std::vector<std::shared_ptr<CRModuleBase>> modules;
    std::shared_ptr<CRTabManager> manager;
    std::vector<std::string> events;
    // Declared last and therefore destroyed first, while the manager and the event list that the
    // callbacks write to still exist.
    base::ObserverToken indexToken, pendingToken;
};

// A manager the start-up forgot a service of is refused, naming it; the
// actions tab may go without its screen.
TEST_F(CRTabManagerTest, AMissingServiceIsAnErrorNamingIt) {
    using Services = CRTabManager::Services;
    Services complete;
    complete.moduleByName = [](const std::string&) { return std::shared_ptr<CRModuleBase>(); };
    complete.modules = [] { return std::vector<std::shared_ptr<CRModuleBase>>{}; };
    // Each pair holds the name the error must mention and a function that clears just that member
    // of an otherwise complete set.
    testing::expectEachMissingMemberNamed<Services>(
        complete,
        {{"moduleByName", [](Services& s) { s.moduleByName = nullptr; }},
         {"modules", [](Services& s) { s.modules = nullptr; }}},
        [this](Services s) { return CRTabManager::create(*prefs, std::move(s), center); });
}

TEST_F(CRTabManagerTest, OnlyEntriesWhoseEnabledValueCountsAsTrueGetTabs) {
    // The first four values count as true, including the number 1 and the text "  +01" with its
    // blanks, sign and leading zero. "NO", 0, a null value and a dictionary do not. The last three
    // entries get no tab for other reasons: a module name without a tab, a string where a record
    // belongs, and a record that is enabled but names no module.
    setModules({moduleRecord("C", "moduleHome", true), moduleRecord("C", "moduleBriefing", 1),
                moduleRecord("C", "moduleDocumentation", "YES"), moduleRecord("C", "moduleEReporting", "  +01"),
                moduleRecord("C", "moduleNotices", "NO"), moduleRecord("C", "moduleMemo", 0),
                moduleRecord("C", "moduleTransfer", base::Value()),
                moduleRecord("C", "moduleConfirmation", base::ValueDictionary{{"a", 1}}),
                moduleRecord("C", "moduleUnknown", true), base::Value("not a record"),
                base::Value(base::ValueDictionary{{"enabled", true}})});
    auto tabs = manager->tabs();
    EXPECT_EQ(ids(tabs), (std::vector<std::string>{"home", "briefing", "documentation", "eForms"}));
    EXPECT_EQ(tabs[2].rawValue, 3);
    EXPECT_EQ(tabs[2].moduleName, "moduleDocumentation");
    EXPECT_EQ(tabs[2].imageName, "corvane_icon_documentation_30px_09pt");
    EXPECT_FALSE(tabs[2].isActionTab);

    prefs->setAvailableModules(std::nullopt);
    EXPECT_TRUE(manager->tabs().empty());
}

TEST_F(CRTabManagerTest, TabsFollowTheListOrderAndCarryTheirModulesBadges) {
    // A module listed twice gets two tabs; duplicates are neither merged nor moved, so positions
    // match the list.
    setModules({moduleRecord("C", "moduleMemo", true), moduleRecord("C", "moduleHome", true),
                moduleRecord("C", "moduleMemo", true)});
    auto home = addModule("moduleHome");
    home->setBadgeValue("3");
    home->setBadgeColor(ui::Color::systemRed());
    auto tabs = manager->tabs();
    ASSERT_EQ(ids(tabs), (std::vector<std::string>{"memo", "home", "memo"}));
    EXPECT_EQ(tabs[0].rawValue, 10);
    // The memo module is not loaded: its tab is there, without a badge.
    EXPECT_FALSE(tabs[0].badgeValue);
    EXPECT_EQ(tabs[1].badgeValue, "3");
    EXPECT_EQ(tabs[1].badgeColor, ui::Color::systemRed());
}

TEST_F(CRTabManagerTest, TheConfirmationTitleFollowsTheConfiguredWording) {
    setModules({moduleRecord("C", "moduleConfirmation", true)});
    // This dictionary exists but lacks "tabTitle", so the built-in title stays. The second write
    // is seen by the same manager, so the title is not kept from the first call to tabs().
    env.defaults().setObjectForKey(base::ValueDictionary{{"other", "x"}}, "confirmationTextDictionary");
    EXPECT_EQ(manager->tabs().at(0).title, "Confirmation");
    env.defaults().setObjectForKey(base::ValueDictionary{{"tabTitle", "Read & Sign"}}, "confirmationTextDictionary");
    EXPECT_EQ(manager->tabs().at(0).title, "Read & Sign");
}

TEST_F(CRTabManagerTest, SwitchingByModuleNamePublishesPendingThenIndexOnALaterTurn) {
    setModules({moduleRecord("C", "moduleHome", true), moduleRecord("C", "moduleDocumentation", true)});
    manager->switchToTabWithModuleName("moduleDocumentation");
    EXPECT_TRUE(events.empty());
    drainMainQueue();
    // The pending name comes first, so an observer of the index can already read which module was
    // asked for. Index 1 is the position among the enabled tabs: home is 0, documentation 1.
    EXPECT_EQ(events, (std::vector<std::string>{"pending moduleDocumentation", "index 1"}));
    EXPECT_EQ(manager->activeTabIndex(), 1);
    // The tab view clears the pending name once it selected the tab.
    EXPECT_EQ(manager->pendingModuleName(), "moduleDocumentation");
}

TEST_F(CRTabManagerTest, ASwitchToAModuleWithoutATabIsKeptPending) {
    setModules({moduleRecord("C", "moduleHome", true)});
    manager->setActiveTabIndex(0);
    events.clear();
    manager->switchToTabWithModuleName("moduleMemo");
    drainMainQueue();
    // The name is published but no index follows, and the active tab stays at 0. The request is
    // not lost: a tab view that appears later can still serve it.
    EXPECT_EQ(events, (std::vector<std::string>{"pending moduleMemo"}));
    EXPECT_EQ(manager->activeTabIndex(), 0);
    EXPECT_TRUE(env.log().contains("CRTabManager: no tab available for module moduleMemo yet - request kept pending"));
}

TEST_F(CRTabManagerTest, AnEmptyModuleNameIsLoggedAndChangesNothing) {
    manager->switchToTabWithModuleName("");
    // Checked before the queue is drained: the refusal is logged within the call.
    EXPECT_TRUE(env.log().contains("CRTabManager: switchToTab called with an empty module name"));
    drainMainQueue();
    EXPECT_TRUE(events.empty());
}

TEST_F(CRTabManagerTest, SwitchingByNumber) {
    setModules({moduleRecord("C", "moduleHome", true), moduleRecord("C", "moduleDocumentation", true)});
    // Unlike a request by name, a number without a matching tab leaves nothing pending; it is only
    // logged.
    manager->switchToTabWithRawValue(11);
    drainMainQueue();
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(env.log().contains("CRTabManager: no tab available for raw value 11"));

    // Number 3 is documentation's, whose position is 1; the request yields the same events as one
    // by name.
    manager->switchToTabWithRawValue(3);
    drainMainQueue();
    EXPECT_EQ(events, (std::vector<std::string>{"pending moduleDocumentation", "index 1"}));
}

TEST_F(CRTabManagerTest, SwitchingByTabBarItemFindsTheItemsModule) {
    setModules({moduleRecord("C", "moduleHome", true), moduleRecord("C", "moduleDocumentation", true)});
    auto docs = addModule("moduleDocumentation");
    auto item = std::make_shared<ui::TabBarItem>("Documentation", std::nullopt, 3);
    docs->setTabItem(item);
    // Title and tag equal those of the module's own item, yet nothing happens: items are matched
    // as objects, so callers must pass the very item the module holds.
    manager->switchToTabForTabBarItem(std::make_shared<ui::TabBarItem>("Documentation", std::nullopt, 3));
    drainMainQueue();
    EXPECT_TRUE(events.empty()) << "another item object with the same tag is another item";
    manager->switchToTabForTabBarItem(item);
    drainMainQueue();
    EXPECT_EQ(events, (std::vector<std::string>{"pending moduleDocumentation", "index 1"}));
}

TEST_F(CRTabManagerTest, RootScreensAreMadeOnceAndUnknownIdsGetFreshEmptyScreens) {
    auto documentation = manager->getViewControllerFor("documentation");
    ASSERT_NE(documentation, nullptr);
    EXPECT_EQ(manager->getViewControllerFor("documentation"), documentation);
    EXPECT_STREQ(documentation->typeName(), "CRNavigationController");
    EXPECT_STREQ(manager->getViewControllerFor("home")->typeName(), "CRHomeNavigationController");
    auto unknown = manager->getViewControllerFor("nope");
    // The variable keeps the first empty screen alive, so the second cannot merely reuse its
    // address.
    EXPECT_NE(manager->getViewControllerFor("nope"), unknown);
    // Documentation and home are stored; the screens for "nope" are not, so unknown ids do not
    // fill the map.
    EXPECT_EQ(manager->tabIdToViewController().size(), 2u);
    manager->setTabIdToViewController({});
    EXPECT_NE(manager->getViewControllerFor("documentation"), documentation);
}

TEST_F(CRTabManagerTest, AModuleBadgeChangeIsRelayedOnceAsATab) {
    auto home = addModule("moduleHome");
    home->setBadgeValue("5"); // posted on the default centre, which this manager does not hear
    // Both, in the order they arrive: a module's post and the relay.
    struct Post {
        const void* sender = nullptr;
        std::optional<std::string> badgeValue; // a module's
        std::optional<CRTab> tab;              // the relay's
    };
    std::vector<Post> posts;
    auto token = center.addObserver(kTabBadgeDidChangeNotification, nullptr, nullptr,
                                    [&](const CRTabBadgeChange& change, const void* sender) {
                                        posts.push_back({sender, change.badgeValue, std::nullopt});
                                    });
    auto relayToken = center.addObserver(kTabBadgeDidChangeRelayNotification, nullptr, nullptr,
                                         [&](const CRTabBadgeRelay& relay, const void* sender) {
                                             posts.push_back({sender, std::nullopt, relay.tab});
                                         });
    center.post(kTabBadgeDidChangeNotification, home.get(), CRTabBadgeChange{"moduleHome", "5"});
    ASSERT_EQ(posts.size(), 2u);
    // The relay is posted while the module's post is delivered, so it may reach
    // an observer first.
    const auto& relay = posts[0].sender ? posts[1] : posts[0];
    EXPECT_EQ(relay.sender, nullptr);
    EXPECT_FALSE(relay.badgeValue);
    ASSERT_TRUE(relay.tab);
    const auto* tab = &*relay.tab;
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(tab->id, "home");
    EXPECT_EQ(tab->badgeValue, "5");

    // Not a module, or a key without a tab: no relay.
    int stranger = 0;
    // The sender must be a known module: the key alone would do here, but the address is that of a
    // local int.
    center.post(kTabBadgeDidChangeNotification, &stranger, CRTabBadgeChange{"moduleHome", "1"});
    center.post(kTabBadgeDidChangeNotification, home.get(), CRTabBadgeChange{"moduleNothing", "1"});
    // Two more module posts were heard and no relay, so 2 + 2 = 4.
    EXPECT_EQ(posts.size(), 4u);
}

TEST(CRTabTest, EqualityAndHashLookAtIdentityAndBadgeOnly) {
    CRTab base{"home", 1, "Home", "img", "moduleHome", false, "2", ui::Color::systemRed()};
    struct Case {
        const char* what;
        CRTab other;
        bool equal;
    };
    // The first row changes all five fields that do not count, the action flag included, and still
    // equals the base. Every other row changes one field that does: id, badge or badge colour,
    // where a missing value differs from a set one.
    std::vector<Case> cases{
        {"other title, number, image, module", {"home", 7, "Start", "x", "m", true, "2", ui::Color::systemRed()}, true},
        {"other id", {"docs", 1, "Home", "img", "moduleHome", false, "2", ui::Color::systemRed()}, false},
        {"no badge", {"home", 1, "Home", "img", "moduleHome", false, std::nullopt, ui::Color::systemRed()}, false},
        {"other badge", {"home", 1, "Home", "img", "moduleHome", false, "3", ui::Color::systemRed()}, false},
        {"other colour", {"home", 1, "Home", "img", "moduleHome", false, "2", ui::Color::systemBlue()}, false},
        {"no colour", {"home", 1, "Home", "img", "moduleHome", false, "2", std::nullopt}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base == c.other, c.equal) << c.what;
        if (c.equal) {
            // Equal tabs must share a hash, or a hash container could keep both. Unequal tabs may
            // collide, so their hashes are not compared.
            EXPECT_EQ(base.hash(), c.other.hash()) << c.what;
        }
    }
    // An empty badge is a badge: it differs from none in hash as well.
    CRTab empty = base, none = base;
    empty.badgeValue = "";
    none.badgeValue.reset();
    std::unordered_set<CRTab> set{empty, none};
    EXPECT_EQ(set.size(), 2u);
}

} // namespace
} // namespace corvane
