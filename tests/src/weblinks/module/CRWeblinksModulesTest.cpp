/*
 * Checks the web link and application modules against a model store: how the tab title follows a
 * home link, how badges follow the stored server status, and how a sign-out empties both entities.
 * The two modules share one set of preferences, one persistency and one notification center. Tests
 * change the store or the preferences first and then call the module's update method, or post the
 * sign-out notification, before reading the result.
 */
#include <gtest/gtest.h>

#include "app/modules/CRModuleNotifications.h"
#include "base/NotificationCenter.h"
#include "core/services/CRPersistency.h"
#include "core/services/CRPreferences.h"
#include "server/CRServerStatus.h"
#include "server/CRSessionNotifications.h"
#include "src/app/model/ModelTestSupport.h"
#include "src/app/modules/ModuleTestSupport.h"
#include "store/ManagedObjectContext.h"
#include "ui/TabBarItem.h"
#include "weblinks/model/DeploymentItem.h"
#include "weblinks/model/LinkListItem.h"
#include "weblinks/module/CRModuleApplications.h"
#include "weblinks/module/CRModuleWebInterface.h"

namespace corvane {
namespace {

// The notification center is declared ahead of the modules that were given it, so it is destroyed
// after them.
class CRWeblinksModulesTest : public ::testing::Test {
protected:
    void SetUp() override {
        prefs = env.start();
        prefs->setCheckServerStatusEnabled(false);
        persistency = std::make_shared<CRPersistency>(env.paths(), std::nullopt, modeltest::fullModel());
        ASSERT_TRUE(persistency->managedObjectContext());
        links = std::make_shared<CRModuleWebInterface>(*prefs, persistency.get(), nullptr, nullptr, center);
        links->setName("moduleWebInterface");
        links->setIsEnabled(true);
        apps = std::make_shared<CRModuleApplications>(*prefs, persistency.get(), center);
        apps->setName("moduleApplications");
        apps->setIsEnabled(true);
    }
    // Adds one link and one deployment item and saves. Repeated calls add up: the display name is
    // the same each time and only the home address differs, so a title of "Crew home" depends on
    // the address alone.
    void store(const std::optional<std::string>& homeTabURL) {
        auto main = persistency->managedObjectContext();
        auto* link = main->insertNewObject<LinkListItem>(LinkListItem::kEntityName);
        link->setDisplayName(std::string("Crew home"));
        link->setHomeTabURL(homeTabURL);
        main->insertNewObject<DeploymentItem>(DeploymentItem::kEntityName);
        ASSERT_TRUE(main->save().ok());
    }
    // A failed fetch gives 999, a number no test expects, so an error cannot pass for an empty
    // store.
    std::size_t count(const char* entity) {
        auto all = persistency->managedObjectContext()->fetchObjectsForEntityNameWithPredicate(entity);
        return all.ok() ? all->size() : 999;
    }

    testing::PreferencesEnvironment env;
    std::unique_ptr<CRPreferences> prefs;
    base::NotificationCenter center;
    std::shared_ptr<CRPersistency> persistency;
    std::shared_ptr<CRModuleWebInterface> links;
    std::shared_ptr<CRModuleApplications> apps;
};

TEST_F(CRWeblinksModulesTest, TheWeblinksTabIsNamedAfterAHomeLinkWithAnAddress) {
    auto item = std::make_shared<ui::TabBarItem>("", std::nullopt, 9);
    links->setTabItem(item);
    EXPECT_EQ(item->title(), "Web-Interface");
    store(std::string(""));
    links->configureTabTitle();
    EXPECT_EQ(item->title(), "Web-Interface") << "an empty address makes no home link";
    // The link with the empty address is still in the store at this point. The module has to find
    // the second one beside it.
    store(std::string("https://h.example/"));
    links->configureTabTitle();
    EXPECT_EQ(item->title(), "Crew home");
    auto appsItem = std::make_shared<ui::TabBarItem>("", std::nullopt, 5);
    apps->setTabItem(appsItem);
    EXPECT_EQ(appsItem->title(), "VIR UduDudaz");
}

// The sidebar's tab is no tab item of the module's: the module's own tab
// title carries the home link's, announced once per change.
TEST_F(CRWeblinksModulesTest, WithoutATabItemTheTabTitleIsAnnouncedForTheSidebar) {
    std::vector<std::string> announced;
    // The change is recorded as "module: title", so the list below checks the sender's name, the
    // text, the order and the number of announcements at once.
    auto token = center.addObserver(kTabTitleDidChangeNotification, nullptr, nullptr, [&](const CRTabTitleChange& change) {
        announced.push_back(change.moduleName + ": " + change.title);
    });
    links->setTabItem(nullptr);
    EXPECT_EQ(links->tabTitle(), "Web-Interface");
    // Setting no tab item and configuring the title both arrive at "Web-Interface", yet the list
    // holds it once: a title that stays the same is not announced again.
    links->configureTabTitle();
    store(std::string("https://h.example/"));
    links->configureTabTitle();
    EXPECT_EQ(links->tabTitle(), "Crew home");
    EXPECT_EQ(announced,
              (std::vector<std::string>{"moduleWebInterface: Web-Interface", "moduleWebInterface: Crew home"}));
}

TEST_F(CRWeblinksModulesTest, BadgesCountTheServersNewContent) {
    struct Case {
        std::int64_t links, apps;
        std::optional<std::string> linksBadge, appsBadge;
    };
    // A positive count becomes its decimal text, while 0 and -1 both clear the badge. In the last
    // row the link count of -1 shows nothing although the application count of 1 does, so the two
    // counts are judged separately.
    const Case cases[] = {{3, 2, "3", "2"}, {0, 0, std::nullopt, std::nullopt}, {-1, 1, std::nullopt, "1"}};
    for (const auto& c : cases) {
        CRServerStatus status;
        status.newContentWebLinks = c.links;
        status.newContentAppStore = c.apps;
        // The modules take their counts from the status kept in the preferences, so it has to be
        // stored before updateBadge() is called.
        CRServerStatus::setLastServerStatus(*prefs, status);
        links->updateBadge();
        apps->updateBadge();
        EXPECT_EQ(links->badgeValue(), c.linksBadge);
        EXPECT_EQ(apps->badgeValue(), c.appsBadge);
    }
    links->setIsEnabled(false);
    // With no status stored, an enabled module would have no count to show. The hand-set "7"
    // survives only because updateBadge() leaves a disabled module's badge as it is.
    CRServerStatus::setLastServerStatus(*prefs, std::nullopt);
    links->setBadgeValue("7");
    links->updateBadge();
    EXPECT_EQ(links->badgeValue(), "7") << "a disabled module keeps its badge";
}

TEST_F(CRWeblinksModulesTest, EverySignOutDropsTheWeblinksAndTheCatalogue) {
    // Both modules are set up before the first post, and once is enough for the two sign-outs that
    // follow.
    links->setupModuleWithAppUpdateState(0);
    apps->setupModuleWithAppUpdateState(0);
    // A classic sign-out names its user; a second-generation one names none.
    for (const std::optional<std::string>& user : {std::optional<std::string>("crew1"), std::optional<std::string>()}) {
        // The store is filled afresh for each pass. The count of exactly 1 also shows that the
        // previous sign-out left no link behind.
        store(std::string("https://h.example/"));
        ASSERT_EQ(count(LinkListItem::kEntityName), 1u);
        center.post(kUserWillLogoutNotification, nullptr, user);
        // Nothing is pumped between the post and these counts, so the deletion has to be complete
        // when post() returns.
        EXPECT_EQ(count(LinkListItem::kEntityName), 0u);
        EXPECT_EQ(count(DeploymentItem::kEntityName), 0u);
    }
}

} // namespace
} // namespace corvane
