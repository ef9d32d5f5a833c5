// The program entry and the app's composition root: it parses the arguments
// and calls the assemblers in order, each of which makes its part from
// required inputs and answers what it built. The synchronisation state and
// the app's services come first, then the module framework with the engine,
// the app core with its collaborators, the delegate and the screens. The
// delegate launches, the core's start-up runs on the next turn of the main
// queue as the scene does, and, given a server, the run signs in, checks the
// server and fetches files, printing one line per step. With --frontend it
// then serves the screens to a browser until interrupted.
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>

#include "AppArguments.h"
#include "CoreAssembly.h"
#include "DeviceLinksAdapter.h"
#include "LinksAssembly.h"
#include "PeerSyncAssembly.h"
#include "MessagesAssembly.h"
#include "ModulesAssembly.h"
#include "RedirectHandover.h"
#include "ScreensAssembly.h"
#include "ServerRetry.h"
#include "ServerSteps.h"
#include "StartUpReport.h"
#include "app/core/CRCoreServices.h"
#include "app/core/CRCorvaneAppCore.h"
#include "app/core/CorvaneAppDelegate.h"
#include "app/model/DatastoreEntities.h"
#include "base/DispatchQueue.h"
#include "base/Localization.h"
#include "base/NotificationCenter.h"
#include "oidc/DesktopUserAgent.h"
#include "core/services/CRContainerPaths.h"
#include "core/services/CRPreferences.h"
#include "server/CRCurrentServer.h"
#include "server/CRServerStatus.h"
#include "server/CRSynchronizationManager.h"
#include "signin/screens/CRDeviceOwnerGatePresenter.h"
#include "signin/screens/CRSignInScreenContext.h"
#include "sync/engine/CRSynchronization.h"
#include "transfer/screens/CRTransferReceivedFiles.h"
#include "ui/Application.h"

using namespace corvane;

int main(int argc, char** argv) {
    auto parsed = parseAppArguments(argc, argv);
    if (!parsed) {
        printAppUsage();
        return 2;
    }
    const AppArguments& arguments = *parsed;
    // The desktop's handler for the app's scheme: the address (the browser
    // sign-in's redirect) goes to the instance already running, and this
    // launch ends.
    if (arguments.handOverURL) return handOverToRunningInstance(arguments);
    const CRContainerPaths paths = prepareProcess(arguments);
    int failures = 0;

    // The container's keychain, opened once: the settings store keeps its
    // secrets there and the first-generation sign-in its items.
    const auto keychain = paths.openKeychain();
    // The app's one settings store; everything below is handed it. Never
    // destroyed (nor the keychain it holds): pool threads, which the end of
    // the process does not wait for, may still read settings then.
    static CRPreferences* const appPreferences = new CRPreferences(nullptr, paths, keychain);
    CRPreferences& preferences = *appPreferences;
    reportStep("settings loaded", true, paths.containerRoot());
    registerDatastoreEntities();

    // The synchronisation state exists before every service that follows it;
    // the engine runs on it.
    auto synchronizationState = std::make_shared<CRSynchronizationManager>();
    auto foundation = assembleCoreServices(
        {preferences, paths, synchronizationState, keychain, arguments.statusCheckInterval});
    CRSignInScreenContext signIn(foundation.services->authenticationController(), preferences, paths, synchronizationState,
                                 foundation.services->themeManager());
    // The module framework and the engine come before the core, which drives
    // them; the screens, made after, hand the modules' links the first page's tabs.
    auto firstPageTabs = std::make_shared<FirstPageTabs>();
    // The Wi-Fi name, which the synchronisation screen and the links ask.
    auto ssid = makeLinkSSID();
    auto modules = AppModules::assemble(
        {preferences, *foundation.services, synchronizationState, signIn, firstPageTabs, [ssid] { return currentSSIDOf(*ssid); }});
    if (!modules) {
        reportStep("modules", false, modules.error().localizedDescription());
        return 1;
    }
    // The device links live as long as the process's services.
    auto links = AppLinks::assemble({preferences, paths, ssid, arguments.linkPorts});
    if (!links) {
        reportStep("device links", false, links.error().localizedDescription());
        return 1;
    }
    // The device screens' face of the links, and the store of the files other
    // devices send to the transfer area; both for the app's life.
    auto deviceLinks = AppDeviceLinks::over(**links, preferences);
    if (!deviceLinks) {
        reportStep("device links", false, deviceLinks.error().localizedDescription());
        return 1;
    }
    CRTransferReceivedFiles receivedFiles({paths.applicationDocumentsFolderPath(), (*links)->receivedFilesFolder()},
                                          base::NotificationCenter::defaultCenter());
    receivedFiles.acceptResourcesFrom((*links)->nearbyFilesFolder());
    auto nearbyFiles = storeNearbyResources(base::NotificationCenter::defaultCenter(), receivedFiles);
    // Peer sync stands beside the links: the core starts either.
    auto peerSync = AppPeerSync::assemble({preferences, paths, synchronizationState, foundation.persistency, *links,
                                           peerStoreTransport(arguments)});
    if (!peerSync) {
        reportStep("peer sync", false, peerSync.error().localizedDescription());
        return 1;
    }
    auto made = assembleCore(
        {preferences, std::move(foundation), synchronizationState, *modules, failures, (*peerSync)->peerServices(),
         arguments.debugLog});
    if (!made) {
        reportStep("services", false, made.error().localizedDescription());
        return 1;
    }
    std::shared_ptr<CRCorvaneAppCore> core = made->core;
    CorvaneAppDelegate::Services delegateServices;
    delegateServices.showMessageAlert = makeMessageAlertPresenter(preferences, core->services().persistencyShared(),
                                                                  core->services().themeManager());
    delegateServices.refreshMessageAlert = makeMessageAlertRefresher();
    CorvaneAppDelegate delegate(core, {*modules, made->alerts, made->crashReporter}, std::move(delegateServices));
    if (arguments.systemVersion) ui::Application::shared().setSystemVersion(*arguments.systemVersion);
    auto assembled =
        AppScreens::assemble({preferences, core, *modules, delegate, signIn, synchronizationState, firstPageTabs,
                              made->crashReports, *deviceLinks, *links, made->loggerProvider, *peerSync,
                              (*peerSync)->chatStore(), arguments.audioOutput});
    if (!assembled) {
        reportStep("screens", false, assembled.error().localizedDescription());
        return 1;
    }
    AppScreens& screens = **assembled;
    // Index work runs on the pool's threads, which the end of the process
    // does not wait for: on every way out from here it is stopped and drained
    // first, while the screens, the core and the statics it reads still stand.
    struct EndIndexWork {
        AppModules& modules;
        ~EndIndexWork() { modules.endIndexWork(); }
    } endIndexWork{**modules};

    // The device-owner gate asks and hides the app's content on the screens,
    // from the first activation on.
    core->services().authenticationController()->setDeviceOwnerGatePresenter(
        std::make_shared<CRDeviceOwnerGatePresenter>(core->services().themeManager()));
    delegate.applicationDidFinishLaunchingWithOptions();
    // The browser sign-in's redirect comes back through a later launch of
    // the app, which hands it over here; it stops before the core goes.
    auto signInRedirects = listenForSignInRedirects(paths, core->services().authenticationController());
    // The provider's pages open where the crew member sees the app.
    core->services().authenticationController()->setUserAgent(
        std::make_shared<AppBrowserUserAgent>(std::make_shared<oidc::DesktopUserAgent>()));

    // The server given for this run is the one the core's first checks ask,
    // not the one remembered from the run before (a demo's server starts on
    // another port each time).
    if (arguments.server) core->services().currentServer()->useForThisStart(*arguments.server);
    // The scene's deferred start-up: the core is configured on the next turn.
    std::atomic<bool> configured = false;
    base::DispatchQueue::main().async([&] {
        core->configureCore();
        configured = true;
    });
    waitUntilDone(configured);
    reportStep("core configured", configured.load(), std::to_string(core->completedSteps().size()) + " steps");
    auto lastStatus = CRServerStatus::lastServerStatus(preferences);
    reportStep("last server status", true, lastStatus ? "restored" : "none stored");

    if (!arguments.server) {
        std::printf("start-up finished (no server given)\n");
        return screens.finish(arguments, failures);
    }
    if (arguments.frontEnd && !arguments.user) {
        // The user signs in through the login screen in the browser, which
        // shows the address given as if they had typed it.
        core->services().currentServer()->setChosenServerURL(*arguments.server);
        std::printf("start-up finished (sign-in left to the login screen)\n");
        return screens.finish(arguments, failures);
    }
    auto steps = runServerSteps({arguments, preferences, core->services(), (*modules)->synchronization()});
    // An app made to work offline starts with what it holds when the server
    // does not answer: the container, the store and the user signed in
    // before. It says so on the first page and checks the server again.
    std::shared_ptr<ServerRetry> retry;
    if (steps.unreachable && arguments.frontEnd) {
        std::printf("start-up continues offline: the server cannot be reached; checking it again\n");
        std::weak_ptr<CRSynchronization> engine = (*modules)->synchronization().engine;
        retry = ServerRetry::start({preferences, core->services().authenticationController(),
                                    core->services().currentServer(), *arguments.server, arguments.user,
                                    arguments.password, [engine, synchronize = arguments.synchronize] {
                                        auto e = engine.lock();
                                        if (synchronize && e && e->canSynchronize()) e->synchronize();
                                    }});
        screens.showAlertOnFirstScene(base::localized("Server not reachable"),
                                      base::localized("The server cannot be reached. The content on this device "
                                                      "stays available, and the app keeps trying to connect."));
    } else if (!steps.failures) {
        return 1;
    } else {
        failures += *steps.failures;
    }

    std::printf("start-up finished with %d failure(s)\n", failures);
    return screens.finish(arguments, failures);
}
