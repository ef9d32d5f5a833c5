#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "AppArguments.h"
#include "TabBar/CRBugReporter.h"
#include "TabBar/CRModuleRootScreens.h"
#include "TabBar/CRTabManager.h"
#include "TabBar/InformationViewController.h"
#include "app/ui/CRCustomSplitViewController.h"
#include "base/Result.h"
#include "diagnostics/reports/CRAppEnvironmentReport.h"
#include "documents/screens/CRFavoritesViewController.h"
#include "signin/screens/CRSignInScreenContext.h"
#include "transfer/screens/CRTransferScreenServices.h"

namespace ui {
class WindowScene;
namespace frontend {
class DocumentRegistry;
}
} // namespace ui

namespace web {
class HeadlessBrowser;
}

class CRDittoChatStoreLease;

namespace corvane {

class AppLinks;
class AppModules;
class AppPeerSync;
class ChatAssembly;
class CorvaneAppDelegate;
class CRCrashReportManager;
class CRCorvaneAppCore;
class CRHelpPopover;
class CRUTCTimer;
class CRPersistency;
class CRPreferences;
class CRSynchronizationManager;
class CRLoggerProvider;
class CRTabGroupActions;
class FirstPageTabs;
class SceneDelegate;

// What the screens are made from; every member is required.
struct ScreensInputs {
    CRPreferences& preferences;
    std::shared_ptr<CRCorvaneAppCore> core;
    std::shared_ptr<AppModules> modules;
    // Outlives the screens (both are the start-up's).
    CorvaneAppDelegate& delegate;
    CRSignInScreenContext signIn;
    std::shared_ptr<CRSynchronizationManager> synchronizationState;
    std::shared_ptr<FirstPageTabs> firstPageTabs;
    // The stored crash reports, for the bug report.
    std::shared_ptr<CRCrashReportManager> crashReports;
    // The device screens' links (connect to and send to another device).
    std::shared_ptr<CRDeviceLinks> deviceLinks;
    // The device links (none: the screens offer no transfer to other devices).
    std::shared_ptr<AppLinks> links;
    // The process's file logger, whose files the system actions show, reset and upload.
    std::shared_ptr<CRLoggerProvider> loggerProvider;
    // Peer sync (none: the briefings tab offers no hand-over through the peer store).
    std::shared_ptr<AppPeerSync> peerSync = nullptr;
    // The peer-sync store as the chat borrows it from the store manager.
    std::shared_ptr<CRDittoChatStoreLease> chatStore;
    // Where the reader's recorded audio goes (--audio-output); none: the device.
    std::optional<std::string> readerAudioOutput = std::nullopt;
};

// The app's screens: the modules' root screens, the first page's tab manager
// (set as the first page's tabs of the modules' links),
// the app-wide actions, the app's links from the pages, and the scenes each
// page starts. Main thread only; lives as long as the start-up runs.
class AppScreens {
public:
    // An error naming what a screen's services lack.
    static base::Result<std::unique_ptr<AppScreens>> assemble(ScreensInputs inputs);
    AppScreens(const AppScreens&) = delete;
    AppScreens& operator=(const AppScreens&) = delete;
    ~AppScreens();

    // The scene of a page: the first runs the app's start-up and keeps the
    // app's tab manager; each further one gets a tab manager of its own, so
    // its tabs switch apart from the first page's. What it hands back keeps
    // the scene alive while the page holds it.
    std::shared_ptr<void> startScene(const std::shared_ptr<ui::WindowScene>& scene);

    // Serves the screens to a browser when asked for, after a start-up that
    // went well; answers the exit status.
    int finish(const AppArguments& arguments, int failures);

    // An alert (with "OK") that the first page shows once its scene has started.
    void showAlertOnFirstScene(std::string title, std::string message);

    // Where the document viewers show their files (the assembler's helpers read it).
    struct ViewerHost;

private:
    explicit AppScreens(ScreensInputs inputs);
    base::Result<void> assembleScreens();
    // The favourites popover's services, for the page that shows it.
    CRFavoritesViewController::Services favoritesServices();
    // The popovers of a module's split-view bar: brightness, favourites and
    // help, with the operator's choice of showing help.
    CRCustomSplitViewController::Services splitBarPopovers();
    // The help menu of the module screens' help button.
    base::Result<void> assembleHelpPopover();
    // What the system information screen and the bug report read, wherever
    // they are opened from.
    InformationViewController::Sources informationSources();
    CRAppEnvironmentReport::Sources appEnvironmentSources();
    CRBugReporter::Services bugReporterServices();
    // The tabs of `scene` when it is a further page's; none for the first page's.
    std::shared_ptr<CRTabManager> furtherTabsOf(const ui::WindowScene* scene);
    base::Result<void> registerRootScreens();
    base::Result<void> setUpTabGroupActions();
    // The transfer tab's screen and what it is made from.
    base::Result<void> registerTransferRootScreen();
    CRTransferScreenServices transferScreenServices();
    void handleAppLinksFromPages();

    CRPreferences& m_preferences;
    std::shared_ptr<CRCorvaneAppCore> m_core;
    // The object store's stack of the core's services.
    std::shared_ptr<CRPersistency> m_persistency;
    std::shared_ptr<AppModules> m_modules;
    CorvaneAppDelegate& m_delegate;
    CRSignInScreenContext m_signIn;
    std::shared_ptr<CRSynchronizationManager> m_synchronizationState;
    std::shared_ptr<FirstPageTabs> m_firstPageTabs;
    std::shared_ptr<CRCrashReportManager> m_crashReports;
    std::shared_ptr<CRDeviceLinks> m_deviceLinks;
    std::shared_ptr<AppLinks> m_links;
    std::shared_ptr<AppPeerSync> m_peerSync;
    std::shared_ptr<CRLoggerProvider> m_loggerProvider;
    std::shared_ptr<ViewerHost> m_viewerHost;
    // The browser the briefings' finalisation pages run in.
    std::shared_ptr<web::HeadlessBrowser> m_validationBrowser;
    // The settings screen with its QR-code scanner, wherever it is opened from.
    std::function<std::shared_ptr<ui::ViewController>()> m_makeSettings;
    // The peer chat behind the floating chat button.
    std::shared_ptr<ChatAssembly> m_chat;
    std::shared_ptr<CRDittoChatStoreLease> m_chatStore;
    std::shared_ptr<CRHelpPopover> m_helpPopover;
    // The UTC clock every screen's bar shows, one for the app.
    std::shared_ptr<CRUTCTimer> m_utcTimer;
    CRModuleRootScreens m_rootScreens;
    // The app-wide actions, made once the screens they open are.
    std::shared_ptr<CRTabGroupActions> m_tabGroupActions;
    CRTabManager::Services m_tabServices;
    std::shared_ptr<CRTabManager> m_tabManager;
    std::shared_ptr<SceneDelegate> m_sceneDelegate;
    // The further pages' scenes and their tabs, while the pages hold them.
    std::vector<std::pair<std::weak_ptr<ui::WindowScene>, std::weak_ptr<CRTabManager>>> m_furtherScenes;
    std::optional<std::pair<std::string, std::string>> m_firstSceneAlert;
};

} // namespace corvane
