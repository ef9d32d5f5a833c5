/*
 * Runs the app's life between launch and background: a start-up made of named steps, then
 * reactions to application, sign-in, peer and synchronisation events. `create` refuses incomplete
 * collaborators, and `configureCore` must follow it, because the observers need a weak pointer to
 * the finished object. Events reach the core through weak handles and end in the start and stop
 * methods for the core tasks and the server-change checks, which also give way while a
 * synchronisation runs. On the way to the background the core may ask for extra running time, and
 * it schedules a refresh task that looks for new server content and can post a local notification.
 */
#include "app/core/CRCorvaneAppCore.h"

#include <algorithm>
#include <any>

#include "app/theme/CRThemeManager.h"
#include "base/DispatchQueue.h"
#include "base/Format.h"
#include "base/Localization.h"
#include "base/NotificationCenter.h"
#include "base/Timer.h"
#include "base/UUID.h"
#include "base/WeakHandle.h"
#include "core/services/CRConnectionNotifications.h"
#include "core/services/CRDateFormatter.h"
#include "core/services/CREnvironmentVars.h"
#include "core/services/CRPersistency.h"
#include "core/services/CRPreferences.h"
#include "core/services/CRUtilities.h"
#include "log/Log.h"
#include "net/NearbyPeers.h"
#include "server/CRServerStatus.h"
#include "server/CRServerStatusManager.h"
#include "server/CRServerStatusManager20.h"
#include "server/CRSessionNotifications.h"
#include "server/CRSynchronizationManager.h"
#include "signin/services/CRAuthenticationController.h"
#include "store/ManagedObjectContext.h"
#include "ui/Application.h"

namespace corvane {

namespace {

// Compared with the state in a peer change; the handler ignores every other value.
constexpr std::int64_t kPeerConnected = 2;

} // namespace

// ---- creation

base::Result<void> CRCorvaneAppCore::verify(const Collaborators& c) {
    // Gathers every missing collaborator into one message, so a caller sees all the gaps at once.
    // With only the peers and alerts unset, the text ends in "the peer services (CRPeerServices),
    // the alert presenter (CRAlertPresenter)".
    std::string missing;
    auto check = [&missing](bool set, const char* name) {
        if (set) return;
        if (!missing.empty()) missing += ", ";
        missing += name;
    };
    check(c.services != nullptr, "the core services (CRCoreServices)");
    check(c.synchronizationManager != nullptr, "the synchronisation state (CRSynchronizationManager)");
    check(c.modules != nullptr, "the module services (CRModuleServices)");
    check(c.synchronization != nullptr, "the synchronisation control (CRSynchronizationControl)");
    check(c.indexing != nullptr, "the indexing control (CRIndexingControl)");
    check(c.peers != nullptr, "the peer services (CRPeerServices)");
    check(c.crashReporter != nullptr, "the crash reporter (CRCrashReporter)");
    check(c.alerts != nullptr, "the alert presenter (CRAlertPresenter)");
    if (missing.empty()) return {};
    return base::Error("CRCorvaneAppCore", 1, "The app core was made without " + missing);
}

base::Result<std::shared_ptr<CRCorvaneAppCore>> CRCorvaneAppCore::create(CRPreferences& preferences,
                                                                         Collaborators collaborators, Options options) {
    // Has to come before the constructor, which dereferences the services without testing them.
    if (auto complete = verify(collaborators); !complete) return complete.error();
    return std::shared_ptr<CRCorvaneAppCore>(
        new CRCorvaneAppCore(preferences, std::move(collaborators), std::move(options)));
}

// Members are initialised in the order the class declares them, whatever the order here.
// m_persistency must therefore stay declared before m_services: its initialiser reads
// collaborators.services, which the initialiser of m_services moves from. No observer is
// registered here, because weak_from_this gives an empty pointer until `create` has put the object
// into its shared pointer.
CRCorvaneAppCore::CRCorvaneAppCore(CRPreferences& preferences, Collaborators collaborators, Options options)
    : m_preferences(preferences), m_modules(std::move(collaborators.modules)),
      m_synchronization(std::move(collaborators.synchronization)), m_indexing(std::move(collaborators.indexing)),
      m_peers(std::move(collaborators.peers)), m_crashReporter(std::move(collaborators.crashReporter)),
      m_alerts(std::move(collaborators.alerts)), m_profileExpirationDate(std::move(options.profileExpirationDate)),
      m_scheduler(options.scheduler ? std::move(options.scheduler) : CRBackgroundTaskScheduler::create()),
      m_notifications(options.notifications ? std::move(options.notifications) : CRLocalNotificationCenter::create()),
      m_location(options.location ? std::move(options.location) : std::make_shared<CRLocationProvider>()),
      m_synchronizationManager(std::move(collaborators.synchronizationManager)),
      // The services are required (create verifies them).
      m_persistency(options.persistency ? std::move(options.persistency) : collaborators.services->persistencyShared()),
      m_openStore(std::move(options.openStore)), m_saveStore(std::move(options.saveStore)),
      m_createFolders(std::move(options.createFolders)), m_services(std::move(collaborators.services)) {
    if (!m_openStore) {
        // Capturing `this` is enough, as the function is a member and is called by the core
        // itself. Without a context it returns false and leaves m_saveStore as it was.
        m_openStore = [this] {
            auto context = m_persistency->managedObjectContext();
            if (!context) return false;
            // Only a store that was opened is saved on the way to the background.
            m_saveStore = [weak = std::weak_ptr(context)] {
                // The context is held weakly, so the save function does not keep it alive, and a
                // context without changes is not written. The result is dropped on purpose.
                if (auto main = weak.lock(); main && main->hasChanges()) (void)main->save();
            };
            return true;
        };
    }
    // The lambda holds its own copy of the paths and runs later, in the "folders" step.
    if (!m_createFolders) m_createFolders = [paths = m_services->containerPaths()] { paths.createCorvaneFolders(); };
    // Shares m_scheduler with the core: the core begins a background task on it and hands the
    // identifier to the power manager, which ends the task.
    m_powerManager = std::make_unique<CRPowerManagerDefault>(preferences, std::move(options.battery), m_scheduler);
}

void CRCorvaneAppCore::configureAppIcon() {
    if (auto& themes = m_services->themeManager()) themes->configureAppIcon();
}

CRCorvaneAppCore::~CRCorvaneAppCore() {
    m_sequence.check();
    // The services are still alive here, since members are destroyed after this body has run.
    stopCheckingServerChanges();
}

CRSynchronizationManager& CRCorvaneAppCore::synchronizationManager() const { return *m_synchronizationManager; }

bool CRCorvaneAppCore::canSynchronize() const { return m_synchronization->canSynchronize(); }

// ---- start-up

void CRCorvaneAppCore::step(const char* name, const std::function<void()>& work) {
    // The name is recorded once the work has returned, so m_completedSteps lists the finished
    // steps in the order they ran. A step whose condition was not met does not appear.
    work();
    m_completedSteps.emplace_back(name);
}

void CRCorvaneAppCore::configureCore() {
    m_sequence.check();
    // The flag is set before the first step, so a second call does nothing, even one made from
    // inside a step.
    if (m_configured) return;
    m_configured = true;
    auto& p = m_preferences;
    step("start", [] { LOG_INFO("==== Starting CorvaneApp ===="); });
    // The screen stays on until the core runs.
    step("keepAwake", [this] { m_powerManager->setIdleTimerEnabled(false); });
    step("managedConfiguration", [&p] {
        auto mdm = p.mdmDictionary();
        if (!mdm) {
            LOG_INFO("No MDM values found");
            return;
        }
        // The keys only: the values may hold passwords, and the log goes into bug reports.
        std::string keys;
        // Keys "a" and "b" give "a, b", logged as "{a, b}".
        for (const auto& [key, value] : *mdm) keys += (keys.empty() ? "" : ", ") + key;
        LOG_INFO("MDM Values: %@", "{" + keys + "}");
    });
    LOG_INFO("Configuring core..");
    step("credentials", [this] { m_services->authenticationController()->configureCredentialsItems(); });
    step("signedInUser", [&p] { LOG_INFO("Signed in user: %@", p.signedInUser().value_or("")); });
    step("folders", [this] {
        LOG_INFO("Creating Corvane folders");
        m_createFolders();
    });
    step("store", [this] {
        LOG_INFO("Initializing database");
        // A store that cannot be opened does not stop the start-up: the failure is logged, and the
        // modules and the later steps still run.
        if (!m_openStore()) LOG_ERROR("CRCorvaneAppCore: the object store could not be opened");
    });
    step("modules", [this] {
        LOG_INFO("Loading modules");
        m_modules->reloadModules();
    });
    // Comes after the modules are loaded, as it switches them on or off, and needs a signed-in
    // user on the 2.0 server generation.
    if (p.isCorvane20() && p.signedInUser())
        step("permissions", [this] { m_modules->switchModulesOnOrOffViaPermissions(); });
    if (p.checkServerStatusEnabled())
        step("lastServerStatus", [this, &p] {
            // Gives the classic manager the remembered status before the core tasks start its
            // periodic check.
            m_services->serverStatusManager()->setLatestServerStatus(CRServerStatus::lastServerStatus(p));
        });
    // Registered before the core tasks start, so a state change they set off finds its observer in
    // place.
    step("observers", [this] {
        LOG_INFO("Registering notifications");
        registerObservers();
    });
    step("coreTasks", [this] {
        LOG_INFO("Starting core tasks");
        startCoreTasks();
    });
    LOG_INFO("Core is configured and running!");
    // Replaces the keep-awake setting made in the second step with the power manager's normal
    // rule.
    step("idleTimer", [this] { m_powerManager->applySleepRule(); });
    step("appIcon", [this] {
        base::WeakHandle<CRCorvaneAppCore> handle(weak_from_this());
        // The member keeps the timer; the end of a synchronisation run stores a new one in the
        // same place.
        m_appIconTimer = base::performAfter(base::Duration(kAppIconDelay), [handle] {
            handle.post([](CRCorvaneAppCore& self) { self.configureAppIcon(); });
        });
    });
}

// ---- observers

void CRCorvaneAppCore::observeDidBecomeActive() {
    // The three lifecycle observers work in turns: each handler drops its own observer, and
    // another event's handler puts it back. This one is dropped on becoming active and returns on
    // entering the background, so an app that turns inactive and active again without reaching the
    // background does not repeat the activation work.
    if (m_didBecomeActiveObserver) return;
    base::WeakHandle<CRCorvaneAppCore> handle(weak_from_this());
    m_didBecomeActiveObserver = base::NotificationCenter::defaultCenter().addObserver(
        ui::Application::kDidBecomeActiveNotification, nullptr, nullptr, [handle] {
            handle.post([](CRCorvaneAppCore& self) { self.appDidBecomeActive(); });
        });
}

void CRCorvaneAppCore::observeWillEnterForeground() {
    // Put back by `appDidEnterBackground`, so each stay in the background leads to one restart of
    // the core tasks.
    if (m_willEnterForegroundObserver) return;
    base::WeakHandle<CRCorvaneAppCore> handle(weak_from_this());
    m_willEnterForegroundObserver = base::NotificationCenter::defaultCenter().addObserver(
        ui::Application::kWillEnterForegroundNotification, nullptr, nullptr, [handle] {
            handle.post([](CRCorvaneAppCore& self) { self.appWillEnterForeground(); });
        });
}

void CRCorvaneAppCore::observeDidEnterBackground() {
    // Put back by `appDidBecomeActive`. On the first activation the start-up's registration is
    // still there, and this test keeps it from being doubled.
    if (m_didEnterBackgroundObserver) return;
    base::WeakHandle<CRCorvaneAppCore> handle(weak_from_this());
    m_didEnterBackgroundObserver = base::NotificationCenter::defaultCenter().addObserver(
        ui::Application::kDidEnterBackgroundNotification, nullptr, nullptr, [handle] {
            handle.post([](CRCorvaneAppCore& self) { self.appDidEnterBackground(); });
        });
}

void CRCorvaneAppCore::registerObservers() {
    auto& center = base::NotificationCenter::defaultCenter();
    // The handlers hold the core through a weak handle, so being registered does not keep it
    // alive. Unlike the lifecycle observers, the ones registered directly below stay for good, and
    // the tests on their members make a second call harmless.
    base::WeakHandle<CRCorvaneAppCore> handle(weak_from_this());
    observeDidBecomeActive();
    observeWillEnterForeground();
    observeDidEnterBackground();
    if (!m_peerStateObserver)
        m_peerStateObserver = center.addObserver(
            kPeerDidChangeStateNotification, nullptr, nullptr, [handle](const CRPeerStateChange& change) {
                // The change is copied into the block, because the reference may not outlive the
                // callback.
                handle.post([change](CRCorvaneAppCore& self) { self.receivePeerChangeState(change); });
            });
    // The state may change on any thread; the core answers on the main one.
    if (!m_syncStateObserver)
        m_syncStateObserver = synchronizationManager().observeSyncState([handle](std::int64_t oldState,
                                                                                 std::int64_t newState) {
            handle.post([oldState, newState](CRCorvaneAppCore& self) { self.syncStateDidChange(oldState, newState); });
        });
    if (!m_loginObserver)
        m_loginObserver =
            center.addObserver(kUserDidLoginNotification, nullptr, nullptr, [handle] {
                handle.postLater([](CRCorvaneAppCore& self) { self.userDidLogin(); });
            });
    if (!m_willLogoutObserver)
        m_willLogoutObserver =
            center.addObserver(kUserWillLogoutNotification, nullptr, nullptr, [handle] {
                handle.post([](CRCorvaneAppCore& self) { self.userWillLogout(); });
            });
    if (!m_logoutObserver)
        m_logoutObserver =
            center.addObserver(kUserDidLogoutNotification, nullptr, nullptr, [handle] {
                handle.postLater([](CRCorvaneAppCore& self) { self.userDidLogout(); });
            });
}

// ---- core tasks

void CRCorvaneAppCore::startCoreTasks() {
    // Runs at start-up and again on every return to the foreground, so each part has to bear being
    // started more than once.
    m_sequence.check();
    auto& p = m_preferences;
    LOG_INFO("startCoreTasks, checkStatusIntervalMinutes: %@", std::to_string(p.checkStatusIntervalMinutes()));
    if (auto status = CRServerStatus::lastServerStatus(p))
        LOG_INFO("startCoreTasks, lastServerStatus: %@", status->description());
    startCheckingServerChanges();
    if (p.isPrioritySyncEnabled()) {
        // Read once, before the permission is asked for, so the log line below shows the state
        // from before the user's answer. Restricted or denied skips the updates; an undecided user
        // is asked and the updates are started without waiting for the reply.
        auto status = m_location->authorizationStatus();
        if (status == CRLocationProvider::Restricted || status == CRLocationProvider::Denied) {
            LOG_INFO("Location service is not available, authorizationStatus: %@", std::to_string(status));
        } else {
            if (status == CRLocationProvider::NotDetermined) m_location->requestWhenInUseAuthorization();
            m_location->startUpdatingLocation();
        }
        // An SSID that cannot be read is logged as empty text.
        std::string ssid = m_peers->currentSSID().value_or("");
        LOG_INFO("current SSID: %@; authorizationStatus: %@", ssid, std::to_string(status));
    }
    if (p.isFTSEnabled()) {
        // With the search setting on, indexing that may not start is left as it is; it is stopped
        // here just when the setting is off. A crash in the last run holds it back, so that
        // indexing cannot crash the app at each launch.
        if (canSynchronize() && !m_crashReporter->crashedInLastRun()) m_indexing->startIndexing();
    } else {
        m_indexing->stopIndexing();
    }
    // This peer store takes the place of the other two transports: the return keeps multipeer and
    // the device connection from starting beside it.
    if (p.dittoEnabled()) {
        m_peers->startPeerSyncStore();
        return;
    }
    if (p.multiPeerModeEnabled()) m_peers->startMultiPeer();
    if (p.tcpModeEnabled()) {
        // Registered once, not on every return to the foreground: the
        // connection follows its own setting from then on.
        if (!m_deviceConnectionObserved) {
            m_deviceConnectionObserved = true;
            m_peers->observeDeviceConnectionSetting();
        }
        if (p.tcpModeEnabled()) m_peers->startDeviceConnection();
    }
}

// Counterpart of `startCoreTasks` for the background. Indexing is left running here, and
// `appDidEnterBackground` then asks for extra time if it is under way.
void CRCorvaneAppCore::stopCoreTasks() {
    m_sequence.check();
    m_peers->closeDeviceConnection();
    m_peers->stopMultiPeerAdvertising();
    stopCheckingServerChanges();
    // A failed save is dropped: the changes stay in the context for the next one.
    if (m_saveStore) m_saveStore();
    if (m_preferences.dittoEnabled()) m_peers->stopPeerSyncSynchronisation();
}

void CRCorvaneAppCore::appDidBecomeActive() {
    m_sequence.check();
    // Dropped until the app next enters the background; see `observeDidBecomeActive`.
    m_didBecomeActiveObserver.reset();
    observeDidEnterBackground();
    if (m_preferences.isPasscodeEnabled()) m_services->authenticationController()->authenticateWithBioMetrics();
    if (m_preferences.checkServerStatusEnabled()) m_synchronization->synchronizeEnvironmentIfNeeded();
    showAppUpdateAlertIfNeeded();
}

void CRCorvaneAppCore::appWillEnterForeground() {
    m_sequence.check();
    // Dropped so that the tasks are not started twice for one return; entering the background
    // registers it again.
    m_willEnterForegroundObserver.reset();
    startCoreTasks();
    // Gives back the running time that `appDidEnterBackground` may have asked for, which is not
    // needed in the foreground.
    m_powerManager->endBackgroundTask();
    checkProfileExpiration();
}

void CRCorvaneAppCore::appDidEnterBackground() {
    m_sequence.check();
    m_didEnterBackgroundObserver.reset();
    // Both observers for the way back are in place before the tasks are stopped.
    observeWillEnterForeground();
    observeDidBecomeActive();
    stopCoreTasks();
    bool running = synchronizationManager().syncState() == CRSynchronizationManager::Running;
    // The index state is asked for only when no synchronisation runs, as one reason is enough. If
    // neither is under way, no extra time is requested.
    bool indexing = !running && m_indexing->indexState() == CRIndexingControl::kIndexing;
    if (running || indexing) {
        std::weak_ptr<CRCorvaneAppCore> weak = weak_from_this();
        auto identifier = m_scheduler->beginBackgroundTaskWithNameExpirationHandler(kFinishNetworkTasks, [weak] {
            // Called directly and not posted through a handle, so the end of the task is asked for
            // before the expiration handler returns.
            if (auto self = weak.lock()) self->m_powerManager->endBackgroundTask();
        });
        // The power manager needs the identifier to end the task, which happens on expiry, at the
        // end of a synchronisation run or on the return to the foreground.
        m_powerManager->setBackgroundTaskIdentifier(identifier);
    }
    scheduleCheckServerChangesBackgroundTask();
}

void CRCorvaneAppCore::userDidLogin() {
    m_sequence.check();
    if (m_preferences.multiPeerModeEnabled()) m_peers->restartMultiPeer();
    // The start-up skips the checks while nobody is signed in, so the sign-in has to start them.
    startCheckingServerChanges();
}

void CRCorvaneAppCore::userWillLogout() {
    m_sequence.check();
    // Done on the "will" notification, while the other sign-out work waits for the "did" one.
    CREnvironmentVars(m_preferences, m_services->containerPaths()).resetEnvironmentVars();
}

void CRCorvaneAppCore::userDidLogout() {
    m_sequence.check();
    if (m_preferences.multiPeerModeEnabled()) m_peers->restartMultiPeer();
    stopCheckingServerChanges();
}

void CRCorvaneAppCore::receivePeerChangeState(const CRPeerStateChange& change) {
    m_sequence.check();
    // A lost connection also lands here and leaves the stored key alone, so the last connected
    // peer stays known for reconnecting.
    if (change.state != kPeerConnected) return;
    // The key the multipeer transport compares when it reconnects.
    m_preferences.setLastConnectedPeerID(net::nearby::peerKeyForDisplayName(change.peerID));
}

void CRCorvaneAppCore::syncStateDidChange(std::int64_t oldState, std::int64_t newState) {
    m_sequence.check();
    const auto running = CRSynchronizationManager::Running;
    // Just the edges of a run matter: a change between two states that are both not running
    // matches neither branch and does nothing.
    if (oldState == running && newState != running) {
        // A run that ends in the background gives back its extra time at once.
        m_powerManager->endBackgroundTask();
        // Undoes the idle timer setting made when the run started.
        m_powerManager->applySleepRule();
        // Takes up the indexing that the start of the run stopped.
        if (m_preferences.isFTSEnabled()) m_indexing->startIndexing();
        if (m_preferences.checkServerStatusEnabled()) {
            auto interval = m_preferences.checkStatusIntervalMinutes();
            if (m_preferences.isCorvane20()) {
                // This generation schedules its timer whatever the interval says; the classic one
                // needs at least one minute.
                m_services->serverStatusManager20()->scheduleTimer();
            } else if (interval >= 1) {
                LOG_INFO("sync finished, continue periodic server status check");
                if (auto status = CRServerStatus::lastServerStatus(m_preferences)) {
                    // The remembered status is stamped with the end of the run and saved before
                    // the periodic check goes on, so whatever reads it from then on finds the new
                    // time.
                    status->timeStamp = base::Date::now();
                    CRServerStatus::setLastServerStatus(m_preferences, status);
                }
                m_services->serverStatusManager()->checkStatusPeriodically();
            }
            LOG_INFO("checkStatusIntervalMinutes: %@", std::to_string(interval));
        }
        showAppUpdateAlertIfNeeded();
        base::WeakHandle<CRCorvaneAppCore> handle(weak_from_this());
        m_appIconTimer = base::performAfter(base::Duration(kAppIconDelay), [handle] {
            handle.post([](CRCorvaneAppCore& self) { self.configureAppIcon(); });
        });
    } else if (oldState != running && newState == running) {
        // The device stays awake while a run is under way.
        m_powerManager->setIdleTimerEnabled(false);
        // Indexing and server checks both pause for the length of the run; the branch above starts
        // them again as the settings allow.
        m_indexing->stopIndexing();
        stopCheckingServerChanges();
    }
}

// ---- checks offered to the screens

std::optional<std::string> CRCorvaneAppCore::checkModuleDataBeforeSignOut() const {
    auto text = m_modules->checkModuleDataBeforeSignOut();
    // Empty text becomes no value, so a caller has a single case for "nothing to warn about".
    if (!text || text->empty()) return std::nullopt;
    return text;
}

bool CRCorvaneAppCore::isAppUpdateAvailable() const { return isAppUpdateAvailable(m_preferences); }

bool CRCorvaneAppCore::isAppUpdateAvailable(const CRPreferences& preferences) {
    // No remembered status, no minimum version or no known app version all mean "no update", so
    // missing data never raises the alert.
    auto status = CRServerStatus::lastServerStatus(preferences);
    if (!status || !status->minAppVersion || status->minAppVersion->empty()) return false;
    auto current = preferences.currentAppVersion();
    if (!current || current->empty()) return false;
    // The server's minimum goes first and a result of exactly 1 counts as an update, so the order
    // of the arguments matters.
    return CRUtilities::compareVersionToVersion(*status->minAppVersion, *current) == 1;
}

void CRCorvaneAppCore::showAppUpdateAlertIfNeeded() {
    // Nothing records that the alert was shown: it comes again on later activations and after each
    // run for as long as the update is due.
    if (!isAppUpdateAvailable()) return;
    auto status = CRServerStatus::lastServerStatus(m_preferences);
    std::string version = status && status->minAppVersion ? *status->minAppVersion : std::string();
    m_alerts->showAlert(base::localized("CorvaneApp Update"),
                        base::format(base::localized("New update of the CorvaneApp is available: %@"), version));
}

void CRCorvaneAppCore::checkProfileExpiration() {
    // Without a function that supplies the date the text is empty and the check ends quietly.
    std::string text = m_profileExpirationDate ? m_profileExpirationDate() : std::string();
    if (text.empty()) return;
    // An unreadable date warns nobody: it tells nothing about the expiry.
    auto date = CRDateFormatter::synchronizer20DateFormatterCreateDateFromString(text);
    if (!date) return;
    // Five days or fewer warn, six do not.
    if (CRDateFormatter::daysBetweenDateAndDate(base::Date::now(), *date) > 5) return;
    m_alerts->showAlert(base::localized("CorvaneApp Warning"),
                        base::localized("Your application will expire in few days, please update!"));
}

// ---- server-change checks

void CRCorvaneAppCore::startCheckingServerChanges() {
    m_sequence.check();
    auto& p = m_preferences;
    // Both conditions are needed, which lets callers such as the return to the foreground call
    // this without testing them first.
    if (!p.checkServerStatusEnabled() || !p.signedInUser()) return;
    if (p.isCorvane20()) {
        m_services->serverStatusManager20()->scheduleTimer();
    } else if (p.checkStatusIntervalMinutes() >= 1) {
        m_services->serverStatusManager()->checkStatusPeriodically();
    }
    LOG_INFO("starting periodic server status check");
}

void CRCorvaneAppCore::stopCheckingServerChanges() {
    if (!m_preferences.checkServerStatusEnabled()) return;
    // Both managers are stopped whichever generation is in use, so the caller need not know which
    // one was started.
    m_services->serverStatusManager20()->stopChecking();
    m_services->serverStatusManager()->stopPeriodicCheck();
}

void CRCorvaneAppCore::registerCheckServerChangesBackgroundTask() {
    m_sequence.check();
    // The flag takes the result of the registration, so one that failed can be tried again by a
    // later call.
    if (m_backgroundTaskRegistered) return;
    base::WeakHandle<CRCorvaneAppCore> handle(weak_from_this());
    // The scheduler launches on a queue of its choosing; the checks run on the main one.
    m_backgroundTaskRegistered = m_scheduler->registerForTaskWithIdentifierUsingQueueLaunchHandler(
        kCheckServerChangesTask, [handle](std::shared_ptr<CRBackgroundRefreshTask> task) {
            handle.post([task](CRCorvaneAppCore& self) { self.handleCheckServerChangesTask(task); });
        });
}

void CRCorvaneAppCore::scheduleCheckServerChangesBackgroundTask() {
    m_sequence.check();
    CRBackgroundTaskScheduler::AppRefreshTaskRequest request;
    request.identifier = kCheckServerChangesTask;
    // This is the earliest time the task may start, not the time it will; the system picks the
    // moment.
    request.earliestBeginDate = base::Date::now().addingTimeInterval(kBackgroundRefreshDelay);
    // A refused request is logged and dropped. The next move to the background submits a new one.
    if (auto submitted = m_scheduler->submitTaskRequest(request); !submitted)
        LOG_INFO("Could not schedule app background refresh: %@", submitted.error().localizedDescription());
}

void CRCorvaneAppCore::completeBackgroundRun(const std::shared_ptr<CRBackgroundRefreshTask>& task) {
    // The run is reported as a success on each path that ends here, including those where the
    // server was not asked. Scheduling the next refresh afterwards keeps the chain going while the
    // app stays in the background.
    task->setTaskCompletedWithSuccess(true);
    scheduleCheckServerChangesBackgroundTask();
}

void CRCorvaneAppCore::handleCheckServerChangesTask(const std::shared_ptr<CRBackgroundRefreshTask>& task) {
    m_sequence.check();
    auto& p = m_preferences;
    // With the checks switched off or nobody signed in, the run ends at once but still schedules
    // its successor.
    if (!p.checkServerStatusEnabled() || !p.signedInUser()) return completeBackgroundRun(task);
    base::WeakHandle<CRCorvaneAppCore> handle(weak_from_this());
    m_notifications->getDeliveredNotificationsWithCompletionHandler(
        [handle, task](std::vector<CRDeliveredNotification> delivered) {
            // The list is reduced to one flag before the hop, so the block carries no copy of the
            // notifications.
            handle.post([task, any = !delivered.empty()](CRCorvaneAppCore& self) {
                // The user has not seen the last news yet: nothing to ask the server.
                if (any) return self.completeBackgroundRun(task);
                // Made once for both generations. It holds the task's shared pointer, which keeps
                // the task alive while the manager, given just a reference, still has the
                // callback.
                auto finish = [handle = base::WeakHandle<CRCorvaneAppCore>(self.weak_from_this()),
                               task](bool newContent) {
                    handle.post([task, newContent](CRCorvaneAppCore& core) {
                        // The notification is posted here for the classic generation alone; a 2.0
                        // run goes straight to its completion.
                        if (newContent && !core.m_preferences.isCorvane20())
                            core.scheduleServerHasChangesNotificationWithModulesWithServerChangesArray(
                                core.modulesWithServerChanges());
                        core.completeBackgroundRun(task);
                    });
                };
                if (self.m_preferences.isCorvane20()) {
                    self.m_services->serverStatusManager20()->handleBackgroundRefreshTask(*task, finish);
                } else {
                    self.m_services->serverStatusManager()->checkStatusWithBackgroundTaskWithCompletionHandler(*task,
                                                                                                               finish);
                }
            });
        });
}

std::vector<std::string> CRCorvaneAppCore::modulesWithServerChanges(const CRServerStatus& status) {
    // A classic status names its messages in its list; the counter is the
    // second generation's. Either way they are the crew's notifications.
    const auto statusMessages =
        std::max(status.newContentStatusMessages, static_cast<std::int64_t>(status.statusMessages.size()));
    // The order here is the order of the names in the notification. Each text is also the key for
    // its translation. For the messages the larger figure counts: a counter of 0 with three listed
    // messages gives 3.
    const std::pair<const char*, std::int64_t> table[] = {
        {"News", status.newContentNewsTicker},
        {"Documents", status.newContentLibrary},
        {"eForms", status.newContentEForms},
        {"AppStore", status.newContentAppStore},
        {"Web Links", status.newContentWebLinks},
        {"Briefing", status.newContentBriefing},
        {"Notices", status.newContentNotices},
        {"Crew memo", status.newContentCrewMemo},
        {"Notifications", statusMessages},
    };
    std::vector<std::string> names;
    // With 2 for News, 0 for Notices, 1 for Web Links and the rest 0, the result is News and Web
    // Links, in the table's order.
    for (const auto& [name, counter] : table)
        if (counter >= 1) names.push_back(base::localized(name));
    return names;
}

std::vector<std::string> CRCorvaneAppCore::modulesWithServerChanges() const {
    // Reads the classic manager's status, which fits the background run, where only the classic
    // branch asks for these names. No status gives an empty list.
    auto latest = m_services->serverStatusManager()->latestServerStatus();
    return latest ? modulesWithServerChanges(*latest) : std::vector<std::string>{};
}

// A list, even an empty one, produces the "Released content" text; no value at all produces the
// general request to open the app and synchronise.
void CRCorvaneAppCore::scheduleServerHasChangesNotificationWithModulesWithServerChangesArray(
    const std::optional<std::vector<std::string>>& modules) {
    m_sequence.check();
    CRLocalNotificationRequest request;
    request.title = base::localized("New content available.");
    if (modules) {
        std::string list;
        // Joined with a bare comma: News and Web Links give "News,Web Links".
        for (const auto& name : *modules) list += (list.empty() ? "" : ",") + name;
        request.body = base::format("%@: %@", base::localized("Released content"), list);
    } else {
        request.body = base::localized("Please open the CorvaneApp and start synchronization.");
    }
    request.categoryIdentifier = "alarm";
    request.defaultSound = true;
    // A new identifier each time: these notifications accumulate.
    request.identifier = base::UUID::random().uuidString();
    m_notifications->addNotificationRequest(request);
}

} // namespace corvane
