#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "TabBar/CRModuleRootScreens.h"
#include "TabBar/CRTabBarController.h"
#include "TabBar/CRTabView.h"
#include "base/Date.h"
#include "base/ObserverToken.h"
#include "base/Result.h"
#include "core/services/CRContainerPaths.h"
#include "ui/TabBarControllerDelegate.h"

namespace store {
class ManagedObjectContext;
}

namespace ui {
class Button;
class GestureRecognizer;
class LongPressGestureRecognizer;
class TabBarItem;
class Window;
class WindowScene;
} // namespace ui

namespace corvane {

class CRModuleBase;
class CRPreferences;
class CRTabManager;
class CRThemeManager;

// The window scene's delegate: builds the main tab bar controller, shows the
// splash, and on the next turn of the main queue runs the deferred start-up
// in its fixed order (the core's configuration, the repair of hidden active
// briefings, the first-launch seed, the module tabs, its observers, the main
// interface, the theme gesture, the chat button, the record of the build
// that started).
// Binds each module to its tab and switches tabs for the rest of the app.
// Main thread.
class SceneDelegate : public ui::TabBarControllerDelegate, public std::enable_shared_from_this<SceneDelegate> {
public:
    // App-update state: 0 unchanged, 1 first start, 2 app file changed, 3 version changed.
    enum AppUpdateState : std::int64_t { Unchanged = 0, FirstStart = 1, AppFileChanged = 2, VersionChanged = 3 };

    // What the scene reaches outside itself; all required but those that say
    // what none means (`verify` names those missing).
    struct Services {
        // The app core's start-up.
        std::function<void()> configureCore;
        std::shared_ptr<CRTabManager> tabManager;
        std::function<std::shared_ptr<CRModuleBase>(const std::string&)> moduleByName;
        std::function<void(std::int64_t appUpdateState)> setupModulesWithAppUpdateState;
        // Loads the first-launch seed (on a first start only).
        std::function<void()> loadSeedData;
        // Opens a URL handed to the scene.
        std::function<void(const std::string& url)> openURL;
        CRModuleRootScreens rootScreens;
        CRTabBarController::Services tabBarServices;
        CRTabView::Services tabViewServices;
        // The container and the app bundle, whose information file dates the build.
        CRContainerPaths paths;
        // Told once the main interface is shown.
        std::function<void()> didShowMainInterface;
        // The store's main context and its save (a context of none: no
        // briefing repair and no favourites fix-up at start).
        std::function<std::shared_ptr<store::ManagedObjectContext>()> mainContext;
        std::function<void()> saveContext;
        // The app delegate's answer to a new server status.
        std::function<void()> serverStatusDidChange;
        // The public chat room's screen for the chat button (none: this build
        // has no chat, and the button does nothing).
        std::function<std::shared_ptr<ui::ViewController>()> makePublicChatScreen;
        // Asks for badge, sound and alert notices (options 7); the answer
        // names a failure, if any. Then, when push notices are on, registers
        // for them.
        std::function<void(int options, std::function<void(bool granted, std::optional<std::string> error)>)>
            requestNotificationAuthorization;
        std::function<void()> registerForRemoteNotifications;
        // The app's day and night themes (none: the scene has no themes to
        // switch and keeps the platform's light look).
        std::shared_ptr<CRThemeManager> themeManager;
        // A further scene of an app that is already running (a second page):
        // the scene builds its own main window with its own tabs, but the
        // app-wide steps of the start-up (the core, the repairs, the seed,
        // the modules' set-up and bindings, the notification permission, the
        // server-status observer, the version record) ran with the first
        // scene and are not run again.
        bool joinsRunningApp = false;

        // An error naming every required service that is not set.
        base::Result<void> verify() const;
    };

    // An error when `services` lack a required one.
    static base::Result<std::shared_ptr<SceneDelegate>> create(CRPreferences& preferences, Services services);
    ~SceneDelegate() override;

    void startScene(const std::shared_ptr<ui::WindowScene>& scene, std::optional<std::string> url = std::nullopt);
    void completeStartup();
    // The start-up of a scene that joins a running app: its window and tabs only.
    void completeFurtherSceneStartup();
    std::int64_t appUpdateState() const;
    void storeAppVersionState();
    void applyInterfaceStyle();
    void showMainInterface();
    // The tab view where the system has it, else the classic tab bar.
    void showTabViewOrTabBar();

    // The module tabs.
    void configureAppModules();
    void buildClassicTabs();
    void buildSidebarTabs();
    std::vector<std::shared_ptr<ui::ViewController>> tabBarViewControllers() const;
    void removeTabBarItemsOfDisabledModules();
    void removeTabBarViewControllerFor(const std::shared_ptr<ui::TabBarItem>& item);
    // -1 when not found.
    int tabBarItemIndexFor(const std::shared_ptr<ui::TabBarItem>& item) const;
    void switchToTab(const std::shared_ptr<ui::TabBarItem>& item);
    void switchToTabWithTabBarController(const std::shared_ptr<ui::TabBarItem>& item);
    void updateHomeTabBadge(std::int64_t count);
    // Start-up repairs: hidden active briefings; favourites' identities and marks.
    void repairHiddenActiveBriefingsIfNeeded();
    void repairFavorites(std::int64_t appUpdateState);
    // The two-finger long press on the window that swaps day and night.
    void setupLongPressGesture();
    void handleLongPressGestures(ui::GestureRecognizer& recognizer);
    // The floating chat button, shown while peer sync and its chat are on.
    void updateChatFloatButton();
    void floatingButtonTapped();
    void requestNotificationPermission();
    const std::shared_ptr<ui::LongPressGestureRecognizer>& longPressRecognizer() const { return m_longPressRecognizer; }
    const std::shared_ptr<ui::Button>& chatFloatButton() const { return m_chatFloatButton; }
    bool tabBarControllerShouldSelectViewController(ui::TabBarController& controller,
                                                   ui::ViewController& target) override;

    const std::shared_ptr<ui::Window>& window() const { return m_window; }
    const std::shared_ptr<CRTabBarController>& tabbarController() const { return m_tabbarController; }
    // The window's root once the start-up finished: the tab view or the tab bar controller.
    const std::shared_ptr<ui::ViewController>& mainInterface() const { return m_mainInterface; }
    std::shared_ptr<ui::TabBarItem> tabBarItemForTag(std::int64_t tag) const;
    ui::UserInterfaceStyle interfaceStyle() const { return m_interfaceStyle; }

private:
    SceneDelegate(CRPreferences& preferences, Services services);
    void setupTabBarController();
    std::optional<std::string> runningBuild() const;
    std::optional<base::Date> bundleModificationDate() const;
    std::string bundlePath() const;
    void wireHandlers(const std::string& moduleName, CRModuleBase& module);

    CRPreferences& m_preferences;
    Services m_services;
    std::shared_ptr<ui::Window> m_window;
    std::shared_ptr<CRTabBarController> m_tabbarController;
    std::shared_ptr<ui::ViewController> m_mainInterface;
    std::map<std::int64_t, std::shared_ptr<ui::TabBarItem>> m_items;
    ui::UserInterfaceStyle m_interfaceStyle = ui::UserInterfaceStyle::Unspecified;
    std::vector<base::ObserverToken> m_observations;
    std::vector<base::ObserverToken> m_defaultsObservers;
    std::shared_ptr<ui::LongPressGestureRecognizer> m_longPressRecognizer;
    std::shared_ptr<ui::Button> m_chatFloatButton;
};

} // namespace corvane
