// The program entry: makes the app core (the composition root) and the app
// delegate, launches, runs the core's start-up on the next turn of the main
// queue as the scene does, and, given a server, signs in, checks the server
// and fetches files, printing one line per step. With --frontend it then
// serves the screens to a browser until interrupted.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Clock.h"
#include "base/ConcurrencyDiagnostics.h"
#include "base/DispatchQueue.h"
#include "base/FileManager.h"
#include "base/Localization.h"
#include "base/NotificationCenter.h"
#include "base/Data.h"
#include "base/RunLoop.h"
#include "base/URL.h"
#include "app/modules/CRAppModuleManager.h"
#include "app/modules/CRAppURLHandler.h"
#include "app/core/CRCoreServices.h"
#include "app/core/CRCorvaneAppCore.h"
#include "TabBar/CRHomeWidgetLiveSources.h"
#include "TabBar/CRHomeWidgetViewController.h"
#include "app/modules/CRModuleHome.h"
#include "app/modules/CRPermissionManager.h"
#include "app/core/CRPowerSupplyBatteryMonitor.h"
#include "app/theme/CRThemeManager.h"
#include "app/theme/CRUITheme.h"
#include "app/core/CorvaneAppDelegate.h"
#include "core/services/CREnvironmentVars.h"
#include "core/services/CRLogFormatter.h"
#include "core/services/CRPathUtilities.h"
#include "core/services/CRPersistency.h"
#include "core/services/CRPreferences.h"
#include "core/services/CRUtilities.h"
#include "core/screens/CRUtilitiesUI.h"
#include "server/CRSynchronizationManager.h"
#include "server/CRSynchronizeModule.h"
#include "sync/engine/CRDocumentSyncController.h"
#include "sync/engine/CRSynchronization.h"
#include "sync/engine/CRSynchronizeDocuments.h"
#include "ui/AlertAction.h"
#include "ui/AlertController.h"
#include "ui/Window.h"
#include "ui/WindowScene.h"
#include "documents/index/CRIndexManager.h"
#include "documents/module/CRIndexCollaboratorRegistry.h"
#include "documents/module/CRLibraryRootScreens.h"
#include "documents/module/CRLibraryWidgets.h"
#include "documents/module/CRModuleConfirmation.h"
#include "documents/module/CRModuleDocumentation.h"
#include "browser/links/CRDocumentFavoriteHandler.h"
#include "browser/links/CRDocumentModuleURLHandler.h"
#include "core/screens/CRUtilitiesUI.h"
#include "ui/TabBarItem.h"
#include "log/ConsoleLogger.h"
#include "log/FileLogger.h"
#include "log/Log.h"
#include "app/model/DatastoreEntities.h"
#include "server/CRBackendConnectivity.h"
#include "server/CRDataTransferManager.h"
#include "server/CRRequestBuilder.h"
#include "server/CRServerEndpoint.h"
#include "server/CRServerStatus.h"
#include "server/CRServerStatusManager.h"
#include "signin/services/CRAuthenticationController.h"
#include "store/ManagedObjectContext.h"
#include "Synchronizing20/CRDocumentSynchronizer.h"
#include "TabBar/CRBugReporter.h"
#include "TabBar/CRDataSeedManager.h"
#include "TabBar/CRHomeScreenAssembly.h"
#include "TabBar/CRModuleRootScreens.h"
#include "TabBar/CRTabGroupActions.h"
#include "TabBar/CRTabManager.h"
#include "TabBar/CRTabTable.h"
#include "TabBar/InformationViewController.h"
#include "TabBar/SceneDelegate.h"
#include "signin/screens/CRLoginViewController.h"
#include "signin/screens/CRUserInfoViewController.h"
#include "ui/Application.h"
#include "ui/NavigationController.h"
#include "ui/frontend/DocumentRegistry.h"
#include "viewers/screens/CRViewerServices.h"
#include "web/FrameWebView.h"
#include "web/HeadlessBrowser.h"
#include "FrontEndShell.h"
#include "SynchronizationWiring.h"

using namespace corvane;

namespace {

struct Options {
    std::optional<std::string> container;
    std::optional<std::string> managedConfig;
    std::optional<std::string> resources;
    std::optional<std::string> server;
    std::optional<std::string> user;
    std::optional<std::string> password;
    std::optional<std::string> tenant;
    std::vector<std::string> files;
    // Serve the screens to a browser after the start-up (until interrupted).
    bool frontEnd = false;
    bool frontEndExitAfterStart = false;
    // Run one synchronisation after the sign-in and print its outcome.
    bool synchronize = false;
    std::optional<std::string> frontEndPort;
    // The system version the app claims ("17.0" shows the classic tab bar).
    std::optional<std::string> systemVersion;
};

void usage() {
    std::fprintf(stderr,
                 "usage: corvane [--container DIR] [--managed-config PLIST] [--resources DIR]\n"
                 "               [--server URL [--user NAME --password PASSWORD [--tenant T] [--fetch PATH]... [--synchronize]]]\n"
                 "               [--frontend [--frontend-port PORT] [--frontend-exit-after-start]] [--system-version V]\n");
}

std::optional<Options> parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc) return std::nullopt;
            return std::string(argv[++i]);
        };
        std::optional<std::string>* slot = nullptr;
        if (arg == "--container") slot = &options.container;
        else if (arg == "--managed-config") slot = &options.managedConfig;
        else if (arg == "--resources") slot = &options.resources;
        else if (arg == "--server") slot = &options.server;
        else if (arg == "--user") slot = &options.user;
        else if (arg == "--password") slot = &options.password;
        else if (arg == "--tenant") slot = &options.tenant;
        else if (arg == "--frontend-port") slot = &options.frontEndPort;
        else if (arg == "--system-version") slot = &options.systemVersion;
        else if (arg == "--frontend") {
            options.frontEnd = true;
            continue;
        } else if (arg == "--synchronize") {
            options.synchronize = true;
            continue;
        } else if (arg == "--frontend-exit-after-start") {
            options.frontEndExitAfterStart = true;
            continue;
        } else if (arg == "--fetch") {
            auto path = value();
            if (!path) return std::nullopt;
            options.files.push_back(*path);
            continue;
        } else return std::nullopt;
        *slot = value();
        if (!*slot) return std::nullopt;
    }
    if (options.frontEndPort) {
        char* end = nullptr;
        long port = std::strtol(options.frontEndPort->c_str(), &end, 10);
        if (options.frontEndPort->empty() || *end || port < 0 || port > 65535) return std::nullopt;
    }
    return options;
}

// Runs the main loop until `done` is set or the time is up.
bool waitFor(const std::atomic<bool>& done, double seconds = 30) {
    return base::RunLoop::main().runUntil([&] { return done.load(); }, base::Duration(seconds));
}

void report(const char* step, bool ok, const std::string& detail = {}) {
    std::printf("%-28s %s%s%s\n", step, ok ? "ok" : "FAILED", detail.empty() ? "" : "  ", detail.c_str());
    std::fflush(stdout);
}

void setUpLogging() {
    auto formatter = std::make_shared<CRLogFormatter>();
    auto console = std::make_shared<logging::ConsoleLogger>();
    console->setLogFormatter(formatter);
    logging::Log::addLogger(console, logging::kLogLevelWarning);
    // Misuse of queues and operations is a fault worth keeping in the log files.
    base::setConcurrencyMisuseHandler([](const std::string& message) { LOG_ERROR("[Concurrency] %@", message); });
}

void addFileLogger() {
    auto fileLogger = std::make_shared<logging::FileLogger>(CRPathUtilities::corvaneLogsFolderPath(), "corvane");
    fileLogger->setLogFormatter(std::make_shared<CRLogFormatter>());
    logging::Log::addLogger(fileLogger, logging::kLogLevelAll);
}

// The synchronisation engine with the core's services; the module manager,
// made later, decides which synchronisers take part in a full run.
std::shared_ptr<CRAppSynchronization> makeSynchronization(CRCorvaneAppCore& core,
                                                          const std::shared_ptr<CRAppModuleManager>& modules,
                                                          std::shared_ptr<CRSynchronizationManager> state) {
    CRAppSynchronizationModules lookups;
    lookups.includeInFullSync = [&modules](const CRSynchronizeModule& module) {
        return !modules || modules->shouldIncludeSynchronizeModuleInFullSync(module);
    };
    lookups.synchronizerClassNameOfModule = [&modules](const std::string& name) -> std::string {
        auto module = modules ? modules->moduleByName(name) : nullptr;
        auto synchronizer = module ? module->synchronizeModule() : nullptr;
        return synchronizer ? synchronizer->className() : std::string();
    };
    CRSignInScreenContext signIn(core.services().authenticationController(), core.preferences(), state);
    return makeAppSynchronization(core, std::move(signIn), std::move(lookups), std::move(state));
}

// The library modules follow the engine's run state; the overdue alert of
// the confirmations module is shown over the current window.
void configureLibraryModulesSynchronization(CRModuleDocumentation::Services& documentation,
                                            CRModuleConfirmation::Services& confirmation,
                                            const CRAppSynchronization& synchronization) {
    documentation.synchronization = synchronization.engine->stateFace();
    confirmation.synchronization = synchronization.engine->stateFace();
    confirmation.showAlert = [](const std::string& title, const std::string& message,
                                std::vector<CRModuleConfirmation::AlertAction> actions, std::function<void()> dismissed) {
        std::vector<std::shared_ptr<ui::AlertAction>> buttons;
        if (actions.empty())
            buttons.push_back(ui::AlertAction::make(base::localized("OK"), ui::AlertActionStyle::Cancel,
                                                    [dismissed](ui::AlertAction&) {
                                                        if (dismissed) dismissed();
                                                    }));
        for (auto& action : actions)
            buttons.push_back(ui::AlertAction::make(action.title, ui::AlertActionStyle::Default,
                                                    [handler = action.handler](ui::AlertAction&) {
                                                        if (handler) handler();
                                                    }));
        CRUtilitiesUI::showAlertWithTitleMessageActions(title, message, buttons);
    };
}

// Where the document viewers show their files: the front end's registry,
// made before the front end so the viewers can be handed it, and the page
// origins their web frames may talk to, known once the front end started.
struct ViewerHost {
    std::shared_ptr<ui::frontend::DocumentRegistry> documents = std::make_shared<ui::frontend::DocumentRegistry>();
    std::vector<std::string> pageOrigins;
};

CRViewerServices viewerServices(const ViewerHost& host, CRPreferences& preferences) {
    CRViewerServices services;
    services.documents = host.documents;
    services.defaults = &preferences.userDefaults();
    services.pdfColorInverted = [&preferences] { return preferences.pdfColorInverted(); };
    // Frames print and take snapshots in the headless browser, which starts
    // only when the first of them is asked for.
    web::HeadlessBrowser::Options printing;
    printing.containerRoot = CRPathUtilities::containerRoot();
    auto printer = std::make_shared<web::HeadlessBrowser>(printing, base::RunLoop::main());
    web::FrameHost frames{host.documents, host.pageOrigins, std::chrono::seconds(15), CRPathUtilities::containerRoot(),
                          [printer] { return printer->makeWebView(); }};
    services.makeWebView = [frames](std::shared_ptr<ui::WebFrameView> frame) {
        return web::FrameWebView::make(std::move(frame), frames, base::RunLoop::main());
    };
    return services;
}

// The front end, when asked for, after the start-up went well; the scene
// shows the main window in it.
int finish(const Options& options, CRCorvaneAppCore& core, const CRSignInScreenContext& signIn, int failures,
           std::function<std::shared_ptr<void>(const std::shared_ptr<ui::WindowScene>&)> startScene = {},
           std::shared_ptr<ViewerHost> viewerHost = nullptr) {
    logging::Log::flush();
    if (!options.frontEnd || failures) return failures == 0 ? 0 : 1;
    FrontEndShellOptions shell;
    shell.startScene = std::move(startScene);
    shell.port = static_cast<std::uint16_t>(options.frontEndPort ? std::strtol(options.frontEndPort->c_str(), nullptr, 10) : 0);
    shell.assets = CRPathUtilities::bundleResourcesPath() + "/frontend";
    shell.exitAfterStart = options.frontEndExitAfterStart;
    shell.notifications = core.notificationCenter();
    if (viewerHost) {
        shell.documents = viewerHost->documents;
        shell.frontEndStarted = [viewerHost](const std::vector<std::string>& origins) { viewerHost->pageOrigins = origins; };
    }
    return runFrontEndShell(shell, signIn);
}

// The root screen of a module's tab among `tabs` (a further page's), as the
// scene start-up finds it for the first page's; none when it has none.
std::shared_ptr<ui::ViewController> moduleRootScreenInTabs(CRTabManager& tabs, const std::string& moduleName) {
    const auto* row = CRTabTable::rowForModuleName(moduleName);
    if (!row) return nullptr;
    auto screen = tabs.getViewControllerFor(row->tabId);
    auto* navigation = dynamic_cast<ui::NavigationController*>(screen.get());
    if (!navigation || navigation->viewControllers().empty()) return nullptr;
    return navigation->viewControllers().front();
}

// What the app's links report shows in the page that handed the link over:
// over the key window of the link's scene (a further page's), or of the app;
// a page draws only its own window, not a window of its own made for the alert.
void showLinkAlert(const std::string& title, const std::string& message, const std::shared_ptr<ui::WindowScene>& scene) {
    auto alert = ui::AlertController::make(title, message, ui::AlertControllerStyle::Alert);
    alert->addAction(ui::AlertAction::make(base::localized("OK"), ui::AlertActionStyle::Cancel));
    auto window = scene ? scene->keyWindow() : nullptr;
    if (!window) window = ui::Application::shared().keyWindow();
    if (window && window->rootViewController()) {
        ui::ViewController* top = window->rootViewController().get();
        while (top->presentedViewController()) top = top->presentedViewController();
        top->presentViewController(alert, true);
        if (alert->presentingViewController()) return;
    }
    CRUtilitiesUI::show(alert);
}

// The document modules' links and favourites, made when the documentation
// module asks for them.
void registerDocumentLinks(CRPreferences& preferences, std::function<std::shared_ptr<CRAppModuleManager>()> modules,
                           std::function<void(const std::string&, const std::string&)> showAlert) {
    CRDocumentModuleURLHandler::Services links;
    links.mainContext = [] { return CRPersistency::sharedPersistency().managedObjectContext(); };
    links.showAlert = std::move(showAlert);
    CRDocumentModuleURLHandler::registerClass(links);
    CRDocumentFavoriteHandler::Services favorites;
    favorites.documentationTabTitle = [modules] {
        auto manager = modules();
        auto module = manager ? manager->moduleByName("moduleDocumentation") : nullptr;
        auto item = module ? module->tabItem() : nullptr;
        return item ? item->title() : std::string();
    };
    favorites.memoFolderName = [&preferences] { return preferences.memoFolderName(); };
    favorites.showAlert = &CRUtilitiesUI::showAlertWithTitleMessage;
    favorites.iconImageWithName = &CRUtilitiesUI::iconImageWithName;
    CRDocumentFavoriteHandler::registerClass(favorites);
}

} // namespace

int main(int argc, char** argv) {
    auto parsed = parse(argc, argv);
    if (!parsed) {
        usage();
        return 2;
    }
    const Options& options = *parsed;
    base::RunLoop::main();
    setUpLogging();
    int failures = 0;

    if (options.container) CRPathUtilities::setContainerRoot(*options.container);
    if (options.managedConfig) CRPathUtilities::setManagedConfigurationPath(*options.managedConfig);
    if (options.resources) CRPathUtilities::setBundleResourcesPath(*options.resources);
    CRPathUtilities::applyContainerRoot();
    if (auto strings = base::setLocalizationTable(CRPathUtilities::bundleResourcesPath() + "/Localizable.strings");
        !strings)
        LOG_WARN("The strings table could not be read: %@", strings.error().localizedDescription());

    CRPreferences& preferences = CRPreferences::sharedInstance();
    report("settings loaded", true, CRPathUtilities::containerRoot());
    registerDatastoreEntities();

    // The app core and every service it hands down; the start-up steps below
    // report as they run.
    CRCorvaneAppCore::Options coreOptions;
    coreOptions.createFolders = [] {
        CRPathUtilities::createCorvaneFolders();
        addFileLogger();
        report("container folders", base::FileManager::isDirectory(CRPathUtilities::corvaneDocumentsFolderPath()));
    };
    std::weak_ptr<store::ManagedObjectContext> mainContext;
    coreOptions.openStore = [&failures, &mainContext] {
        CRPersistency& persistency = CRPersistency::sharedPersistency();
        auto context = persistency.managedObjectContext();
        mainContext = context;
        if (!context) ++failures;
        report("object store", context != nullptr,
               context ? persistency.storeFilePath() : persistency.lastError()->localizedDescription());
        return context != nullptr;
    };
    coreOptions.saveStore = [&mainContext] {
        if (auto context = mainContext.lock(); context && context->hasChanges()) (void)context->save();
    };
    // The battery as the kernel's power-supply class shows it.
    coreOptions.battery = std::make_shared<CRPowerSupplyBatteryMonitor>(base::NotificationCenter::defaultCenter());
    // The synchronisation state exists before every service that follows it;
    // the engine, made after the core, runs on it.
    auto synchronizationState = std::make_shared<CRSynchronizationManager>();
    coreOptions.synchronizationManager = synchronizationState;
    auto core = CRCorvaneAppCore::create(preferences, std::move(coreOptions));
    core->installSharedInstances();
    if (auto wired = core->services().verify(); !wired) {
        report("services", false, wired.error().localizedDescription());
        return 1;
    }
    // The module framework: the manager is made when the start-up reaches
    // the modules, after the store is open.
    std::shared_ptr<CRAppModuleManager> modules;
    auto synchronization = makeSynchronization(*core, modules, synchronizationState);
    std::shared_ptr<CRTabManager> tabManager;
    // Where a module's screens are wired: the first page's tabs.
    auto switchToModuleTabOfFirstPage = [&tabManager](const std::shared_ptr<CRModuleBase>& module) {
        if (tabManager && module) tabManager->switchToTabWithModuleName(module->name());
    };
    std::unique_ptr<CRAppURLHandler> links;
    // The scene of the link being handled, while it is: its alerts show there.
    std::weak_ptr<ui::WindowScene> linkScene;
    auto showAlertOfLink = [&linkScene](const std::string& title, const std::string& message) {
        showLinkAlert(title, message, linkScene.lock());
    };
    // The full-text index, beside the store in the index folder; made with the modules.
    std::shared_ptr<CRIndexManager> index;
    auto& hooks = core->hooks();
    hooks.reloadModules = [&] {
        if (!modules) {
            CRHomeWidgetViewController::registerClass(makeHomeWidgetLiveSources(
                preferences, core->services().authenticationController(),
                [weakCore = std::weak_ptr(core)] {
                    auto c = weakCore.lock();
                    return c && c->isAppUpdateAvailable();
                }));
            CRPersistency& persistency = CRPersistency::sharedPersistency();
            index = CRIndexManager::make(CRPathUtilities::corvaneIndexFolderPath());
            index->setupIndexDB();
            if (auto context = persistency.managedObjectContext()) index->observeContext(context);
            index->observeLogout(base::NotificationCenter::defaultCenter());
            CRModuleHome::registerClass(preferences, &persistency);
            CRModuleDocumentation::Services documentation;
            documentation.persistency = &persistency;
            documentation.indexManager = index;
            registerDocumentLinks(preferences, [&] { return modules; }, showAlertOfLink);
            CRDocumentsSynchronizerCounts counts;
            counts.documentsFinished = [](CRSynchronizeModule& sync) -> std::size_t {
                auto* documents = dynamic_cast<CRSynchronizeDocuments*>(&sync);
                return documents ? documents->uiDocumentsFinished() : 0;
            };
            counts.downloadErrorCount = [](CRSynchronizeModule& sync) -> std::size_t {
                auto* documents = dynamic_cast<CRSynchronizeDocuments*>(&sync);
                return documents ? documents->downloadErrors().size() : 0;
            };
            registerLibraryWidgets(makeLibraryWidgetLiveSources(preferences, persistency, [&] { return modules; }, counts));
            CRModuleConfirmation::Services confirmation;
            confirmation.persistency = &persistency;
            configureLibraryModulesSynchronization(documentation, confirmation, *synchronization);
            CRModuleDocumentation::registerClass(preferences, documentation);
            confirmation.themeColor = [](const std::string& name) -> std::optional<ui::Color> {
                auto theme = CRThemeManager::sharedThemeManager().currentTheme();
                return theme ? theme->colorForName(name) : std::nullopt;
            };
            CRModuleConfirmation::registerClass(preferences, confirmation);
            modules = CRAppModuleManager::create(
                preferences, std::make_shared<CRIndexCollaboratorRegistry>(index, synchronization->synchronizers));
            CRModuleManager::setSharedModuleManager(modules);
            CRAppURLHandler::Services linkServices;
            linkServices.modules = [&] { return modules->allModules(); };
            linkServices.switchToModuleTab = switchToModuleTabOfFirstPage;
            linkServices.showAlert = showAlertOfLink;
            linkServices.openFavorite = [&](const std::string& crUUID, const CRAppURLHandler::LinkScene* scene) {
                auto context = CRPersistency::sharedPersistency().managedObjectContext();
                if (!context || !modules) return;
                const bool inScene = scene && scene->switchToModuleTab;
                CRAppURLHandler::openFavoriteWithCrUUIDInContext(
                    crUUID, *context, *modules, inScene ? scene->switchToModuleTab : switchToModuleTabOfFirstPage,
                    scene ? scene->moduleRootController : nullptr);
            };
            links = std::make_unique<CRAppURLHandler>(preferences, std::move(linkServices));
        }
        modules->reloadModules();
        report("modules loaded", true, std::to_string(modules->allModules().size()) + " modules");
        startAutomatedSynchronization(*synchronization, *core);
    };
    hooks.checkModuleDataBeforeSignOut = [&]() -> std::optional<std::string> {
        if (!modules) return std::nullopt;
        auto warnings = modules->checkModuleDataBeforeSignOut();
        if (warnings.empty()) return std::nullopt;
        return warnings;
    };
    hooks.switchModulesOnOrOffViaPermissions = [&] {
        if (preferences.isCorvane20())
            CRPermissionManager::create(preferences, core->services().transferServices())->switchModulesOnOrOffViaPermissions();
    };
    hooks.startIndexing = [&] {
        if (index) index->startAll();
    };
    hooks.stopIndexing = [&] {
        if (index) index->stopAll();
    };
    hooks.indexState = [&]() -> std::int64_t { return index ? static_cast<std::int64_t>(index->indexState()) : 0; };
    hooks.openURL = [&](const std::string& url) {
        if (links) links->openURLWithOptions(url);
    };
    // The further pages' scenes and their tabs, while the pages hold them.
    std::vector<std::pair<std::weak_ptr<ui::WindowScene>, std::weak_ptr<CRTabManager>>> furtherScenes;
    // The tabs of `scene` when it is a further page's; none for the first page's.
    auto furtherTabsOf = [&furtherScenes](const ui::WindowScene* scene) -> std::shared_ptr<CRTabManager> {
        std::erase_if(furtherScenes, [](const auto& entry) { return entry.first.expired() || entry.second.expired(); });
        for (const auto& [further, tabs] : furtherScenes)
            if (scene && further.lock().get() == scene) return tabs.lock();
        return nullptr;
    };
    // The app's own links, from the app itself or from a page that shows it,
    // come back to its link router, and act in the scene that handed them
    // over: the modules' screens are wired to the first page's tabs, a
    // further page's link opens in that page's own.
    ui::Application::shared().setSceneAppURLHandler(
        {CRAppURLHandler::kAppURLScheme}, [&](const base::URL& url, const std::shared_ptr<ui::WindowScene>& scene) {
            if (!links) return false;
            std::shared_ptr<CRTabManager> sceneTabs = furtherTabsOf(scene.get());
            if (!sceneTabs) {
                core->hooks().openURL(url.absoluteString());
                return true;
            }
            CRAppURLHandler::LinkScene target;
            target.switchToModuleTab = [sceneTabs](const std::shared_ptr<CRModuleBase>& module) {
                if (module) sceneTabs->switchToTabWithModuleName(module->name());
            };
            target.moduleRootController = [sceneTabs](const std::shared_ptr<CRModuleBase>& module) {
                return module ? moduleRootScreenInTabs(*sceneTabs, module->name()) : nullptr;
            };
            struct Restore {
                std::weak_ptr<ui::WindowScene>& slot;
                ~Restore() { slot.reset(); }
            } restore{linkScene};
            linkScene = scene;
            links->openURLWithOptionsInScene(url.absoluteString(), {}, &target);
            return true;
        });
    // The main window: the tab manager with the modules' root screens, and
    // the scene that shows the tab view (or the classic tab bar) once the
    // core is configured.
    if (options.systemVersion) ui::Application::shared().setSystemVersion(*options.systemVersion);
    std::shared_ptr<SceneDelegate> sceneDelegate;
    CRModuleRootScreens rootScreens;
    CRSignInScreenContext signIn(core->services().authenticationController(), preferences, synchronizationState);
    {
        CRHomeScreenAppContext home;
        home.preferences = &preferences;
        home.makeUserInfoViewController = [signIn] { return std::make_shared<CRUserInfoViewController>(signIn); };
        // A configuration link scanned in the settings screen is an app link like any other.
        home.openConfigurationLink = [&links](const base::URL& link) {
            return links && links->openURLWithOptions(link.absoluteString());
        };
        home.makeSynchronizeViewController = synchronization->makeSynchronizeScreen;
        registerHomeRootScreen(rootScreens, std::move(home));
    }
    auto viewerHost = std::make_shared<ViewerHost>();
    // The library's runs of the documents synchroniser alone (the grid's
    // synchronise action, the download list), once the modules registered it.
    auto documentSyncControl = [weakEngine = std::weak_ptr(synchronization->engine)]()
        -> std::shared_ptr<CRDocumentSyncControl> {
        auto engine = weakEngine.lock();
        if (!engine) return nullptr;
        auto documents =
            std::dynamic_pointer_cast<CRSynchronizeDocuments>(engine->synchronizeModuleByName(kCRSynchronizeDocuments));
        return std::make_shared<CRDocumentSyncController>(engine, documents);
    };
    registerLibraryRootScreens(
        [&rootScreens](const std::string& tab, auto builder) { rootScreens.registerRootScreen(tab, std::move(builder)); },
        [&preferences] { return libraryScreenServices(preferences, CRPersistency::sharedPersistency()); },
        [viewerHost, &preferences] { return viewerServices(*viewerHost, preferences); },
        [&] {
            // An entry opens in the tabs of the page that shows the popover.
            return libraryFavoritesServices(
                preferences, CRPersistency::sharedPersistency(), [&] { return modules; },
                [&](const std::shared_ptr<CRModuleBase>& module, ui::WindowScene* scene) {
                    if (auto tabs = furtherTabsOf(scene); tabs && module)
                        tabs->switchToTabWithModuleName(module->name());
                    else
                        switchToModuleTabOfFirstPage(module);
                },
                [&](const std::shared_ptr<CRModuleBase>& module, ui::WindowScene* scene) -> std::shared_ptr<ui::ViewController> {
                    auto tabs = furtherTabsOf(scene);
                    return tabs && module ? moduleRootScreenInTabs(*tabs, module->name()) : nullptr;
                });
        },
        [&] {
            // The details pane is the document grid, searching the full-text index once the modules made it.
            CRLibraryDocumentGrid::Services grid;
            grid.indexDatabase = [&index] { return index ? index->indexDatabaseQueue() : nullptr; };
            grid.modules = [&modules]() -> std::shared_ptr<CRModuleManager> { return modules; };
            grid.syncControl = documentSyncControl;
            grid.synchronizationManager = [synchronizationState] { return synchronizationState; };
            grid.displayLogin = [signIn](std::function<void(bool)> done) {
                CRLoginViewController::displayLogin(signIn, [done = std::move(done)](bool signedIn, bool) {
                    if (done) done(signedIn);
                });
            };
            return grid;
        }());
    auto moduleByName = [&](const std::string& name) -> std::shared_ptr<CRModuleBase> {
        return modules ? modules->moduleByName(name) : nullptr;
    };
    auto allModules = [&] { return modules ? modules->allModules() : std::vector<std::shared_ptr<CRModuleBase>>{}; };
    CRTabManager::Services tabServices;
    tabServices.moduleByName = moduleByName;
    tabServices.modules = allModules;
    tabServices.rootScreens = rootScreens;
    tabServices.actionsScreen = [&preferences] { return CRTabGroupActions::makeActionScreen(preferences); };
    tabManager = CRTabManager::create(preferences, tabServices);
    CRTabManager::setShared(tabManager);
    {
        // The app-wide actions' screens: the system information and the bug
        // report read the index and the diagnostic files.
        CRTabGroupActions::Services actions;
        actions.openURL = [&](const std::string& url) { core->hooks().openURL(url); };
        actions.informationSources.indexFileSize = [&]() -> std::int64_t {
            return index ? static_cast<std::int64_t>(index->indexFileSize()) : 0;
        };
        actions.informationSources.indexEntriesCount = [&]() -> std::int64_t {
            return index ? static_cast<std::int64_t>(index->indexEntriesCount()) : 0;
        };
        auto sources = actions.informationSources;
        actions.bugReporterServices.appEnvironmentText = [&preferences, sources] {
            return std::make_shared<InformationViewController>(preferences, sources)->systemInformationText();
        };
        actions.bugReporterServices.logsText = [] {
            return InformationViewController::logFilesText(CRPathUtilities::corvaneLogsFolderPath(), 8 * 1024 * 1024);
        };
        actions.bugReporterServices.environmentVarsJSON = [&preferences] {
            return CREnvironmentVars(preferences).jsonStringForEnvironmentVarsWithPath("");
        };
        // This device has no mail account of its own: the app's composer
        // saves the report as a message file in the container.
        actions.bugReporterServices.makeMailComposer = [](const CRBugReporter::Mail& mail) -> std::shared_ptr<ui::ViewController> {
            return std::make_shared<ui::NavigationController>(std::make_shared<CRBugReportComposeViewController>(
                mail, CRPathUtilities::corvanePrivateFolderPath() + "/BugReports"));
        };
        CRTabGroupActions::setServices(std::move(actions));
    }
    CorvaneAppDelegate delegate(core);
    // Every page is a scene: the first runs the app's start-up and keeps the
    // app's tab manager; each further one gets a tab manager of its own, so
    // its tabs switch apart from the first page's, and lives as long as the
    // page holds what this hands back.
    auto startScene = [&](const std::shared_ptr<ui::WindowScene>& scene) -> std::shared_ptr<void> {
        const bool further = sceneDelegate != nullptr;
        auto sceneTabs = tabManager;
        if (further) {
            auto own = tabServices;
            own.relaysBadges = false;
            sceneTabs = CRTabManager::create(preferences, std::move(own));
        }
        SceneDelegate::Services services;
        services.joinsRunningApp = further;
        services.configureCore = [&] { core->configureCore(); };
        services.tabManager = sceneTabs;
        services.moduleByName = moduleByName;
        services.setupModulesWithAppUpdateState = [&](std::int64_t state) {
            if (modules) modules->setupModulesWithAppUpdateState(static_cast<std::uint64_t>(state));
        };
        services.openURL = [&](const std::string& url) { core->hooks().openURL(url); };
        services.rootScreens = rootScreens;
        services.loadSeedData = [&preferences] {
            CRDataSeedManager::Services seed;
            seed.mainContext = [] { return CRPersistency::sharedPersistency().managedObjectContext(); };
            seed.importers["news"] = CRDataSeedManager::importNews;
            seed.importers["folders"] = [](const std::string& text, store::ManagedObjectContext& context) -> base::Result<void> {
                // Saved with the rest of the seed, or not at all.
                auto imported = CRDocumentSynchronizer::importMetadata(
                    base::dataFromString(text), context, CRDocumentSynchronizer::ImportMode::Seed);
                if (!imported) return imported.error();
                return {};
            };
            seed.importers["weblinks"] = CRDataSeedManager::importWeblinks;
            CRDataSeedManager(preferences, std::move(seed)).load();
        };
        services.tabBarServices.sidebarActions = [&preferences] { return CRTabGroupActions::sidebarActions(preferences); };
        services.tabBarServices.actionScreen = [&preferences] { return CRTabGroupActions::makeActionScreen(preferences); };
        services.tabViewServices.tabManager = sceneTabs;
        services.tabViewServices.modules = allModules;
        services.tabViewServices.actionsMenu = [&preferences] { return CRTabGroupActions::sidebarActions(preferences); };
        services.tabViewServices.idiom = ui::Application::shared().userInterfaceIdiom();
        services.didShowMainInterface = [signIn] {
            if (!signIn.authentication().signedInUser()) CRLoginViewController::displayLogin(signIn, [](bool, bool) {});
        };
        services.mainContext = [] {
            return CRPersistency::hasSharedPersistency() ? CRPersistency::sharedPersistency().managedObjectContext() : nullptr;
        };
        services.saveContext = [] {
            if (CRPersistency::hasSharedPersistency()) CRPersistency::sharedPersistency().saveContext();
        };
        services.serverStatusDidChange = [&delegate] { delegate.receiveServerStatusDidChangeNotification(); };
        services.requestNotificationAuthorization = [notices = core->notificationCenter()](
                                                        int options, auto completion) {
            if (notices) notices->requestAuthorizationWithOptions(options, std::move(completion));
        };
        services.registerForRemoteNotifications = [&delegate] { delegate.registerForRemoteNotifications(); };
        auto made = std::make_shared<SceneDelegate>(preferences, std::move(services));
        made->startScene(scene);
        if (!further) sceneDelegate = made;
        else furtherScenes.emplace_back(scene, sceneTabs);
        // The scene's tab manager goes with its delegate.
        return std::make_shared<std::pair<std::shared_ptr<SceneDelegate>, std::shared_ptr<CRTabManager>>>(made, sceneTabs);
    };

    delegate.applicationDidFinishLaunchingWithOptions();

    // The scene's deferred start-up: the core is configured on the next turn.
    std::atomic<bool> configured = false;
    base::DispatchQueue::main().async([&] {
        core->configureCore();
        configured = true;
    });
    waitFor(configured);
    report("core configured", configured.load(), std::to_string(core->completedSteps().size()) + " steps");
    auto lastStatus = CRServerStatus::lastServerStatus(preferences);
    report("last server status", true, lastStatus ? "restored" : "none stored");

    if (!options.server) {
        std::printf("start-up finished (no server given)\n");
        return finish(options, *core, signIn, failures, startScene, viewerHost);
    }
    if (options.frontEnd && !options.user) {
        // The user signs in through the login screen in the browser.
        preferences.setDefaultServerUrl(*options.server);
        std::printf("start-up finished (sign-in left to the login screen)\n");
        return finish(options, *core, signIn, failures, startScene, viewerHost);
    }
    CRCoreServices& services = core->services();

    // What a user would type into the login screen.
    auto& auth = *services.authenticationController();
    auth.setUser(options.user);
    auth.setPassword(options.password);
    auth.setTenant(options.tenant);

    // The back-end check is handed the server to try; the endpoint it accepts
    // is where the sign-in goes, and it becomes the current server when the
    // sign-in succeeds. The address given is the user's choice, as if typed.
    std::atomic<bool> done = false;
    std::optional<base::Error> failure;
    CRServerEndpoint endpoint;
    CRBackendConnectivity connectivity(preferences);
    connectivity.configureConnectionWithServerURLTenantCompletionHandler(
        *options.server, auth.tenant(), [&](std::optional<CRServerEndpoint> found, std::optional<base::Error> error) {
            failure = error;
            if (found) endpoint = *found;
            done = true;
        });
    bool reached = waitFor(done) && !failure && !endpoint.isEmpty();
    report("back end reached", reached, reached ? endpoint.baseURL : "");
    if (!reached) return 1;
    preferences.setDefaultServerUrl(endpoint.baseURL);

    done = false;
    bool signedIn = false;
    auth.authenticateAtEndpointWithUserPasswordTenantCompletionHandler(
        endpoint, options.user.value_or(""), options.password.value_or(""), auth.tenant(),
        [&](bool success, std::optional<base::Error> error) {
            signedIn = success;
            failure = error;
            done = true;
        });
    waitFor(done);
    report("signed in", signedIn, signedIn ? auth.signedInUser().value_or("") : "");
    if (!signedIn) return 1;

    done = false;
    bool statusOk = false;
    auto& statusManager = services.serverStatusManager();
    statusManager->checkStatusWithCompletionHandler([&](bool ok) {
        statusOk = ok;
        done = true;
    });
    waitFor(done);
    auto status = CRServerStatus::lastServerStatus(preferences);
    std::string counts;
    if (status)
        counts = "library " + std::to_string(status->newContentLibrary) + ", eForms " +
                 std::to_string(status->newContentEForms) + ", news " + std::to_string(status->newContentNewsTicker);
    report("server status", statusOk, counts);
    if (!statusOk) ++failures;

    if (!options.files.empty()) {
        done = false;
        std::optional<base::Error> batchError;
        auto manager = services.makeDataTransferManager([&](std::optional<base::Error> error) {
            batchError = error;
            done = true;
        });
        CRRequestBuilder builder = services.requestBuilder(endpoint);
        int fetched = 0;
        for (const auto& path : options.files) {
            auto request = builder.getFileRequestWithFilePath(path);
            std::string name = path.substr(path.find_last_of('/') + 1);
            if (!request || name.empty()) continue;
            std::string destination = CRPathUtilities::corvaneDocumentsFolderPath() + "/" + name;
            manager->downloadOperation(*request, destination, nullptr,
                                       [&fetched, destination, path](std::shared_ptr<CRDownloadResult> result) {
                                           bool ok = result && !result->error();
                                           if (ok) ++fetched;
                                           report(("fetched " + path).c_str(), ok,
                                                  ok ? "md5 " + CRUtilities::md5FromFileAtPath(destination).value_or("?")
                                                     : (result && result->error() ? result->error()->localizedDescription()
                                                                                  : std::string("no result")));
                                       });
        }
        waitFor(done, 120);
        bool allFetched = fetched == static_cast<int>(options.files.size()) && !batchError;
        if (!allFetched) ++failures;
        report("downloads", allFetched, std::to_string(fetched) + " of " + std::to_string(options.files.size()));
    }

    if (options.synchronize && !runSynchronizationAndReport(*synchronization, 300)) ++failures;

    std::printf("start-up finished with %d failure(s)\n", failures);
    return finish(options, *core, signIn, failures, startScene, viewerHost);
}
