/*
 * Tests how a scene starts, from its services through the splash screen and the app's set-up to
 * the tabs on its window, and how the tabs, the theme gesture and the chat button then behave. The
 * fixture builds complete services whose start-up callbacks record into steps, and a test changes
 * just what it looks at before SceneDelegate::create() gets them. startScene() leaves part of its
 * work on the main queue, so the tests drain it before they look. Preferences outlive a single
 * scene, which is how a second start sees what the first one recorded.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "TabBar/CRTabManager.h"
#include "TabBar/MainWindowViewControllerFactory.h"
#include "TabBar/SceneDelegate.h"
#include "app/core/CRLocalNotificationCenter.h"
#include "app/modules/CRModuleProtocols.h"
#include "app/theme/CRThemeManager.h"
#include "base/FileManager.h"
#include "base/NotificationCenter.h"
#include "platform/ui/ScreenLifetime.h"
#include "server/CRServerNotifications.h"
#include "src/app/modules/ModuleTestSupport.h"
#include "support/MissingMembers.h"
#include "ui/Application.h"
#include "ui/Button.h"
#include "ui/NavigationController.h"
#include "ui/ScreenDriver.h"
#include "ui/TabBarItem.h"
#include "ui/Window.h"
#include "ui/WindowScene.h"

namespace corvane {
namespace {

using testing::drainMainQueue;
using testing::FakeModule;
using testing::moduleRecord;

// A root screen that can run alone and handles links and favourites.
class StandaloneScreen : public ui::ViewController, public CRModuleRootViewController, public CRModuleURLHandler {
public:
    bool isStandaloneMode() const override { return standalone; }
    // Keeps the flag so that the classic assembly test can see it set: it starts out false, and
    // reads true only if the assembly found this interface on the root screen and called it.
    void setIsStandaloneMode(bool value) override { standalone = value; }
    bool openResourceWithQueryDictionary(const std::string&, const CRQueryDictionary&, std::optional<base::Error>&) override {
        return true;
    }
    bool canOpenResource(const std::string&) override { return true; }
    bool openFileURLWithOptions(const base::URL&, const CRURLOptions&, std::optional<base::Error>&) override {
        return false;
    }
    bool canOpenFileURL(const base::URL&) override { return false; }
    bool standalone = false;
};

// Holds what the scenes of one test share: the temporary environment, the preferences, the modules
// and the recorded steps. The service callbacks capture this fixture and read its members when
// they are called, so a scene must not be used after the test has ended.
class SceneDelegateTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The application object is shared by the whole process, so it is reset before and after
        // each test. Otherwise a system version of 17.0 set by one test would decide which form of
        // the tabs the next one gets.
        ui::Application::shared().resetForTests();
        prefs = env.start();
        // A file stream creates no folders, so the environment must be started before this write.
        // The build number 42 is what the recorded build is compared with: a stored "41" counts as
        // another build, a stored "42" as the same one.
        std::ofstream(env.root() / "bundle" / "Info.plist") << R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>CFBuildNumber</key><string>42</string></dict></plist>)";
    }
    void TearDown() override {
        // Queued work may still refer to this fixture, whose members are destroyed after
        // TearDown(), so it runs now, and before the application it may touch is reset.
        drainMainQueue();
        ui::Application::shared().resetForTests();
    }
    // The services look into the modules vector at each call, so a module added here is found by
    // name even by services that were built earlier. The list keeps the order of the calls.
    std::shared_ptr<FakeModule> addModule(const std::string& name, bool enabled = true) {
        auto m = std::make_shared<FakeModule>(false);
        m->setName(name);
        m->setIsEnabled(enabled);
        modules.push_back(m);
        return m;
    }
    // Runs the caller's changes after the defaults are in place, so they can replace or add any
    // service. A refusal is recorded with ADD_FAILURE and gives null, because the ASSERT macros
    // cannot be used in a function that returns a value.
    std::shared_ptr<SceneDelegate> makeScene(std::function<void(SceneDelegate::Services&)> more = nullptr) {
        auto services = completeServices();
        if (more) more(services);
        auto made = SceneDelegate::create(*prefs, std::move(services));
        if (!made) {
            ADD_FAILURE() << made.error().localizedDescription();
            return nullptr;
        }
        return *made;
    }
    // Makes a fresh set with its own tab manager at each call, over the same preferences and
    // modules. Two scenes of one test therefore share modules but not tabs. The root screens are
    // handed over here, so a test registers its own before it calls makeScene().
    SceneDelegate::Services completeServices() {
        SceneDelegate::Services services;
        services.paths = env.paths();
        // The first module of that name wins; an unknown name gives null, which is how a tab
        // without a module looks to the code under test.
        services.moduleByName = [this](const std::string& n) -> std::shared_ptr<CRModuleBase> {
            for (auto& m : modules)
                if (m->name() == n) return m;
            return nullptr;
        };
        services.configureCore = [this] { steps.push_back("core"); };
        services.loadSeedData = [this] { steps.push_back("seed"); };
        // The update state goes into the recorded text, so one comparison of steps checks both the
        // order of the calls and the state passed on: a first start leaves "modules 1", an
        // unchanged app "modules 0".
        services.setupModulesWithAppUpdateState = [this](std::int64_t s) { steps.push_back("modules " + std::to_string(s)); };
        services.rootScreens = rootScreens;
        CRTabManager::Services tabServices;
        tabServices.moduleByName = services.moduleByName;
        tabServices.modules = [this] { return modules; };
        tabServices.rootScreens = rootScreens;
        // tabServices is passed without a move because its modules callback is used again below
        // for the tab view.
        auto tabs = CRTabManager::create(*prefs, tabServices);
        if (!tabs) ADD_FAILURE() << tabs.error().localizedDescription();
        // If the manager could not be made this stays null, and SceneDelegate::create() then
        // refuses the set naming tabManager, so the failure shows up in both places.
        services.tabManager = tabs ? *tabs : nullptr;
        services.tabBarServices = tabBarServices();
        // The delegate and the tab view get the same manager, so both work on one set of tabs.
        services.tabViewServices.tabManager = services.tabManager;
        services.tabViewServices.modules = tabServices.modules;
        // The tab view refuses to be made without this callback, but an empty list is enough for
        // it.
        services.tabViewServices.actionsMenu = [] { return std::vector<std::shared_ptr<ui::Action>>{}; };
        services.tabViewServices.bundlePath = env.paths().bundleResourcesPath();
        // What these tests do not watch, by name.
        services.openURL = [](const std::string&) {};
        services.didShowMainInterface = [] {};
        services.mainContext = [] { return std::shared_ptr<store::ManagedObjectContext>(); };
        services.saveContext = [] {};
        services.serverStatusDidChange = [] {};
        services.requestNotificationAuthorization = [](int, auto) {};
        services.registerForRemoteNotifications = [] {};
        return services;
    }
    // The "Actions" group: one action, and a plain screen.
    static CRTabBarController::Services tabBarServices() {
        // The sidebar tint is left unset on purpose: the factory test asserts that it is unset and
        // still expects this set to count as complete.
        CRTabBarController::Services services;
        services.sidebarActions = [] {
            return std::vector<std::shared_ptr<ui::Action>>{ui::Action::make("Settings", std::nullopt, nullptr)};
        };
        services.actionScreen = [] { return std::make_shared<ui::ViewController>(); };
        return services;
    }
    // Goes straight to the factory, without a scene or its modules. That is why the classic form
    // made here keeps all ten tabs, while a started scene has removed those whose module is
    // disabled or absent.
    std::shared_ptr<CRTabBarController> makeTabBarController() {
        auto made = MainWindowViewControllerFactory::makeTabBarController(*prefs, rootScreens, tabBarServices(), env.paths().bundleResourcesPath());
        if (!made) ADD_FAILURE() << made.error().localizedDescription();
        return made ? *made : nullptr;
    }
    // Lists the tags in the order the tabs are shown, so a comparison checks at once which tabs
    // are left and how they are ordered.
    std::vector<int> tags(const ui::TabBarController& controller) {
        std::vector<int> out;
        for (const auto& vc : controller.viewControllers()) out.push_back(vc->tabBarItem()->tag());
        return out;
    }

    testing::PreferencesEnvironment env;
    // Scenes and tab managers are made over this object, so it has to outlive them. It is declared
    // after env and therefore destroyed before the environment it came from.
    std::unique_ptr<CRPreferences> prefs;
    std::vector<std::shared_ptr<CRModuleBase>> modules;
    CRModuleRootScreens rootScreens;
    std::vector<std::string> steps;
};

// A scene the start-up forgot a service of is refused, naming it; the chat
// screen, which this build does not have, may stay out.
TEST_F(SceneDelegateTest, AMissingServiceIsAnErrorNamingIt) {
    using Services = SceneDelegate::Services;
    // Each row takes away one service and gives the text the error must contain. The lambdas
    // capture nothing, so they convert to plain function pointers. For the two nested sets the
    // expected text also holds the inner error, so the reader learns which inner member was left
    // out and not just which set.
    const struct {
        void (*drop)(Services&);
        const char* named;
    } cases[] = {
        {[](Services& s) { s.configureCore = nullptr; }, "configureCore"},
        {[](Services& s) { s.paths = {}; }, "paths"},
        {[](Services& s) { s.tabManager = nullptr; }, "tabManager"},
        {[](Services& s) { s.moduleByName = nullptr; }, "moduleByName"},
        {[](Services& s) { s.setupModulesWithAppUpdateState = nullptr; }, "setupModulesWithAppUpdateState"},
        {[](Services& s) { s.loadSeedData = nullptr; }, "loadSeedData"},
        {[](Services& s) { s.openURL = nullptr; }, "openURL"},
        {[](Services& s) { s.didShowMainInterface = nullptr; }, "didShowMainInterface"},
        {[](Services& s) { s.mainContext = nullptr; }, "mainContext"},
        {[](Services& s) { s.saveContext = nullptr; }, "saveContext"},
        {[](Services& s) { s.serverStatusDidChange = nullptr; }, "serverStatusDidChange"},
        {[](Services& s) { s.requestNotificationAuthorization = nullptr; }, "requestNotificationAuthorization"},
        {[](Services& s) { s.registerForRemoteNotifications = nullptr; }, "registerForRemoteNotifications"},
        {[](Services& s) { s.tabBarServices.actionScreen = nullptr; },
         "tabBarServices (The tab bar controller was made without: actionScreen)"},
        {[](Services& s) { s.tabViewServices.actionsMenu = nullptr; },
         "tabViewServices (The tab view was made without: actionsMenu)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.named);
        // A new complete set for each row: the earlier one was moved away, and with two services
        // gone at once the error could name the wrong one.
        auto services = completeServices();
        c.drop(services);
        auto made = SceneDelegate::create(*prefs, std::move(services));
        ASSERT_FALSE(made);
        EXPECT_NE(made.error().localizedDescription().find(c.named), std::string::npos)
            << made.error().localizedDescription();
    }
    // The counterpart of the rows above: the same set with nothing taken away is accepted. Without
    // it, a create() that refused everything could still pass part of this test.
    auto services = completeServices();
    ASSERT_FALSE(services.makePublicChatScreen);
    EXPECT_TRUE(SceneDelegate::create(*prefs, std::move(services)));
}

// The recorded build is judged before the date: an empty build is a first start even though the
// bundle date matches, and build 41 is a version change with that same date. Only with build 42
// does the date decide, where none at all and one 60 seconds earlier both mean a changed file.
TEST_F(SceneDelegateTest, TheAppUpdateStateComesFromTheRecordedBuildAndBundleDate) {
    auto scene = makeScene();
    auto bundleDate = base::FileManager::modificationDate((env.root() / "bundle").string()).value();
    struct Case {
        const char* what;
        std::optional<std::string> build;
        std::optional<base::Date> date;
        std::int64_t state;
    };
    for (const auto& c : std::vector<Case>{
             {"nothing recorded", std::nullopt, std::nullopt, SceneDelegate::FirstStart},
             {"an empty build", "", bundleDate, SceneDelegate::FirstStart},
             {"another build", "41", bundleDate, SceneDelegate::VersionChanged},
             {"same build, no date", "42", std::nullopt, SceneDelegate::AppFileChanged},
             {"same build, other date", "42", bundleDate.addingTimeInterval(-60), SceneDelegate::AppFileChanged},
             {"same build and date", "42", bundleDate, SceneDelegate::Unchanged}}) {
        // Both settings are written for every row, so no row depends on the one before. The scene
        // is the same throughout, which also shows that appUpdateState() works from the current
        // settings and not from those at its creation.
        prefs->setCurrentAppVersion(c.build);
        prefs->setAppFileModificationDate(c.date);
        EXPECT_EQ(scene->appUpdateState(), c.state) << c.what;
    }
    prefs->setCurrentAppVersion(std::nullopt);
    prefs->setAppFileModificationDate(std::nullopt);
    // Both values were just cleared, so Unchanged below needs both to be stored again: without the
    // build the state would be FirstStart, and without the date AppFileChanged.
    scene->storeAppVersionState();
    EXPECT_EQ(prefs->currentAppVersion(), "42");
    EXPECT_EQ(scene->appUpdateState(), SceneDelegate::Unchanged);
}

TEST_F(SceneDelegateTest, TheStartUpRunsInOrderAndSeedsOnlyOnAFirstStart) {
    addModule("moduleHome");
    auto scene = makeScene();
    scene->startScene(ui::Application::shared().connectScene());
    // Checked before the queue is drained: the window already shows the splash screen while the
    // rest of the start-up is still waiting.
    EXPECT_STREQ(scene->window()->rootViewController()->typeName(), "CRSplashScreenViewController");
    drainMainQueue();
    EXPECT_EQ(steps, (std::vector<std::string>{"core", "seed", "modules 1"}));
    EXPECT_EQ(scene->window()->rootViewController(), scene->mainInterface());
    EXPECT_STREQ(scene->mainInterface()->typeName(), "CRTabView");

    // The second start uses the same preferences. It gets state 0 and skips the seed data because
    // the first start recorded the build and the bundle date; the core is configured again all the
    // same.
    steps.clear();
    ui::Application::shared().resetForTests();
    auto next = makeScene();
    next->startScene(ui::Application::shared().connectScene());
    drainMainQueue();
    EXPECT_EQ(steps, (std::vector<std::string>{"core", "modules 0"}));
}

TEST_F(SceneDelegateTest, AFurtherSceneBuildsItsOwnWindowAndTabsButNotTheAppsStartUp) {
    // 18.0 gives the sidebar form and 17.0 the classic one. The version is set after the reset, so
    // that the reset cannot undo it.
    for (const char* version : {"18.0", "17.0"}) {
        SCOPED_TRACE(version);
        ui::Application::shared().resetForTests();
        ui::Application::shared().setSystemVersion(version);
        // Each round needs new modules, since those of the last round are still bound to its
        // screens, and no recorded build, so that its first scene is a first start again.
        modules.clear();
        auto home = addModule("moduleHome");
        addModule("moduleDocumentation");
        addModule("moduleBriefing", false);
        prefs->setCurrentAppVersion(std::nullopt);
        auto first = makeScene();
        first->startScene(ui::Application::shared().connectScene());
        drainMainQueue();
        // Taken before the second scene exists, to compare with afterwards. It must not be null,
        // or the comparison would also hold for a module that was bound to nothing.
        auto boundRoot = home->moduleRootController();
        ASSERT_NE(boundRoot, nullptr);

        steps.clear();
        auto further = makeScene([](SceneDelegate::Services& s) { s.joinsRunningApp = true; });
        further->startScene(ui::Application::shared().connectScene());
        drainMainQueue();
        EXPECT_TRUE(steps.empty()) << "core, seed and module set-up ran again";
        ASSERT_NE(further->mainInterface(), nullptr);
        EXPECT_NE(further->window(), first->window());
        EXPECT_NE(further->mainInterface(), first->mainInterface());
        EXPECT_EQ(further->window()->rootViewController(), further->mainInterface());
        EXPECT_NE(further->longPressRecognizer(), nullptr);
        // The modules keep the first scene's screens.
        EXPECT_EQ(home->moduleRootController(), boundRoot);
        // Briefing is disabled, so only the tabs with tags 1 and 3 are left and tag 3 sits at
        // index 1. Switching the further scene to it must leave the first scene at index 0, which
        // shows that the two do not share a controller.
        if (std::string(version) == "17.0") {
            EXPECT_EQ(tags(*further->tabbarController()), (std::vector<int>{1, 3}));
            further->switchToTab(further->tabBarItemForTag(3));
            EXPECT_EQ(further->tabbarController()->selectedIndex(), 1);
            EXPECT_EQ(first->tabbarController()->selectedIndex(), 0);
        }
        // A closed page lets go of its scene: nothing else keeps the delegate.
        std::weak_ptr<SceneDelegate> gone = further;
        // The queue is drained after the last owner lets go, because a queued block could still
        // hold the delegate for a moment. The first scene is alive all this time and must not be
        // holding it either.
        further.reset();
        drainMainQueue();
        EXPECT_TRUE(gone.expired());
    }
}

// The tab bar controller's "Actions" group needs its actions and its
// screen; the sidebar may go untinted.
TEST_F(SceneDelegateTest, TheFactoryRefusesATabBarWithoutItsActionsNamingWhatIsMissing) {
    using Services = CRTabBarController::Services;
    auto complete = tabBarServices();
    ASSERT_FALSE(complete.sidebarTint);
    // Takes a complete set, the name of each member with a function that removes it, and a way to
    // make the object.
    testing::expectEachMissingMemberNamed<Services>(
        complete,
        {{"sidebarActions", [](Services& s) { s.sidebarActions = nullptr; }},
         {"actionScreen", [](Services& s) { s.actionScreen = nullptr; }}},
        [this](Services s) {
            return MainWindowViewControllerFactory::makeTabBarController(*prefs, rootScreens, std::move(s), env.paths().bundleResourcesPath());
        });
}

TEST_F(SceneDelegateTest, TheFactoryMakesTheTenTabsInTableOrder) {
    auto controller = makeTabBarController();
    ASSERT_TRUE(controller);
    // Tag 10 stands seventh, between 6 and 7, so a tag says nothing about a position. Index 6
    // below is therefore the tab with tag 10, and the last check finds it by tag and not by index.
    EXPECT_EQ(tags(*controller), (std::vector<int>{1, 2, 3, 4, 5, 6, 10, 7, 8, 9}));
    EXPECT_EQ(controller->selectedIndex(), 0);
    EXPECT_STREQ(controller->viewControllers()[0]->typeName(), "CRHomeNavigationController");
    EXPECT_STREQ(controller->viewControllers()[6]->typeName(), "CRNavigationController");
    EXPECT_EQ(controller->viewControllers()[6]->tabBarItem()->title(), "Crew memo");
    EXPECT_FALSE(controller->viewControllers()[0]->tabBarItem()->image()) << "no icon files in this bundle";
    EXPECT_EQ(controller->tabBarItemForTag(10), controller->viewControllers()[6]->tabBarItem());
}

TEST_F(SceneDelegateTest, TheClassicAssemblyRemovesDisabledModulesAndRunsASingleTabAlone) {
    ui::Application::shared().setSystemVersion("17.0");
    rootScreens.registerRootScreen("applications", [] { return std::make_shared<StandaloneScreen>(); });
    // Only three modules exist and just one of them is enabled. The tabs of the disabled two go,
    // and so do those of the modules that are not in the list at all, which leaves tag 5.
    addModule("moduleHome", false);
    auto apps = addModule("moduleApplications");
    addModule("moduleDocumentation", false);
    auto scene = makeScene();
    scene->startScene(ui::Application::shared().connectScene());
    drainMainQueue();
    ASSERT_EQ(scene->mainInterface(), scene->tabbarController());
    EXPECT_EQ(tags(*scene->tabbarController()), (std::vector<int>{5}));
    // With one tab left there is nothing to switch to, so the bar is hidden and the root screen is
    // told to run alone.
    EXPECT_TRUE(scene->tabbarController()->tabBar().isHidden());
    auto root = std::dynamic_pointer_cast<StandaloneScreen>(apps->moduleRootController());
    ASSERT_NE(root, nullptr);
    EXPECT_TRUE(root->standalone);
    EXPECT_EQ(apps->tabItem(), scene->tabBarItemForTag(5));
}

TEST_F(SceneDelegateTest, ClassicTabSwitchingAndTheHomeBadge) {
    ui::Application::shared().setSystemVersion("17.0");
    addModule("moduleHome");
    addModule("moduleDocumentation");
    auto scene = makeScene();
    scene->startScene(ui::Application::shared().connectScene());
    drainMainQueue();
    auto& controller = *scene->tabbarController();
    EXPECT_EQ(tags(controller), (std::vector<int>{1, 3}));
    scene->switchToTab(scene->tabBarItemForTag(3));
    EXPECT_EQ(controller.selectedIndex(), 1);
    scene->switchToTab(scene->tabBarItemForTag(2)); // removed: nothing
    EXPECT_EQ(controller.selectedIndex(), 1);
    // The argument is an index, not a tag: index 1, the tab with tag 3, is already selected here.
    EXPECT_FALSE(controller.selectTabByUser(1)) << "tapping the selected tab again does nothing";

    // The count of 3 comes first so that 0 has a badge to take away. A negative count is treated
    // like 0.
    for (auto [count, badge] : std::vector<std::pair<int, std::optional<std::string>>>{{3, "3"}, {0, std::nullopt}, {-1, std::nullopt}}) {
        scene->updateHomeTabBadge(count);
        EXPECT_EQ(scene->tabBarItemForTag(1)->badgeValue(), badge) << count;
    }
}

TEST_F(SceneDelegateTest, TheSidebarFormOrdersTabsByTheModuleListAndMirrorsBadges) {
    // The list has to be stored before the controller is made and its view loaded. Its order
    // documentation, home, briefing gives the identifiers 3, 1, 2; the other tabs are not listed
    // and get no tab, and the actions group comes last.
    prefs->setAvailableModules(base::ValueArray{moduleRecord("C", "moduleDocumentation", true),
                                                moduleRecord("C", "moduleHome", true),
                                                moduleRecord("C", "moduleBriefing", true)});
    auto controller = makeTabBarController();
    ASSERT_TRUE(controller);
    controller->loadViewIfNeeded();
    std::vector<std::string> ids;
    for (const auto& tab : controller->tabs()) ids.push_back(tab->identifier());
    EXPECT_EQ(ids, (std::vector<std::string>{"3", "1", "2", "tabGroup"}));
    // The badge is set on the classic tab bar item and read from the tab object, which is the
    // first one because documentation leads the list.
    controller->documentationTabBarItem()->setBadgeValue("7");
    EXPECT_EQ(controller->tabs()[0]->badgeValue(), "7");

    ui::Application::shared().setSystemVersion("17.0");
    // With the same module list the classic controller still has ten tabs: here the list neither
    // orders nor filters them.
    auto classic = makeTabBarController();
    ASSERT_TRUE(classic);
    classic->loadViewIfNeeded();
    EXPECT_FALSE(classic->hasTabObjects());
    EXPECT_EQ(classic->viewControllers().size(), 10u);
}

TEST_F(SceneDelegateTest, TheTwoFingerPressSwapsDayAndNightAndTheChatButtonFollowsItsSettings) {
    // The theme file must lie in the bundle before configureThemes() is called on that folder.
    std::filesystem::copy_file(std::filesystem::path(CORVANE_RESOURCES_DIR) / "CRThemes.plist",
                               env.root() / "bundle" / "CRThemes.plist");
    prefs->setThemes(base::ValueDictionary{{"day", "day"}, {"night", "night"}});
    auto themes = std::make_shared<CRThemeManager>(*prefs, env.paths().bundleResourcesPath());
    themes->configureThemes();
    int serverStatusCalls = 0;
    std::shared_ptr<ui::ViewController> chat;
    prefs->setCheckServerStatusEnabled(true);
    addModule("moduleHome");
    auto scene = makeScene([&](SceneDelegate::Services& services) {
        // The scene and its tab view get the same theme manager, so the gesture on the window and
        // the tabs speak of one current theme.
        services.themeManager = themes;
        services.tabViewServices.themeManager = themes;
        services.serverStatusDidChange = [&] { ++serverStatusCalls; };
        services.makePublicChatScreen = [&] { return chat = std::make_shared<ui::ViewController>(); };
    });
    scene->startScene(ui::Application::shared().connectScene());
    drainMainQueue();
    auto window = scene->window();
    ASSERT_TRUE(window);

    // A press of one pointer (a right click) is not the theme gesture; two fingers are.
    bool day = themes->isDayMode();
    ui::ScreenDriver driver(window);
    // The driver reports an error when the press reaches no recognizer, so this fails for one
    // pointer and the day mode stays as it was.
    EXPECT_FALSE(driver.longPress(*window).ok());
    EXPECT_EQ(themes->isDayMode(), day);
    ASSERT_TRUE(driver.longPress(*window, 2).ok());
    EXPECT_NE(themes->isDayMode(), day);
    EXPECT_EQ(scene->interfaceStyle(), themes->isDayMode() ? ui::UserInterfaceStyle::Light : ui::UserInterfaceStyle::Dark);

    // The chat button stands on the window only while peer sync and its chat are both on.
    auto onWindow = [&] { return scene->chatFloatButton() && scene->chatFloatButton()->superview() == window.get(); };
    EXPECT_FALSE(onWindow());
    // Peer sync alone is not enough, and further down turning it off removes the button although
    // the chat setting stays on. Each change of a setting takes effect through the main queue,
    // hence the drains.
    prefs->setDittoEnabled(true);
    drainMainQueue();
    EXPECT_FALSE(onWindow());
    prefs->setBoolForKey(true, "dittoChatEnabled");
    drainMainQueue();
    ASSERT_TRUE(onWindow());
    ASSERT_TRUE(driver.tap(*scene->chatFloatButton()).ok());
    drainMainQueue();
    ASSERT_TRUE(chat);
    EXPECT_EQ(window->rootViewController()->presentedViewController(), chat.get());
    prefs->setDittoEnabled(false);
    drainMainQueue();
    EXPECT_FALSE(onWindow());

    // A new server status reaches the app delegate.
    base::NotificationCenter::defaultCenter().post(kServerStatusChangedNotification, nullptr, std::nullopt);
    drainMainQueue();
    // Exactly one call: the post above is counted once, and the start-up itself made none.
    EXPECT_EQ(serverStatusCalls, 1);
}

TEST_F(SceneDelegateTest, TheStartUpAsksForNoticesAndRegistersForPushOnlyWhenPushIsOn) {
    addModule("moduleHome");
    for (bool push : {false, true}) {
        ui::Application::shared().resetForTests();
        // Set before the scene starts, since the start-up decides on the registration.
        prefs->setPushNotificationsEnabled(push);
        auto notices = CRLocalNotificationCenter::create();
        std::vector<int> asked;
        int registrations = 0;
        // The callbacks refer to the locals of this round. The scene is declared after them and so
        // is destroyed before them.
        auto scene = makeScene([&](SceneDelegate::Services& services) {
            services.requestNotificationAuthorization = [&](int options, auto completion) {
                asked.push_back(options);
                // The completion is passed on to the real centre, so whatever the scene does once
                // it has an answer really runs.
                notices->requestAuthorizationWithOptions(options, std::move(completion));
            };
            services.registerForRemoteNotifications = [&] { ++registrations; };
        });
        scene->startScene(ui::Application::shared().connectScene());
        drainMainQueue();
        // Permission for notices is asked once in either round; only the registration below
        // depends on the push setting.
        EXPECT_EQ(asked, std::vector<int>{7}) << push;
        // Notices always reach the page (as banners at worst); it plays no sound.
        EXPECT_EQ(notices->authorizedOptions(), CRLocalNotificationCenter::kAuthorizationOptionBadge |
                                                    CRLocalNotificationCenter::kAuthorizationOptionAlert);
        EXPECT_EQ(registrations, push ? 1 : 0);
    }
}

// The tab bar controller is freed with its owner, in the sidebar and the
// classic form, also after tabs were switched by the user and a badge came
// to a tab.
TEST_F(SceneDelegateTest, TheTabBarControllerIsFreedWithItsOwnerAlsoAfterSwitchingTabs) {
    prefs->setAvailableModules(base::ValueArray{moduleRecord("C", "moduleDocumentation", true),
                                                moduleRecord("C", "moduleHome", true),
                                                moduleRecord("C", "moduleBriefing", true)});
    for (const char* version : {"18.0", "17.0"}) {
        SCOPED_TRACE(version);
        ui::Application::shared().setSystemVersion(version);
        uitest::ScreenWindow window;
        // Set again after the window is made, so the controller is built under this version
        // whatever the window's own set-up did.
        ui::Application::shared().setSystemVersion(version);
        uitest::expectFreedByItsOwner(*window, {"tab bar", [&] { return makeTabBarController(); },
                                                [&](ui::ViewController& shown) {
                                                    // The cast holds because the maker above gives this
                                                    // type. The user goes to the second tab and back, so
                                                    // both have been shown; documentation is in the
                                                    // module list, so there is an item for the badge.
                                                    auto& controller = static_cast<CRTabBarController&>(shown);
                                                    (void)controller.selectTabByUser(1);
                                                    (void)controller.selectTabByUser(0);
                                                    if (auto item = controller.documentationTabBarItem()) item->setBadgeValue("7");
                                                },
                                                false});
    }
}

} // namespace
} // namespace corvane
