/*
 * Wires the app's synchronisation engine to the services of the core. Factories for the
 * synchronisers are registered by class name first, then the engine is made from a set of
 * callbacks, and last come the parts that watch it: the icon badge, the crew runs and the
 * synchronisation screen. The automated tasks and the blocking command-line run work on the
 * finished result. Most callbacks hold the core's services weakly and answer a neutral value when
 * these are gone, but the preferences are captured as a plain pointer and must outlive everything
 * made here.
 */
#include "SynchronizationWiring.h"

#include <atomic>
#include <cstdio>

#include "Synchronizing20/CRConfirmationsSynchronizer.h"
#include "app/core/CRCoreServices.h"
#include "briefings/model/BriefingQueries.h"
#include "briefings/sync/CRBriefingSynchronizer.h"
#include "briefings/sync/CRSystemFileSynchronizer.h"
#include "app/modules/CRModuleCollaboratorRegistry.h"
#include "base/DispatchQueue.h"
#include "base/RunLoop.h"
#include "store/ManagedObjectContext.h"
#include "core/services/CRLogger.h"
#include "core/services/CRPersistency.h"
#include "core/services/CRPreferences.h"
#include "core/screens/CRUtilitiesUI.h"
#include "eforms/model/EReportQueries.h"
#include "eforms/module/CREFormsAutomatedSync.h"
#include "eforms/sync/CREFormsSynchronizer.h"
#include "eforms/sync/CRSynchronizeEReports.h"
#include "log/Log.h"
#include "news/sync/CRNewsSynchronizer.h"
#include "news/sync/CRStatusMessagesSynchronizer.h"
#include "server/CRBackendConnectivity.h"
#include "server/CRClassicCredentials.h"
#include "server/CRCurrentServer.h"
#include "server/CRInternetReachability.h"
#include "server/CRServerStatusManager.h"
#include "server/CRSynchronizerRegistry.h"
#include "server/CRSynchronizationManager.h"
#include "signin/services/CRAuthenticationController.h"
#include "signin/screens/CRLoginViewController.h"
#include "signin/screens/CRSignInScreenContext.h"
#include "sync/engine/CRBriefingAutomatedSync.h"
#include "sync/engine/CRConfirmationsAutomatedSync.h"
#include "sync/engine/CRDeviceRegistration.h"
#include "sync/engine/CRDownloadMenuXMLAutomatedSync.h"
#include "sync/engine/CREnvironmentVarsAutomatedSync.h"
#include "sync/engine/CRMenuXMLUpdate.h"
#include "sync/engine/CRSynchronization.h"
#include "sync/engine/CRSynchronizeApplications.h"
#include "sync/engine/CRSynchronizeBriefings.h"
#include "sync/engine/CRSynchronizeConfirmations.h"
#include "sync/engine/CRSynchronizeDocuments.h"
#include "sync/engine/CRSynchronizeEnvironment.h"
#include "sync/screens/CRSynchronizeViewController.h"
#include "base/Localization.h"
#include "ui/AlertAction.h"
#include "ui/AlertController.h"
#include "ui/Application.h"
#include "ui/Window.h"
#include "weblinks/module/CRCrewRunTracker.h"
#include "weblinks/sync/CRWeblinkSynchronizer.h"

namespace corvane {

namespace {

// Hands the enabled modules' synchronisers to the engine.
class EngineRegistry : public CRModuleCollaboratorRegistry {
public:
    explicit EngineRegistry(std::weak_ptr<CRSynchronization> engine) : m_engine(std::move(engine)) {}
    void registerSynchronizeModule(const std::shared_ptr<CRSynchronizeModule>& module) override {
        if (auto engine = m_engine.lock()) engine->registerSynchronizeModule(module);
    }
    // Like the registration above, this does nothing once the engine is gone.
    void unregisterModule(const std::string& className) override {
        if (auto engine = m_engine.lock()) engine->unregisterModule(className);
    }
    // Answered by the module itself, so it works without the engine.
    std::string classNameOfSynchronizeModule(const CRSynchronizeModule& module) const override {
        return module.className();
    }

private:
    // Held weakly, so that whoever keeps this registry does not keep the engine alive with it.
    std::weak_ptr<CRSynchronization> m_engine;
};

// All errors made here share one domain and the code 1, so only the description tells them apart.
base::Error makeError(const std::string& description) {
    return base::Error("CRSynchronization", 1, description);
}

// What a factory hands the engine: the object made, or none, its failure in the log.
template <typename Made>
std::shared_ptr<Made> madeOrLogged(base::Result<std::shared_ptr<Made>> made) {
    // Factories answer a plain pointer and have no way to pass an error on, so the reason is
    // logged here and the caller sees null.
    if (!made) {
        LOG_ERROR("%@", made.error().localizedDescription());
        return nullptr;
    }
    return *made;
}

// Clears the given new-content counts in the status the status manager
// keeps, once the module that brings that content has run.
std::function<void()> clearNewContent(std::weak_ptr<CRServerStatusManager> weakStatus,
                                      std::initializer_list<std::int64_t CRServerStatus::*> counts) {
    // The counts are copied into a vector because an initializer list's elements live only until
    // the end of the call that passed them, while this function runs much later. Passing the
    // library and notices members, for example, zeroes those two and leaves the other counts as
    // they were.
    return [weakStatus = std::move(weakStatus), counts = std::vector(counts)] {
        auto manager = weakStatus.lock();
        // This is a copy of the status, so the zeroes take effect only through the set call at the
        // end. It is empty when the manager is gone or holds no status yet, and then there is
        // nothing to clear.
        auto status = manager ? manager->latestServerStatus() : std::nullopt;
        if (!status) return;
        for (auto count : counts) (*status).*count = 0;
        manager->setLatestServerStatus(status);
    };
}

// The synchronisation log of the classic runs. It names the user the
// authentication signed in and the device; the classic password and the
// server's form of it are secrets it never writes.
std::shared_ptr<CRLogger> makeSynchronizationLog(const std::string& logsFolder, CRPreferences* preferences,
                                                 CRClassicCredentials::Source credentials,
                                                 std::weak_ptr<CRAuthenticationController> authentication) {
    // The user, the device data and the secrets are gathered each time the logger asks, so a
    // sign-in or changed password after the log was made is taken into account.
    return CRLogger::make(logsFolder, [preferences, credentials = std::move(credentials), authentication] {
        auto info = CRLogger::deviceInfoFrom(*preferences);
        // The name from the preferences stays in place when the authentication is gone or has no
        // user.
        if (auto a = authentication.lock(); a && !a->user().empty()) info.userName = a->user();
        auto classic = CRClassicCredentials::from(credentials, *preferences);
        // Both the password and its hashed form are listed, as either one could turn up in a
        // logged request. Empty values are left out, since they give the logger nothing to look
        // for.
        for (const auto& secret : {classic.password.value_or(""), classic.hashedCredentials})
            if (!secret.empty()) info.secrets.push_back(secret);
        return info;
    });
}

// The synchronisers the modules and the engine make by class name.
void registerSynchronizerClasses(CRCoreServices& core, const std::shared_ptr<CRLogger>& syncLog,
                                 const std::shared_ptr<CRLogger>& briefingLog,
                                 const std::shared_ptr<CRInternetReachability>& reachability) {
    // The factories registered below outlive this call. They keep the store alive through the
    // shared pointer, but hold the preferences as a plain pointer and the status manager weakly.
    CRPreferences* preferences = &core.preferences();
    auto persistency = core.persistencyShared();
    auto transfer = core.transferServices();
    // The documents marked for Wi-Fi only wait while the path is cellular or
    // expensive; the path is read when a run asks.
    std::weak_ptr<CRServerStatusManager> weakStatus = core.serverStatusManager();
    CRSynchronizeModuleRegistry::registerFactory(CRSynchronizeEnvironment::kClassName, [preferences, paths = core.containerPaths(), transfer, weakStatus] {
        return CRSynchronizeEnvironment::create(*preferences, paths, transfer, weakStatus);
    });
    // The automated menu download in startAutomatedSynchronization names this module by the same
    // literal, so the two strings must stay equal.
    CRSynchronizeModuleRegistry::registerFactory(
        "CRSynchronizeDocuments",
        [preferences, paths = core.containerPaths(), transfer, reachability, weakStatus, syncLog, persistency]() -> std::shared_ptr<CRSynchronizeModule> {
            CRSynchronizeDocuments::Services services;
            // Documents carry the connection id of the log of the run that
            // brought them, and the catalogue entries the import skips go into it.
            services.connectionID = [syncLog] { return syncLog->connectionID(); };
            // These go to the same log as the connection id above, so a skipped entry can be
            // traced to the run that met it.
            services.logSkippedEntries = [syncLog](const std::vector<std::string>& skipped) {
                syncLog->logErrors(skipped);
            };
            services.resetNewContentServerStatus =
                clearNewContent(weakStatus, {&CRServerStatus::newContentLibrary, &CRServerStatus::newContentNotices,
                                             &CRServerStatus::newContentCrewMemo});
            services.preferences = preferences;
            services.paths = paths;
            // Taken when the factory runs. The system file synchroniser below gets a function
            // instead and can ask for the coordinator later.
            services.coordinator = persistency->persistentStoreCoordinator();
            services.classicCredentials = transfer.classicCredentials;
            // Either property alone is enough to hold the marked documents back: an expensive path
            // that is not cellular counts as well.
            services.isPathCellularOrExpensive = [reachability] {
                return reachability->isCellular() || reachability->isExpensive();
            };
            // Its second-generation runs go through the REST document
            // synchroniser, with the token source and trust of the app's other transfers.
            services.transfer = transfer;
            // A failed creation becomes a null module here, with the reason in the log.
            return madeOrLogged(CRSynchronizeDocuments::create(std::move(services)));
        });
    // The engine makes it by name at its start; the news ticker's flag is
    // cleared in the server status the status manager keeps.
    CRSynchronizeModuleRegistry::registerFactory(
        CRSystemFileSynchronizer::kClassName, [preferences, paths = core.containerPaths(), transfer, weakStatus, persistency]() -> std::shared_ptr<CRSynchronizeModule> {
            CRSystemFileSynchronizer::Services services;
            services.preferences = preferences;
            services.paths = paths;
            services.coordinator = [persistency] { return persistency->persistentStoreCoordinator(); };
            services.transfer = transfer;
            // The news synchroniser below clears this same count, so whichever of the two runs
            // first resets it.
            services.resetNewContentNewsTicker = clearNewContent(weakStatus, {&CRServerStatus::newContentNewsTicker});
            return madeOrLogged(CRSystemFileSynchronizer::create(std::move(services)));
        });
    // The briefings: the module's synchroniser (upload, then download) and
    // the second-generation briefing synchroniser the server-status check
    // counts new versions with.
    CRSynchronizeModuleRegistry::registerFactory(
        CRSynchronizeBriefings::kClassName,
        [preferences, paths = core.containerPaths(), transfer, reachability, weakStatus, persistency,
         briefingLog]() -> std::shared_ptr<CRSynchronizeModule> {
            CRSynchronizeBriefings::Services services;
            services.download.preferences = preferences;
            services.download.paths = paths;
            services.download.coordinator = persistency->persistentStoreCoordinator();
            services.download.transfer = transfer;
            // How far a downloaded package may expand, as the operator set it.
            services.download.packageLimits = BriefingExpandLimits::fromMegabytesSetting(
                preferences->integerForKey("briefingPackageMaxExpandedMB"));
            // Any status other than Reachable counts as no network, and the path is read when the
            // module asks, not when it is made.
            services.isNetworkSatisfied = [reachability] { return reachability->status() == CRInternetReachabilityStatus::Reachable; };
            services.resetNewContentServerStatus = clearNewContent(weakStatus, {&CRServerStatus::newContentBriefing});
            services.briefingLog = briefingLog;
            return madeOrLogged(CRSynchronizeBriefings::create(std::move(services)));
        });
    // This goes into the registry of plain synchronisers, not the one for the engine's modules
    // above, so the two briefing classes are looked up separately.
    CRSynchronizerRegistry::registerFactory(
        CRBriefingSynchronizer::kClassName, [preferences, transfer, persistency]() -> std::shared_ptr<CRSynchronizer> {
            CRBriefingSynchronizer::Services services;
            services.preferences = preferences;
            services.coordinator = persistency->persistentStoreCoordinator();
            services.transfer = transfer;
            return madeOrLogged(CRBriefingSynchronizer::create(std::move(services)));
        });
    // The weblinks module's synchroniser, and the same class for the
    // second-generation server-status checker; the weblinks' new-content
    // flag is cleared in the status the status manager keeps.
    auto makeWeblinks = [preferences, paths = core.containerPaths(), transfer, weakStatus, persistency]() -> std::shared_ptr<CRWeblinkSynchronizer> {
        CRWeblinkSynchronizer::Services services;
        services.preferences = preferences;
        services.paths = paths;
        // A plain pointer goes in. The factory's own shared pointer keeps the store alive for as
        // long as the factory stays registered.
        services.persistency = persistency.get();
        services.transfer = transfer;
        services.resetNewContentWebLinks = clearNewContent(weakStatus, {&CRServerStatus::newContentWebLinks});
        return madeOrLogged(CRWeblinkSynchronizer::create(std::move(services)));
    };
    // The news: the home module's synchroniser, and a fresh one for each
    // server-status check, which runs only its list fetch.
    auto makeNews = [preferences, paths = core.containerPaths(), transfer, weakStatus, persistency]() -> std::shared_ptr<CRNewsSynchronizer> {
        CRNewsSynchronizer::Services services;
        services.preferences = preferences;
        services.paths = paths;
        services.coordinator = persistency->persistentStoreCoordinator();
        services.transfer = transfer;
        services.resetNewContentNewsTicker = clearNewContent(weakStatus, {&CRServerStatus::newContentNewsTicker});
        return madeOrLogged(CRNewsSynchronizer::create(std::move(services)));
    };
    CRSynchronizeModuleRegistry::registerFactory(
        CRWeblinkSynchronizer::kClassName, [makeWeblinks]() -> std::shared_ptr<CRSynchronizeModule> { return makeWeblinks(); });
    CRSynchronizerRegistry::registerFactory(
        CRWeblinkSynchronizer::kClassName, [makeWeblinks]() -> std::shared_ptr<CRSynchronizer> { return makeWeblinks(); });
    // The apps module's classic catalogue.
    CRSynchronizeModuleRegistry::registerFactory(
        CRSynchronizeApplications::kClassName,
        [preferences, transfer, persistency, weakStatus]() -> std::shared_ptr<CRSynchronizeModule> {
            // This creation hands its object back directly and not as a result, so there is no
            // failure to log.
            return CRSynchronizeApplications::create(*preferences, *persistency, transfer, nullptr, weakStatus);
        });
    // The eForms: the module's synchroniser (both back ends) and the
    // second-generation eForms synchroniser by its own name. The classic
    // upload names the user the authentication signed in.
    std::weak_ptr<CRAuthenticationController> weakAuth = core.authenticationController();
    // Builds only the services, since two different classes are made from them. Each factory call
    // gets a fresh set, and both sets write to the same log.
    auto eForms = [preferences, paths = core.containerPaths(), transfer, syncLog, weakStatus, weakAuth, persistency]() -> CREFormsSyncServices {
        CREFormsSyncServices services;
        services.preferences = preferences;
        services.paths = paths;
        services.coordinator = persistency->persistentStoreCoordinator();
        services.transfer = transfer;
        // Asked for when needed, so an upload after a change of user names the new one. The name
        // is empty when the authentication is gone.
        services.userName = [weakAuth] {
            auto a = weakAuth.lock();
            return a ? a->user() : std::string();
        };
        services.syncLog = syncLog;
        // With the manager gone or no status read yet, the answer is no, so logs go up only after
        // the server has asked for them with a count above zero.
        services.serverAsksForLogs = [weakStatus] {
            auto manager = weakStatus.lock();
            auto status = manager ? manager->latestServerStatus() : std::nullopt;
            return status && status->uploadLogs > 0;
        };
        services.resetNewContentServerStatus = clearNewContent(weakStatus, {&CRServerStatus::newContentEForms});
        return services;
    };
    CRSynchronizeModuleRegistry::registerFactory(CRSynchronizeEReports::kClassName,
                                                 [eForms]() -> std::shared_ptr<CRSynchronizeModule> {
                                                     return madeOrLogged(CRSynchronizeEReports::create(eForms()));
                                                 });
    CRSynchronizerRegistry::registerFactory(
        CREFormsSynchronizer::kClassName,
        [eForms]() -> std::shared_ptr<CRSynchronizer> { return madeOrLogged(CREFormsSynchronizer::create(eForms())); });
    CRSynchronizeModuleRegistry::registerFactory(CRNewsSynchronizer::kClassName,
                                                 [makeNews]() -> std::shared_ptr<CRSynchronizeModule> { return makeNews(); });
    CRSynchronizerRegistry::registerFactory(CRNewsSynchronizer::kClassName,
                                            [makeNews]() -> std::shared_ptr<CRSynchronizer> { return makeNews(); });
    // The server's status messages, which the second-generation status checks fetch at each check.
    CRSynchronizerRegistry::registerFactory(
        CRStatusMessagesSynchronizer::kClassName, [preferences, transfer, persistency]() -> std::shared_ptr<CRSynchronizer> {
            CRStatusMessagesSynchronizer::Services services;
            services.preferences = preferences;
            services.coordinator = persistency->persistentStoreCoordinator();
            services.transfer = transfer;
            return madeOrLogged(CRStatusMessagesSynchronizer::create(std::move(services)));
        });
    CRSynchronizeModuleRegistry::registerFactory(
        CRConfirmationsSynchronizer::kClassName, [preferences, transfer, persistency]() -> std::shared_ptr<CRSynchronizeModule> {
            return madeOrLogged(
                CRConfirmationsSynchronizer::create(*preferences, *persistency, transfer));
        });
}

} // namespace

// Presents the alert on the topmost controller of the first visible window that has a root
// controller, and falls back to the shared helper when there is no such window or the presentation
// did not take. It touches the window tree, so it belongs on the main thread; the engine's alerts
// are sent there first.
void showAlertOverMainWindow(const std::string& title, const std::string& message) {
    auto alert = ui::AlertController::make(title, message, ui::AlertControllerStyle::Alert);
    alert->addAction(ui::AlertAction::make(base::localized("OK"), ui::AlertActionStyle::Cancel));
    for (const auto& window : ui::Application::shared().windows()) {
        if (window->isHidden() || !window->rootViewController()) continue;
        // A controller that already presents another cannot present the alert itself, so the chain
        // is followed to its end. If the root shows a sheet and the sheet shows a popover, the
        // alert goes on the popover.
        ui::ViewController* top = window->rootViewController().get();
        while (top->presentedViewController()) top = top->presentedViewController();
        top->presentViewController(alert, true);
        // The alert has a presenting controller only if the call above was accepted. If it was
        // not, the loop ends without trying further windows and the helper below takes over.
        if (alert->presentingViewController()) return;
        break;
    }
    CRUtilitiesUI::show(alert);
}

// Checks what it was given, registers the factories, fills the engine's services and creates the
// engine, then attaches what observes it. The order matters: the engine makes modules by name when
// it starts, so their factories have to be registered before it is created.
base::Result<std::shared_ptr<CRAppSynchronization>> makeAppSynchronization(
    CRCoreServices& core, const CRSignInScreenContext& signIn, CRAppSynchronizationModules modules,
    std::shared_ptr<CRSynchronizationManager> state) {
    // All the gaps are gathered before failing, so one error names them together. Without an SSID
    // source and a state, for example, it ends in "without: currentSSID state".
    std::string missing;
    if (!modules.includeInFullSync) missing += " includeInFullSync";
    if (!modules.synchronizerClassNameOfModule) missing += " synchronizerClassNameOfModule";
    if (!modules.switchModulesOnOrOffViaPermissions) missing += " switchModulesOnOrOffViaPermissions";
    if (!modules.currentSSID) missing += " currentSSID";
    if (!state) missing += " state";
    if (!missing.empty()) return makeError("The synchronisation was made without:" + missing);
    CRPreferences* preferences = &core.preferences();
    auto auth = core.authenticationController();
    // The callbacks below take this weak pointer, so the engine does not prolong the life of the
    // authentication.
    std::weak_ptr<CRAuthenticationController> weakAuth = auth;
    auto statusManager = core.serverStatusManager();
    auto tokenSource = core.tokenSource();
    auto transfer = core.transferServices();
    const std::string logsFolder = core.containerPaths().corvaneLogsFolderPath();
    // One log is shared by the documents and eForms factories and by the engine's start and end
    // callbacks. That is what lets a document carry the connection id of the run that fetched it.
    auto syncLog = makeSynchronizationLog(logsFolder, preferences, transfer.classicCredentials, weakAuth);
    auto briefingLog = CRLogger::make(logsFolder, [preferences] { return CRLogger::deviceInfoFrom(*preferences); });
    // The same monitor serves the documents' Wi-Fi rule, the briefings' network test and the
    // network line in the log, so they judge by one source.
    auto reachability = std::make_shared<CRInternetReachability>();
    registerSynchronizerClasses(core, syncLog, briefingLog, reachability);

    CRSynchronizationServices services;
    services.preferences = preferences;
    services.endpoint = transfer.endpoint;
    services.hasCredentials = [weakAuth] {
        auto a = weakAuth.lock();
        return a && a->hasCredentials();
    };
    // On the classic back end the run uploads read confirmations at its own
    // step; the second-generation upload takes part only on that back end.
    services.shouldIncludeSynchronizeModuleInFullSync = [include = modules.includeInFullSync, preferences](
                                                            const CRSynchronizeModule& module) {
        // On the classic back end this module is refused before the caller's own rule is asked,
        // which keeps confirmations from going up twice. On the second-generation back end the
        // caller's rule decides.
        if (module.className() == CRConfirmationsSynchronizer::kClassName && !preferences->isCorvane20()) return false;
        return include(module);
    };
    // A run starts with a check of the configured server, which becomes the
    // current one when it passes; a failed check leaves the current one.
    std::weak_ptr<CRCurrentServer> weakServer = core.currentServer();
    // Ends in the completion on every path, with no error only after the checked endpoint has been
    // set as the current server.
    services.configureConnection = [preferences, weakServer](CRSynchronizationServices::ErrorCompletion done) {
        auto current = weakServer.lock();
        if (!current) return done(makeError("The app's services are gone."));
        // The completion below captures this object, which keeps it alive until the check has
        // answered; nothing else holds it once this callback returns.
        auto connectivity = std::make_shared<CRBackendConnectivity>(*preferences);
        connectivity->configureConnectionWithCompletionHandler(
            *current, [connectivity, weakServer, done = base::firstCallOnly(std::move(done))](
                          std::optional<CRServerEndpoint> endpoint, std::optional<base::Error> error) {
                // Looked up again because the services may have gone while the check was running.
                auto server = weakServer.lock();
                // The check's own error is passed on when there is one. An answer with neither
                // error nor endpoint gets an error made here, so it cannot pass as a success.
                if (error || !endpoint) return done(error ? error : makeError("The server check answered no server."));
                if (!server) return done(makeError("The app's services are gone."));
                // Set before the completion, so the steps that follow already find the new server
                // in place.
                server->setEndpoint(*endpoint);
                done(std::nullopt);
            });
    };
    // The endpoint is asked for when the step runs and not when the services are filled, because
    // the connection step may have changed the server in between.
    services.registerDevice = [preferences, transfer, paths = core.containerPaths()](CRSynchronizationServices::ErrorCompletion done) {
        CRDeviceRegistration registration(*preferences, transfer.currentEndpoint(), paths);
        const auto& credentials = transfer.classicCredentials;
        registration.setClassicCredentials(credentials);
        registration.registerDeviceWithCompletionHandler(std::move(done));
    };
    services.authenticatedUserName = [weakAuth]() -> std::optional<std::string> {
        auto a = weakAuth.lock();
        if (!a) return std::nullopt;
        // An empty name is turned into no name, so the engine has a single case for nobody being
        // signed in.
        auto user = a->user();
        return user.empty() ? std::nullopt : std::optional<std::string>(user);
    };
    std::weak_ptr<CRServerStatusManager> weakStatus = statusManager;
    services.checkStatus = [weakStatus](CRSynchronizationServices::ErrorCompletion done) {
        auto status = weakStatus.lock();
        // Without a status manager the step reports no error, so the run is not failed for a check
        // that cannot be made.
        if (!status) return done(std::nullopt);
        status->checkStatusWithCompletionHandler([done = base::firstCallOnly(std::move(done))](
                                                     const CRServerStatusCheck& check) {
            done(check.succeeded() ? std::nullopt
                                   : std::optional<base::Error>(makeError("The server status could not be read.")));
        });
    };
    // The callback below uses the token source without a test of its own, so a missing one has to
    // stop the assembly here.
    if (!tokenSource) return makeError("The synchronisation was made without the access token source");
    services.acquireToken = [tokenSource](CRSynchronizationServices::TokenCompletion done) {
        tokenSource->acquireTokenWithCompletionHandler(base::firstCallOnly(std::move(done)));
    };
    // Asks for an access token, whereas hasCredentials above asks for credentials; the two can
    // differ.
    services.isSignedIn = [weakAuth] {
        auto a = weakAuth.lock();
        return a && a->hasAccessToken();
    };
    // Moved out, so this member is empty from here on. The class-name and SSID functions are
    // copied further down and stay usable.
    services.switchModulesOnOrOffViaPermissions = std::move(modules.switchModulesOnOrOffViaPermissions);
    // The confirmations upload of the classic run is not registered with the
    // engine, so it gets its credentials check here.
    auto confirmations = CRSynchronizeConfirmations::create(*preferences, core.persistency(), transfer,
                                                            [weakAuth] {
                                                                auto a = weakAuth.lock();
                                                                return a ? a->user() : std::string();
                                                            });
    // Copies the check set above, so hasCredentials must be filled before this line.
    confirmations->setCredentialsCheck(services.hasCredentials);
    services.confirmationsModule = confirmations;
    // A classic run opens its log at its second step and closes it before
    // the log upload; the catalogue request names the log's connection.
    services.startLogger = [syncLog, reachability] {
        syncLog->start();
        // Set after the start, so the network state belongs to the log just opened and reflects
        // the path at the start of the run.
        syncLog->setNetworkStatusString(reachability->stringForReachability());
        LOG_INFO("ConnectionID:%@", syncLog->connectionID().value_or(""));
    };
    services.endLogger = [syncLog] { syncLog->logEnd(); };
    services.updateMenuXMLSynchronously = [preferences, transfer, syncLog, paths = core.containerPaths()] {
        // The connection id is read when the step runs, so the log has to be started first;
        // without an id an empty one is sent. The call blocks the engine's step until the menu is
        // updated, and its result is handed straight back.
        CRMenuXMLUpdate update(*preferences, transfer.currentEndpoint(), paths, syncLog->connectionID().value_or(""));
        update.setClassicCredentials(transfer.classicCredentials);
        return update.updateMenuXMLSynchronously();
    };
    // The engine reports from any thread; alerts are shown on the main queue.
    services.showAlert = [](const std::string& title, const std::string& message) {
        LOG_WARN("%@: %@", title, message);
        // The strings are captured by copy, since the references passed in may be gone by the time
        // the main queue runs the block.
        base::DispatchQueue::main().async([title, message] { showAlertOverMainWindow(title, message); });
    };
    services.displayLogin = [signIn] {
        // The engine does not wait for the outcome of this login, so the completion is empty. The
        // synchronisation screen below passes a real one.
        base::DispatchQueue::main().async([signIn] { CRLoginViewController::displayLogin(signIn, [](bool, bool) {}); });
    };
    services.isApplicationActive = [] {
        return ui::Application::shared().applicationState() == ui::ApplicationState::Active;
    };

    auto sync = std::make_shared<CRAppSynchronization>();
    sync->briefingLog = briefingLog;
    // The services and the state are moved into the engine, so neither may be read after this
    // line.
    auto engine = CRSynchronization::create(std::move(services), std::move(state));
    if (!engine) return engine.error();
    sync->engine = *engine;
    // Made only now because the registry needs the finished engine to forward to.
    sync->synchronizers = std::make_shared<EngineRegistry>(sync->engine);

    // A run that leaves the running state without an error clears the icon badge.
    std::weak_ptr<CRSynchronization> weakEngine = sync->engine;
    // Only a step out of the running state matters: running to finished goes on, while idle to
    // running returns early. The token is stored in the result so that the observation lasts as
    // long as the result does.
    sync->badgeObservation = sync->engine->observeSyncState([weakEngine](std::int64_t oldValue, std::int64_t newValue) {
        if (oldValue != CRSyncStateRunning || newValue == CRSyncStateRunning) return;
        base::DispatchQueue::main().async([weakEngine] {
            auto engine = weakEngine.lock();
            // The error is read on the main queue, after the change has been reported, and a run
            // with an error leaves the badge as it is. The engine is locked again because it may
            // have gone since.
            if (engine && !engine->error()) ui::Application::shared().setApplicationIconBadgeNumber(0);
        });
    });

    // The engine's state changes on the main thread, where the tracker lives.
    sync->crewRuns = CRCrewRunTracker::make(
        [weakEngine] {
            auto engine = weakEngine.lock();
            return engine ? engine->syncState() : std::int64_t(0);
        },
        [weakEngine](std::function<void(std::int64_t, std::int64_t)> observer) {
            auto engine = weakEngine.lock();
            return engine ? engine->observeSyncState(std::move(observer)) : base::ObserverToken();
        });
    std::weak_ptr<CRCrewRunTracker> weakCrewRuns = sync->crewRuns;
    // Can be called many times, each call building a new screen. It answers null when the engine
    // is gone or the screen cannot be created, so callers have to test what they get.
    sync->makeSynchronizeScreen = [weakEngine, preferences, weakAuth, signIn, weakCrewRuns,
                                   className = modules.synchronizerClassNameOfModule,
                                   currentSSID = modules.currentSSID,
                                   documents = core.containerPaths().applicationDocumentsFolderPath(),
                                   themes = core.themeManager()]() -> std::shared_ptr<ui::ViewController> {
        CRSynchronizeScreenServices screen;
        screen.documentsFolder = documents;
        screen.themeManager = themes;
        screen.runForCrew = [weakCrewRuns](const std::function<void()>& start) {
            // Without the tracker the run still starts, only without being tracked as a crew run.
            if (auto crewRuns = weakCrewRuns.lock()) crewRuns->runForCrew(start);
            else start();
        };
        screen.preferences = preferences;
        // The screen's services hold the engine by a shared pointer, so it stays alive while the
        // screen uses it. The function itself keeps only a weak one.
        screen.stepMachine = weakEngine.lock();
        if (!screen.stepMachine) return nullptr;
        screen.hasCredentials = [weakAuth] {
            auto a = weakAuth.lock();
            return a && a->hasCredentials();
        };
        screen.displayLogin = [signIn](std::function<void(bool, bool)> done) {
            CRLoginViewController::displayLogin(signIn, std::move(done));
        };
        screen.synchronizerClassNameOfModule = className;
        screen.currentSSID = currentSSID;
        return madeOrLogged(CRSynchronizeViewController::create(std::move(screen)));
    };
    return sync;
}

// Makes the tasks that start runs on their own and keeps them in the result. They reach the engine
// through three small functions and not directly, so a task that outlives it finds nothing to run.
void startAutomatedSynchronization(CRAppSynchronization& sync, CRCoreServices& core) {
    // Tasks already present mean this has run before; making them again would start every
    // automated run twice.
    if (!sync.automatedTasks.empty()) return;
    std::weak_ptr<CRSynchronization> weak = sync.engine;
    CRAutomatedSyncEngine engine;
    engine.canSynchronize = [weak] {
        auto e = weak.lock();
        return e && e->canSynchronize();
    };
    engine.synchronizeModulesByName = [weak](const std::vector<std::string>& names) {
        if (auto e = weak.lock()) e->synchronizeSynchronizeModulesByName(names);
    };
    // Null means the engine is gone or gave back no module of that name.
    engine.synchronizeModuleByName = [weak](const std::string& name) -> std::shared_ptr<CRSynchronizeModule> {
        auto e = weak.lock();
        return e ? e->synchronizeModuleByName(name) : nullptr;
    };
    CRPreferences& preferences = core.preferences();
    auto persistency = core.persistencyShared();
    // A task that cannot be made is named in the log and left out; the others run.
    auto add = [&sync](auto made) {
        if (made)
            sync.automatedTasks.push_back(*made);
        else
            LOG_ERROR("%@", made.error().localizedDescription());
    };
    add(CREnvironmentVarsAutomatedSync::initWithSynchronizerName(preferences, core.containerPaths(), engine, core.tokenSource(),
                                                                 core.transferServices(), core.serverStatusManager()));
    // The interval is read once, here. With zero or less the task is not made, and since a
    // repeated call returns at the top, a later change of the setting does not add it.
    if (preferences.timeIntervalForMenuXMLDownloadAutomatedSync() > 0)
        add(CRDownloadMenuXMLAutomatedSync::initWithSynchronizerName(preferences, engine, "CRSynchronizeDocuments"));
    // Finalised briefings go up at once when the operator asks for it; the
    // task runs the briefings module by its class name.
    add(CRBriefingAutomatedSync::initWithSynchronizerName(preferences, engine, [persistency] {
        auto main = persistency->managedObjectContext();
        // Without a context the count is 0, which reads as nothing to send.
        if (!main) return std::size_t(0);
        std::size_t count = 0;
        // The block writes to a local by reference, which works because performAndWait returns
        // only after the block has run. A failed query also counts as 0, so an error does not
        // start an upload.
        main->performAndWait([&] { count = coredata::BriefingQueries::countBriefingsFinalized(*main).valueOr(0); });
        return count;
    }));
    // Sent eForms go up at once when the operator asks for it: the task runs
    // the eForms module by its class name while the outbox holds a form.
    add(CREFormsAutomatedSync::initWithSynchronizerName(preferences, engine, [persistency] {
        auto main = persistency->managedObjectContext();
        if (!main) return std::size_t(0);
        std::size_t count = 0;
        // Same pattern as the briefings above: a failed query or a missing context reads as an
        // empty outbox.
        main->performAndWait([&] { count = coredata::EReportQueries::countEReportsPending(*main).valueOr(0); });
        return count;
    }));
    add(CRConfirmationsAutomatedSync::initWithSynchronizerName(
        preferences, *persistency, engine, [](CRSynchronizeModule& module, std::int64_t mode) {
            // The task hands over a module by its base type. Only the documents module has this
            // mode, so any other answers false and is left unchanged.
            auto* documents = dynamic_cast<CRSynchronizeDocuments*>(&module);
            if (!documents) return false;
            documents->setDocSyncMode(mode);
            return true;
        }));
}

// Starts a run, turns the main loop until the run ends or the time is up, then prints one line for
// the run and one for the briefings. It must be called on the main thread, as it waits on the main
// loop.
bool runSynchronizationAndReport(CRAppSynchronization& sync, CRPersistency& persistency, double seconds,
                                 bool statusJustRead) {
    auto engine = sync.engine;
    std::atomic<bool> ended = false;
    // Subscribed before the run starts, so an early change of state is not missed. States from
    // cancelled upwards count as ended; lower ones mean the run is still under way.
    auto token = engine->observeSyncState([&ended](std::int64_t, std::int64_t newValue) {
        if (newValue >= CRSyncStateCancelled) ended = true;
    });
    if (statusJustRead)
        engine->synchronizeWithStatusJustRead();
    else
        engine->synchronize();
    // A run refused before it starts never leaves its state.
    if (engine->syncState() >= CRSyncStateCancelled) ended = true;
    base::RunLoop::main().runUntil([&] { return ended.load(); }, base::Duration(seconds));
    // The observer writes to a local of this function, so the subscription has to end before the
    // function returns, above all when the time ran out and the engine is still running.
    token.reset();
    const auto state = engine->syncState();
    std::string detail;
    // Modules are joined with commas and the engine's error follows a semicolon. Two modules News
    // and Docs in state 4 with an error "lost" give "News 4, Docs 4; lost".
    for (const auto& module : engine->activeSynchronizeModules())
        detail += (detail.empty() ? "" : ", ") + module->className() + " " + std::to_string(module->syncState());
    if (auto error = engine->error()) detail += (detail.empty() ? "" : "; ") + error->localizedDescription();
    // Any state besides the three named ones is reported as not ended, which is what a run that
    // outlasted the given time shows.
    const char* outcome = state == CRSyncStateFinished    ? "finished"
                          : state == CRSyncStateFailed    ? "failed"
                          : state == CRSyncStateCancelled ? "cancelled"
                                                          : "did not end";
    // Laid out like the lines of reportStep, with the name padded to 28 columns, so readers of the
    // output can treat it alike. The outcome is always printed, the details only when there are
    // some.
    std::printf("%-28s %s%s%s\n", "synchronisation", state == CRSyncStateFinished ? "ok" : "FAILED",
                ("  " + std::string(outcome)).c_str(), detail.empty() ? "" : (" (" + detail + ")").c_str());
    // The briefings module's part of the run: its outcome and what is on the device now.
    if (auto briefings = engine->synchronizeModuleByName(CRSynchronizeBriefings::kClassName)) {
        // These stay 0 when the store has no main context, and the line is printed all the same.
        std::size_t described = 0, versions = 0, finalized = 0;
        if (auto main = persistency.managedObjectContext())
            main->performAndWait([&] {
                // A failed fetch counts as no briefings. This counts the descriptions, while the
                // next line counts the briefing objects, so one description may stand beside
                // several versions.
                auto all = main->fetchObjectsForEntityNameWithPredicate("BriefingDescription");
                described = all ? all->size() : 0;
                versions = coredata::BriefingQueries::allBriefingsInManagedObjectContext(*main).size();
                finalized = coredata::BriefingQueries::countBriefingsFinalized(*main).valueOr(0);
            });
        // Judges the briefings module alone. It can say FAILED here without changing the answer of
        // the function, which follows the engine's state.
        const bool ok = briefings->syncState() == CRSyncStateFinished;
        std::printf("%-28s %s  %zu briefings (%zu versions) on the device, %zu finalised%s\n", "briefings",
                    ok ? "ok" : "FAILED", described, versions, finalized,
                    ok ? "" : (" (state " + std::to_string(briefings->syncState()) + ")").c_str());
    }
    std::fflush(stdout);
    // A cancelled run and one that ran out of time both answer false, the same as a failed one.
    return state == CRSyncStateFinished;
}

} // namespace corvane
