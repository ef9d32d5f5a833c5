/*
 * Brings up one window scene: a splash first, then the main interface, with the app's modules
 * bound to their tabs and root screens. startScene builds the tab bar controller and the window
 * and queues completeStartup on the main queue, which configures the core, binds the modules,
 * replaces the splash and records the running build last. A scene that joins a running app takes
 * the shorter completeFurtherSceneStartup instead and leaves the modules alone. Both paths share
 * the tab bar controller, the tag-to-item map filled from it, and the window. On a modern tablet
 * the module screens come from the tab manager, elsewhere from the tab bar controller.
 */
#include "TabBar/SceneDelegate.h"

#include <cassert>

#include "TabBar/CRTabManager.h"
#include "TabBar/CRTabTable.h"
#include "TabBar/MainWindowViewControllerFactory.h"
#include "app/modules/CRModuleBase.h"
#include "app/modules/CRModuleProtocols.h"
#include "app/theme/CRThemeManager.h"
#include "app/theme/CRThemeNotifications.h"
#include "app/theme/CRUITheme.h"
#include "app/ui/CRSplashScreenViewController.h"
#include "base/DispatchQueue.h"
#include "base/FileManager.h"
#include "base/Localization.h"
#include "base/NotificationCenter.h"
#include "base/PropertyList.h"
#include "base/RequiredMembers.h"
#include "base/UserDefaults.h"
#include "briefings/model/BriefingQueries.h"
#include "core/screens/CRUtilitiesUI.h"
#include "core/services/CRPreferences.h"
#include "documents/model/Favorite.h"
#include "log/Log.h"
#include "server/CRServerNotifications.h"
#include "ui/Application.h"
#include "ui/Button.h"
#include "ui/LongPressGestureRecognizer.h"
#include "ui/NavigationController.h"
#include "ui/TabBarItem.h"
#include "ui/Window.h"
#include "ui/WindowScene.h"

namespace corvane {

namespace {

// Module keys in the order both assemblies bind them, with their tab tags.
constexpr std::pair<const char*, std::int64_t> kModuleTags[] = {
    {"moduleHome", 1},         {"moduleBriefing", 2}, {"moduleDocumentation", 3}, {"moduleEReporting", 4},
    {"moduleApplications", 5}, {"moduleNotices", 6}, {"moduleMemo", 10},          {"moduleConfirmation", 7},
    {"moduleTransfer", 8},     {"moduleWebInterface", 9},
};

// How wireHandlers treats one handler of a module. Unchanged leaves it as it is, RootAsHandler
// makes the root screen itself the handler, and HandlersRoot keeps the module's own handler and
// tells it which root screen to use.
enum class Wiring { Unchanged, RootAsHandler, HandlersRoot };
struct HandlerWiring {
    const char* module;
    Wiring favorites;
    Wiring url;
};
// Looked up by module name in wireHandlers, so the names must match those in kModuleTags; a module
// without a row here keeps its handlers untouched. For example, moduleBriefing gets its root
// screen as favorites handler while its URL handler stays as it was.
constexpr HandlerWiring kHandlerWiring[] = {
    {"moduleHome", Wiring::Unchanged, Wiring::RootAsHandler},
    {"moduleBriefing", Wiring::RootAsHandler, Wiring::Unchanged},
    {"moduleDocumentation", Wiring::HandlersRoot, Wiring::HandlersRoot},
    {"moduleEReporting", Wiring::RootAsHandler, Wiring::RootAsHandler},
    {"moduleApplications", Wiring::RootAsHandler, Wiring::Unchanged},
    {"moduleNotices", Wiring::HandlersRoot, Wiring::HandlersRoot},
    {"moduleMemo", Wiring::HandlersRoot, Wiring::HandlersRoot},
    {"moduleConfirmation", Wiring::RootAsHandler, Wiring::Unchanged},
    {"moduleTransfer", Wiring::RootAsHandler, Wiring::Unchanged},
    {"moduleWebInterface", Wiring::RootAsHandler, Wiring::RootAsHandler},
};

} // namespace

// Includes the checks of the nested tab bar and tab view services, so that setupTabBarController
// and showTabViewOrTabBar can assert success later instead of handling an error in the middle of
// the start.
base::Result<void> SceneDelegate::Services::verify() const {
    return base::RequiredMembers("SceneDelegate", "The scene was made without")
        .require(configureCore, "configureCore")
        .requireThat(!paths.empty(), "paths")
        .require(tabManager, "tabManager")
        .require(moduleByName, "moduleByName")
        .require(setupModulesWithAppUpdateState, "setupModulesWithAppUpdateState")
        .require(loadSeedData, "loadSeedData")
        .require(openURL, "openURL")
        .require(didShowMainInterface, "didShowMainInterface")
        .require(mainContext, "mainContext")
        .require(saveContext, "saveContext")
        .require(serverStatusDidChange, "serverStatusDidChange")
        .require(requestNotificationAuthorization, "requestNotificationAuthorization")
        .require(registerForRemoteNotifications, "registerForRemoteNotifications")
        .include(tabBarServices.verify(), "tabBarServices")
        .include(tabViewServices.verify(), "tabViewServices")
        .result();
}

// The object has to be owned by a shared pointer before startScene runs, because the start-up uses
// shared_from_this and weak_from_this.
base::Result<std::shared_ptr<SceneDelegate>> SceneDelegate::create(CRPreferences& preferences, Services services) {
    if (auto complete = services.verify(); !complete) return complete.error();
    return std::shared_ptr<SceneDelegate>(new SceneDelegate(preferences, std::move(services)));
}

SceneDelegate::SceneDelegate(CRPreferences& preferences, Services services)
    : m_preferences(preferences), m_services(std::move(services)) {}

SceneDelegate::~SceneDelegate() = default;

std::string SceneDelegate::bundlePath() const {
    return m_services.paths.bundleResourcesPath();
}

// Does only what is needed to show the splash and queues the rest. Without a scene nothing is
// built and no start-up is queued.
void SceneDelegate::startScene(const std::shared_ptr<ui::WindowScene>& scene, std::optional<std::string> url) {
    if (!scene) return;
    // Has to come before applyInterfaceStyle, which returns at once while there is no tab bar
    // controller.
    setupTabBarController();
    // A further scene shows the theme the app already has.
    if (!m_services.joinsRunningApp && m_services.themeManager) m_services.themeManager->switchToDefaultTheme();
    // On the first start there is no window yet, so this call only works out m_interfaceStyle; the
    // call after makeKeyAndVisible passes it on to the window.
    applyInterfaceStyle();
    auto splash =
        std::make_shared<CRSplashScreenViewController>([] { return false; }, m_services.paths, m_services.themeManager);
    splash->setLogMessage(base::localized("Starting.."));
    m_window = ui::Window::create(scene.get());
    m_window->setRootViewController(splash);
    m_window->makeKeyAndVisible();
    applyInterfaceStyle();
    // The callbacks hold a weak pointer because this object keeps the observation tokens; a strong
    // one would let the object and its own observers keep each other alive.
    std::weak_ptr<SceneDelegate> weak = weak_from_this();
    m_observations.push_back(base::NotificationCenter::defaultCenter().addObserver(
        kColorSchemaChangedNotification, nullptr, nullptr, [weak] {
            if (auto self = weak.lock()) self->applyInterfaceStyle();
        }));
    // Queued rather than called, so startScene returns with the splash in place before the longer
    // start-up work begins.
    base::DispatchQueue::main().async([weak] {
        if (auto self = weak.lock()) self->completeStartup();
    });
    // Opened after the start-up, which is queued first.
    if (url && m_services.openURL)
        base::DispatchQueue::main().async([weak, url = *url] {
            if (auto self = weak.lock(); self && self->m_services.openURL) self->m_services.openURL(url);
        });
}

void SceneDelegate::setupTabBarController() {
    // Its services were checked with the scene's.
    auto made = MainWindowViewControllerFactory::makeTabBarController(m_preferences, m_services.rootScreens,
                                                                      m_services.tabBarServices, bundlePath());
    assert(made.ok());
    m_tabbarController = std::move(*made);
    // shared_from_this throws when no shared pointer owns the object yet, so this method cannot be
    // called from the constructor.
    m_tabbarController->setDelegate(shared_from_this());
    // Remembers the items by tag while all tabs are still present. Tabs of disabled modules are
    // removed from the controller later, but their items can still be found through this map.
    for (const auto& controller : m_tabbarController->viewControllers()) {
        auto item = controller->tabBarItem();
        if (item && item->tag() >= 1 && item->tag() <= 10) m_items[item->tag()] = item;
    }
}

// Gives null for a tag that no tab carried when the map was filled; callers have to expect that.
std::shared_ptr<ui::TabBarItem> SceneDelegate::tabBarItemForTag(std::int64_t tag) const {
    auto it = m_items.find(tag);
    return it == m_items.end() ? nullptr : it->second;
}

// The order matters: the update state is read before anything is recorded, seed data is loaded
// before the modules are set up, and the modules are bound before the main interface replaces the
// splash.
void SceneDelegate::completeStartup() {
    if (m_services.joinsRunningApp) return completeFurtherSceneStartup();
    std::int64_t state = appUpdateState();
    if (m_services.configureCore) m_services.configureCore();
    repairHiddenActiveBriefingsIfNeeded();
    if (state == FirstStart && m_services.loadSeedData) m_services.loadSeedData();
    configureAppModules();
    requestNotificationPermission();
    std::weak_ptr<SceneDelegate> weak = weak_from_this();
    // The setting is read once at this point, so a later change neither adds nor removes the
    // observer.
    if (m_preferences.checkServerStatusEnabled())
        m_observations.push_back(base::NotificationCenter::defaultCenter().addObserver(
            kServerStatusChangedNotification, nullptr, nullptr, [weak] {
                auto self = weak.lock();
                if (self && self->m_services.serverStatusDidChange) self->m_services.serverStatusDidChange();
            }));
    showMainInterface();
    setupLongPressGesture();
    // The button depends on both settings, so a change of either one runs the same update, which
    // reads both again.
    for (const char* key : {"dittoEnabled", "dittoChatEnabled"})
        m_defaultsObservers.push_back(
            m_preferences.userDefaults().addObserver(key, [weak](const base::Value&, const base::Value&) {
                // Defaults may change on any thread; the button lives on the main one.
                base::DispatchQueue::main().async([weak] {
                    if (auto self = weak.lock()) self->updateChatFloatButton();
                });
            }));
    // Puts the button into its first state without waiting for one of the settings to change.
    updateChatFloatButton();
    // Stays last because configureAppModules calls appUpdateState a second time. Recording the
    // running build earlier would hide a first start or a version change from repairFavorites and
    // the module setup.
    storeAppVersionState();
}

// Skips core configuration, seed data, module binding, the notification request and the version
// record, which belong to the first scene's start. Only this scene's own tabs, window, gesture and
// chat button are set up.
void SceneDelegate::completeFurtherSceneStartup() {
    // The modules stay bound to the first scene's screens: what they open
    // through their handlers shows there, and a page closed later cannot
    // leave them holding screens of a window that is gone.
    if (!CRUtilitiesUI::isModernTablet()) removeTabBarItemsOfDisabledModules();
    // Follows the removal of the disabled modules' tabs, so a tab bar shown here already has its
    // final set.
    showTabViewOrTabBar();
    if (m_window) {
        m_window->setRootViewController(m_mainInterface);
        m_window->makeKeyAndVisible();
    }
    setupLongPressGesture();
    std::weak_ptr<SceneDelegate> weak = weak_from_this();
    for (const char* key : {"dittoEnabled", "dittoChatEnabled"})
        m_defaultsObservers.push_back(
            m_preferences.userDefaults().addObserver(key, [weak](const base::Value&, const base::Value&) {
                base::DispatchQueue::main().async([weak] {
                    if (auto self = weak.lock()) self->updateChatFloatButton();
                });
            }));
    updateChatFloatButton();
}

// Asks for permission and, when the request itself succeeded, registers for remote notifications
// if the preferences allow it.
void SceneDelegate::requestNotificationPermission() {
    if (!m_services.requestNotificationAuthorization) return;
    std::weak_ptr<SceneDelegate> weak = weak_from_this();
    m_services.requestNotificationAuthorization(7, [weak](bool, std::optional<std::string> error) {
        // Refused or granted alike; only a failed request skips the push registration.
        if (error) return;
        // Moves to the main queue before touching this object's services. The push preference is
        // read when the block runs, so a change made while the request was open still counts.
        base::DispatchQueue::main().async([weak] {
            auto self = weak.lock();
            if (self && self->m_preferences.pushNotificationsEnabled() && self->m_services.registerForRemoteNotifications)
                self->m_services.registerForRemoteNotifications();
        });
    });
}

// Without a main context there is nothing to repair. The context is saved only when at least one
// description was changed, so an ordinary start causes no write here.
void SceneDelegate::repairHiddenActiveBriefingsIfNeeded() {
    auto context = m_services.mainContext ? m_services.mainContext() : nullptr;
    if (!context) return;
    auto repaired = coredata::BriefingQueries::repairHiddenActiveBriefingDescriptionsInManagedObjectContext(*context);
    if (repaired == 0) return;
    LOG_INFO("Repaired %@ hidden active briefing description(s) at app startup", std::to_string(repaired));
    if (m_services.saveContext) m_services.saveContext();
}

// The UUID step runs for a first start, a changed version or a changed app file, and comes before
// the cleanup. The cleanup itself runs for every state, including Unchanged.
void SceneDelegate::repairFavorites(std::int64_t state) {
    auto context = m_services.mainContext ? m_services.mainContext() : nullptr;
    if (!context) return;
    if (state != Unchanged) Favorite::configureUUID(*context);
    Favorite::cleanupFavoritesInContext(context.get());
}

// Attaches the theme gesture to the window, not to a single screen, so it survives a change of the
// root view controller. It takes two fingers held for half a second that move no further than 100
// points.
void SceneDelegate::setupLongPressGesture() {
    if (!m_window) return;
    std::weak_ptr<SceneDelegate> weak = weak_from_this();
    m_longPressRecognizer = std::make_shared<ui::LongPressGestureRecognizer>([weak](ui::GestureRecognizer& recognizer) {
        if (auto self = weak.lock()) self->handleLongPressGestures(recognizer);
    });
    m_longPressRecognizer->setNumberOfTouchesRequired(2);
    m_longPressRecognizer->setAllowableMovement(100);
    m_longPressRecognizer->setMinimumPressDuration(0.5);
    m_window->addGestureRecognizer(m_longPressRecognizer);
}

// A long press keeps reporting states while the fingers stay down and when they lift. Acting only
// on Began moves to the next theme once per press.
void SceneDelegate::handleLongPressGestures(ui::GestureRecognizer& recognizer) {
    if (&recognizer != m_longPressRecognizer.get() || recognizer.state() != ui::GestureState::Began ||
        recognizer.numberOfTouchesRequired() != 2)
        return;
    if (m_services.themeManager) m_services.themeManager->nextTheme();
}

// Creates the button on the first call and afterwards only attaches or detaches it, so it can be
// called after every change of the settings.
void SceneDelegate::updateChatFloatButton() {
    if (!m_chatFloatButton) {
        m_chatFloatButton = std::make_shared<ui::Button>(ui::ButtonType::Custom);
        if (m_window) {
            auto bounds = m_window->bounds();
            // Places the 56-point button 12 points from the right edge and 100 points from the
            // bottom. In a window of 390 by 844 its origin is x = 390 - 56 - 12 = 322 and y = 844
            // - 56 - 100 = 688.
            m_chatFloatButton->setFrame(ui::Rect(bounds.width() - 56 - 12, bounds.height() - 56 - 100, 56, 56));
        }
        // The colour comes from the night theme whatever theme is current, and it is set once, so
        // the button does not change with the theme.
        if (m_services.themeManager)
            if (auto night = m_services.themeManager->nightTheme())
                m_chatFloatButton->setBackgroundColor(night->colorForName("synchronizeButtonColor"));
        // Half of the 56-point side, which makes the square button a circle.
        m_chatFloatButton->setCornerRadius(28);
        m_chatFloatButton->setClipsToBounds(true);
        m_chatFloatButton->setImageForState(ui::Image::systemNamed("bubble.right.fill"));
        m_chatFloatButton->setTitleFont(ui::Font::boldSystemFont(24));
        m_chatFloatButton->setTintColor(ui::Color::whiteColor());
        m_chatFloatButton->setAccessibilityLabel(base::localized("Chat"));
        // The page keeps the button in the window's bottom corner by this
        // name (style.css) at whatever size the window takes later.
        m_chatFloatButton->setAccessibilityIdentifier("chat.floatButton");
        std::weak_ptr<SceneDelegate> weak = weak_from_this();
        // The button belongs to this object and keeps the action, so a weak pointer avoids an
        // ownership cycle.
        m_chatFloatButton->addAction(ui::ControlEvent::TouchUpInside, [weak](ui::Control&) {
            if (auto self = weak.lock()) self->floatingButtonTapped();
        });
    }
    // Both settings have to be on; switching off either one takes the button away.
    bool shown = m_preferences.dittoEnabled() && m_preferences.dittoChatEnabled();
    if (shown) {
        // The superview check keeps repeated updates from adding a button that is already in this
        // window.
        if (m_window && m_chatFloatButton->superview() != m_window.get()) {
            m_window->addSubview(m_chatFloatButton);
            m_window->bringSubviewToFront(*m_chatFloatButton);
        }
    } else {
        // Only detached: m_chatFloatButton keeps the button, so it comes back with the same frame
        // and action when the settings allow it again.
        m_chatFloatButton->removeFromSuperview();
    }
}

// Presents the chat over whatever the window shows as its root. Without a window, a root, the
// screen factory or a screen from it, the tap does nothing.
void SceneDelegate::floatingButtonTapped() {
    if (!m_window || !m_window->rootViewController() || !m_services.makePublicChatScreen) return;
    if (auto chat = m_services.makePublicChatScreen()) m_window->rootViewController()->presentViewController(chat, true);
}

// Reads the build number from the bundle's Info.plist. A file that cannot be read, a missing key
// and a value that is not a string all give no build.
std::optional<std::string> SceneDelegate::runningBuild() const {
    auto info = base::PropertyList::readDictionaryFile(bundlePath() + "/Info.plist");
    if (!info) return std::nullopt;
    auto it = info->find("CFBuildNumber");
    if (it == info->end() || !it->second.asString()) return std::nullopt;
    return *it->second.asString();
}

std::optional<base::Date> SceneDelegate::bundleModificationDate() const {
    auto date = base::FileManager::modificationDate(bundlePath());
    if (!date.ok()) return std::nullopt;
    return date.value();
}

// Compares the running app with what storeAppVersionState last recorded, build first and bundle
// date second. With "120" recorded and "121" running the result is VersionChanged and the dates
// are not looked at; with "120" on both sides the dates decide between Unchanged and
// AppFileChanged.
std::int64_t SceneDelegate::appUpdateState() const {
    std::string running = runningBuild().value_or("");
    auto recorded = m_preferences.currentAppVersion();
    if (!recorded || recorded->empty()) return FirstStart;
    if (*recorded != running) return VersionChanged;
    auto date = bundleModificationDate();
    // A bundle date that cannot be read is no evidence of a change, so the matching build alone
    // decides.
    if (!date) return Unchanged;
    auto recordedDate = m_preferences.appFileModificationDate();
    // The build matches but no date was ever recorded, so the app file counts as changed; that
    // state also makes repairFavorites run its UUID step.
    if (!recordedDate) return AppFileChanged;
    return *recordedDate == *date ? Unchanged : AppFileChanged;
}

void SceneDelegate::storeAppVersionState() {
    // The build is recorded even when the bundle's date cannot be read, so
    // such a start is not taken for a first start again next time.
    m_preferences.setCurrentAppVersion(runningBuild().value_or(""));
    if (auto date = bundleModificationDate()) m_preferences.setAppFileModificationDate(*date);
}

// Derives the light or dark style from the current theme. It runs at the start and again with each
// colour schema notification, and needs the tab bar controller to exist.
void SceneDelegate::applyInterfaceStyle() {
    if (!m_tabbarController) return;
    if (!m_services.themeManager) {
        m_interfaceStyle = ui::UserInterfaceStyle::Light;
        return;
    }
    auto& themes = *m_services.themeManager;
    // Only the day theme counts as light; any other theme gives the dark style.
    m_interfaceStyle =
        themes.currentTheme() == themes.dayTheme() ? ui::UserInterfaceStyle::Light : ui::UserInterfaceStyle::Dark;
    // The whole window takes the style, so the splash and what is presented
    // over the tabs are drawn in it too.
    if (m_window) m_window->setOverrideUserInterfaceStyle(m_interfaceStyle);
}

void SceneDelegate::showTabViewOrTabBar() {
    // The tab view's services were checked with the scene's, so it is made
    // whenever the system is new enough for it.
    auto tabView = TabViewHostWrapper::createTabViewController(m_preferences, m_services.tabViewServices);
    assert(tabView.ok());
    m_mainInterface = tabView ? *tabView : nullptr;
    // The creation can succeed and still hold no controller, on a system too old for the tab view.
    // The classic tab bar controller is then the main interface.
    if (!m_mainInterface) m_mainInterface = m_tabbarController;
}

// Replaces the splash with the main interface. The didShowMainInterface hook is called after the
// window has its new root, and only on this path, not for a further scene.
void SceneDelegate::showMainInterface() {
    showTabViewOrTabBar();
    if (m_window) {
        m_window->setRootViewController(m_mainInterface);
        m_window->makeKeyAndVisible();
    }
    if (m_services.didShowMainInterface) m_services.didShowMainInterface();
}

// Binds tab items, root screens and handlers first, so the modules already have them when
// setupModulesWithAppUpdateState runs. The favorites are repaired before that call too.
void SceneDelegate::configureAppModules() {
    if (CRUtilitiesUI::isModernTablet()) buildSidebarTabs();
    else buildClassicTabs();
    std::int64_t state = appUpdateState();
    repairFavorites(state);
    if (m_services.setupModulesWithAppUpdateState) m_services.setupModulesWithAppUpdateState(state);
}

// Applies the module's row of kHandlerWiring. The root screen is read from the module, so
// setModuleRootController has to be called first.
void SceneDelegate::wireHandlers(const std::string& moduleName, CRModuleBase& module) {
    auto root = module.moduleRootController();
    for (const auto& wiring : kHandlerWiring) {
        if (moduleName != wiring.module) continue;
        // The cast gives null when the root screen does not implement the protocol, and the
        // module's handler is then set to null, not left as it was.
        if (wiring.favorites == Wiring::RootAsHandler)
            module.setModuleFavoritesHandler(std::dynamic_pointer_cast<CRModuleFavoritesHandlerProtocol>(root));
        else if (wiring.favorites == Wiring::HandlersRoot)
            if (auto handler = module.moduleFavoritesHandler())
                handler->setModuleRootController(std::dynamic_pointer_cast<CRModuleRootControllerProtocol>(root) ? root
                                                                                                                  : nullptr);
        if (wiring.url == Wiring::RootAsHandler)
            module.setModuleAppURLHandler(std::dynamic_pointer_cast<CRModuleURLHandler>(root));
        else if (wiring.url == Wiring::HandlersRoot)
            if (auto handler = module.moduleAppURLHandler())
                handler->setModuleRootController(std::dynamic_pointer_cast<CRModuleRootControllerProtocol>(root) ? root
                                                                                                                  : nullptr);
    }
}

// Binds the modules to the tabs of the tab bar controller. A module that is missing or has no tab
// item is passed over without stopping the others.
void SceneDelegate::buildClassicTabs() {
    auto controllers = tabBarViewControllers();
    for (const auto& [name, tag] : kModuleTags) {
        auto module = m_services.moduleByName ? m_services.moduleByName(name) : nullptr;
        auto item = tabBarItemForTag(tag);
        if (!module || !item) continue;
        module->setTabItem(item);
        if (item->image()) item->setImage(item->image()->withRenderingMode(ui::ImageRenderingMode::AlwaysTemplate));
        // The position is searched by item, because a tag is not an index. It fits the list copied
        // above because no tab is removed until the loop is done.
        int index = tabBarItemIndexFor(item);
        if (index < 0 || index >= int(controllers.size())) continue;
        auto* navigation = dynamic_cast<ui::NavigationController*>(controllers[size_t(index)].get());
        if (!navigation) continue;
        const auto& stack = navigation->viewControllers();
        // The bottom of the navigation stack is the module's root screen, whatever may have been
        // pushed on top of it.
        module->setModuleRootController(stack.empty() ? nullptr : stack.front());
        wireHandlers(name, *module);
    }
    // Comes after the loop, since removing a tab shifts the positions of those behind it. Disabled
    // modules are therefore bound as well before their tabs go.
    removeTabBarItemsOfDisabledModules();
}

// The modern tablet's counterpart of buildClassicTabs: the screens come from the tab manager and
// no tab is removed here. Below system version 18, or without a tab manager, no module is bound.
void SceneDelegate::buildSidebarTabs() {
    if (!ui::Application::shared().isSystemVersionAtLeast(18) || !m_services.tabManager) return;
    for (const auto& [name, tag] : kModuleTags) {
        // Each name in kModuleTags needs a row in CRTabTable, because the row's tab id is used
        // directly.
        const auto* row = CRTabTable::rowForModuleName(name);
        auto screen = m_services.tabManager->getViewControllerFor(row->tabId);
        auto module = m_services.moduleByName ? m_services.moduleByName(name) : nullptr;
        if (!module) continue;
        auto item = tabBarItemForTag(tag);
        module->setTabItem(item);
        if (item && item->image()) item->setImage(item->image()->withRenderingMode(ui::ImageRenderingMode::AlwaysTemplate));
        auto* navigation = dynamic_cast<ui::NavigationController*>(screen.get());
        if (!navigation) continue;
        const auto& stack = navigation->viewControllers();
        // An empty navigation stack clears the module's root screen, and wireHandlers then works
        // with null.
        module->setModuleRootController(stack.empty() ? nullptr : stack.front());
        wireHandlers(name, *module);
    }
}

// Empty on a modern tablet even though the tab bar controller exists, so callers there must not
// take it for the list of tabs.
std::vector<std::shared_ptr<ui::ViewController>> SceneDelegate::tabBarViewControllers() const {
    if (CRUtilitiesUI::isModernTablet() || !m_tabbarController) return {};
    return m_tabbarController->viewControllers();
}

// Removes the tab of each module that is missing or disabled. When a single tab is left, its root
// screen may switch to standalone mode.
void SceneDelegate::removeTabBarItemsOfDisabledModules() {
    static constexpr const char* kOrder[] = {"moduleEReporting",   "moduleBriefing",    "moduleWebInterface",
                                             "moduleConfirmation", "moduleApplications", "moduleTransfer",
                                             "moduleDocumentation", "moduleNotices",    "moduleMemo",
                                             "moduleHome"};
    for (const char* name : kOrder) {
        auto module = m_services.moduleByName ? m_services.moduleByName(name) : nullptr;
        if (module && module->isEnabled()) continue;
        removeTabBarViewControllerFor(tabBarItemForTag(CRTabTable::rowForModuleName(name)->tag));
    }
    // With one tab left there is nothing to switch between, so the bar is hidden. That happens
    // only when the root screen is a CRModuleRootViewController, which is told that it stands
    // alone; another kind of root keeps the bar.
    if (!m_tabbarController || m_tabbarController->viewControllers().size() != 1) return;
    auto* navigation = dynamic_cast<ui::NavigationController*>(m_tabbarController->viewControllers().front().get());
    if (!navigation || navigation->viewControllers().empty()) return;
    auto root = navigation->viewControllers().front();
    if (auto* standalone = dynamic_cast<CRModuleRootViewController*>(root.get())) {
        standalone->setIsStandaloneMode(true);
        m_tabbarController->tabBar().setHidden(true);
    }
}

// Does nothing for a null item, so a tag without a tab can be passed straight in.
void SceneDelegate::removeTabBarViewControllerFor(const std::shared_ptr<ui::TabBarItem>& item) {
    if (!item || !m_tabbarController) return;
    auto copy = tabBarViewControllers();
    int index = tabBarItemIndexFor(item);
    if (CRUtilitiesUI::isModernTablet()) {
        // The index was found among the view controllers, so it is valid here only while the tabs
        // are in the same order.
        auto tabs = m_tabbarController->tabs();
        if (index >= 0 && index < int(tabs.size())) {
            tabs.erase(tabs.begin() + index);
            m_tabbarController->setTabs(std::move(tabs));
        }
        return;
    }
    // The list is edited as a copy and set as a whole. Removing index 2 of ten tabs leaves nine,
    // and the former index 3 becomes 2, which is why the index is looked up anew for each removal.
    if (index >= 0 && index < int(copy.size())) copy.erase(copy.begin() + index);
    m_tabbarController->setViewControllers(std::move(copy));
}

// Compares the item objects themselves, not titles or tags, and gives -1 for an item whose tab was
// removed or never existed.
int SceneDelegate::tabBarItemIndexFor(const std::shared_ptr<ui::TabBarItem>& item) const {
    if (!m_tabbarController || !item) return -1;
    const auto& controllers = m_tabbarController->viewControllers();
    for (size_t i = 0; i < controllers.size(); ++i)
        if (controllers[i]->tabBarItem() == item) return int(i);
    return -1;
}

// On a modern tablet the tab manager alone does the switching, and without one the call has no
// effect; the tab bar controller's selection is not touched there.
void SceneDelegate::switchToTab(const std::shared_ptr<ui::TabBarItem>& item) {
    if (CRUtilitiesUI::isModernTablet()) {
        if (m_services.tabManager) m_services.tabManager->switchToTabForTabBarItem(item);
        return;
    }
    switchToTabWithTabBarController(item);
}

void SceneDelegate::switchToTabWithTabBarController(const std::shared_ptr<ui::TabBarItem>& item) {
    int index = tabBarItemIndexFor(item);
    // An item without a tab and the tab already selected are both ignored, so the selection is set
    // only when it changes.
    if (index < 0 || !m_tabbarController || index == m_tabbarController->selectedIndex()) return;
    m_tabbarController->setSelectedIndex(index);
}

void SceneDelegate::updateHomeTabBadge(std::int64_t count) {
    auto home = tabBarItemForTag(1);
    if (!home) return;
    // A count of 3 shows "3"; zero or a negative count removes the badge.
    home->setBadgeValue(count >= 1 ? std::optional<std::string>(std::to_string(count)) : std::nullopt);
}

// Refuses the tab that is already selected, compared by address, so tapping it again does not
// select it a second time.
bool SceneDelegate::tabBarControllerShouldSelectViewController(ui::TabBarController& controller,
                                                               ui::ViewController& target) {
    return controller.selectedViewController() != &target;
}

} // namespace corvane
