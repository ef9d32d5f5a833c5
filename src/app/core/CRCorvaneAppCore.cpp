#include "app/core/CRCorvaneAppCore.h"

#include <any>

#include "app/theme/CRThemeManager.h"
#include "base/DispatchQueue.h"
#include "base/Format.h"
#include "base/Localization.h"
#include "base/NotificationCenter.h"
#include "base/SharedInstance.h"
#include "base/Timer.h"
#include "base/UUID.h"
#include "base/WeakHandle.h"
#include "store/ManagedObjectContext.h"
#include "core/services/CRDateFormatter.h"
#include "core/services/CREnvironmentVars.h"
#include "core/services/CRPathUtilities.h"
#include "core/services/CRPersistency.h"
#include "core/services/CRPreferences.h"
#include "core/services/CRUtilities.h"
#include "log/Log.h"
#include "server/CRServerStatus.h"
#include "server/CRServerStatusManager.h"
#include "server/CRServerStatusManager20.h"
#include "server/CRSynchronizationManager.h"
#include "signin/services/CRAuthenticationController.h"
#include "ui/Application.h"

namespace corvane {

namespace {

base::SharedInstance<CRCorvaneAppCore>& sharedSlot() {
    static base::SharedInstance<CRCorvaneAppCore> slot("CRCorvaneAppCore");
    return slot;
}

constexpr std::int64_t kIndexing = 1;
constexpr std::int64_t kPeerConnected = 2;

// A stable key for a peer: the same display name gives the same key in every
// run (FNV-1a), so the last connected peer is found again after a restart.
std::string stablePeerKey(const std::string& displayName) {
    std::uint64_t hash = 1469598103934665603ull;
    for (unsigned char c : displayName) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return std::to_string(hash);
}

template <class T>
std::optional<T> userInfoValue(const base::Notification& notification, const char* key) {
    auto it = notification.userInfo.find(key);
    if (it == notification.userInfo.end()) return std::nullopt;
    if (const T* value = std::any_cast<T>(&it->second)) return *value;
    return std::nullopt;
}

void call(const std::function<void()>& hook) {
    if (hook) hook();
}

} // namespace

// ---- creation and the shared core

std::shared_ptr<CRCorvaneAppCore> CRCorvaneAppCore::create(CRPreferences& preferences, Options options) {
    return std::shared_ptr<CRCorvaneAppCore>(new CRCorvaneAppCore(preferences, std::move(options)));
}

CRCorvaneAppCore::CRCorvaneAppCore(CRPreferences& preferences, Options options)
    : m_preferences(preferences),
      m_hooks(std::move(options.hooks)),
      m_scheduler(options.scheduler ? std::move(options.scheduler) : CRBackgroundTaskScheduler::create()),
      m_notifications(options.notifications ? std::move(options.notifications) : CRLocalNotificationCenter::create()),
      m_location(options.location ? std::move(options.location) : std::make_shared<CRLocationProvider>()),
      m_synchronizationManager(options.synchronizationManager ? std::move(options.synchronizationManager)
                                                              : std::make_shared<CRSynchronizationManager>()),
      m_persistency(options.persistency ? std::move(options.persistency)
                                        : std::make_shared<CRPersistency>(preferences.appGroupName())),
      m_openStore(std::move(options.openStore)),
      m_saveStore(std::move(options.saveStore)),
      m_createFolders(std::move(options.createFolders)) {
    if (!m_openStore) {
        m_openStore = [this] {
            auto context = m_persistency->managedObjectContext();
            if (!context) return false;
            // Only a store that was opened is saved on the way to the background.
            m_saveStore = [weak = std::weak_ptr(context)] {
                if (auto main = weak.lock(); main && main->hasChanges()) (void)main->save();
            };
            return true;
        };
    }
    if (!m_createFolders) m_createFolders = [] { CRPathUtilities::createCorvaneFolders(); };
    if (!options.services.synchronizationManager) options.services.synchronizationManager = m_synchronizationManager;
    m_services = std::make_unique<CRCoreServices>(preferences, std::move(options.services));
    m_powerManager = std::make_unique<CRPowerManagerDefault>(preferences, std::move(options.battery), m_scheduler);
    if (!m_hooks.configureAppIcon) {
        auto themes = std::weak_ptr<CRThemeManager>(m_services->themeManager());
        m_hooks.configureAppIcon = [themes] {
            if (auto manager = themes.lock()) manager->configureAppIcon();
        };
    }
}

CRCorvaneAppCore::~CRCorvaneAppCore() {
    m_sequence.check();
    stopCheckingServerChanges();
    if (hasShared() && &shared() == this) setShared(nullptr);
}

CRCorvaneAppCore& CRCorvaneAppCore::shared() { return sharedSlot().get(); }
void CRCorvaneAppCore::setShared(std::shared_ptr<CRCorvaneAppCore> core) { sharedSlot().set(std::move(core)); }
bool CRCorvaneAppCore::hasShared() { return sharedSlot().isSet(); }

void CRCorvaneAppCore::installSharedInstances() {
    m_sequence.check();
    m_services->installSharedInstances();
    CRPersistency::setSharedPersistency(m_persistency);
    setShared(shared_from_this());
}

CRSynchronizationManager& CRCorvaneAppCore::synchronizationManager() const {
    return *m_synchronizationManager;
}

bool CRCorvaneAppCore::canSynchronize() const {
    if (m_hooks.canSynchronize) return m_hooks.canSynchronize();
    auto state = synchronizationManager().syncState();
    return state != CRSynchronizationManager::Waiting && state != CRSynchronizationManager::Running;
}

// ---- start-up

void CRCorvaneAppCore::step(const char* name, const std::function<void()>& work) {
    work();
    m_completedSteps.emplace_back(name);
}

void CRCorvaneAppCore::configureCore() {
    m_sequence.check();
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
        if (!m_openStore()) LOG_ERROR("CRCorvaneAppCore: the object store could not be opened");
    });
    step("modules", [this] {
        LOG_INFO("Loading modules");
        call(m_hooks.reloadModules);
    });
    if (p.isCorvane20() && p.signedInUser())
        step("permissions", [this] { call(m_hooks.switchModulesOnOrOffViaPermissions); });
    if (p.checkServerStatusEnabled())
        step("lastServerStatus", [this, &p] {
            m_services->serverStatusManager()->setLatestServerStatus(CRServerStatus::lastServerStatus(p));
        });
    step("observers", [this] {
        LOG_INFO("Registering notifications");
        registerObservers();
    });
    step("coreTasks", [this] {
        LOG_INFO("Starting core tasks");
        startCoreTasks();
    });
    LOG_INFO("Core is configured and running!");
    step("idleTimer", [this] { m_powerManager->applySleepRule(); });
    step("appIcon", [this] {
        base::WeakHandle<CRCorvaneAppCore> handle(weak_from_this());
        m_appIconTimer = base::performAfter(base::Duration(kAppIconDelay), [handle] {
            handle.post([](CRCorvaneAppCore& self) { call(self.m_hooks.configureAppIcon); });
        });
    });
}

// ---- observers

void CRCorvaneAppCore::observeDidBecomeActive() {
    if (m_didBecomeActiveObserver) return;
    base::WeakHandle<CRCorvaneAppCore> handle(weak_from_this());
    m_didBecomeActiveObserver = base::NotificationCenter::defaultCenter().addObserver(
        kApplicationDidBecomeActiveNotification, nullptr, nullptr,
        [handle](const base::Notification&) { handle.post([](CRCorvaneAppCore& self) { self.appDidBecomeActive(); }); });
}

void CRCorvaneAppCore::observeWillEnterForeground() {
    if (m_willEnterForegroundObserver) return;
    base::WeakHandle<CRCorvaneAppCore> handle(weak_from_this());
    m_willEnterForegroundObserver = base::NotificationCenter::defaultCenter().addObserver(
        kApplicationWillEnterForegroundNotification, nullptr, nullptr, [handle](const base::Notification&) {
            handle.post([](CRCorvaneAppCore& self) { self.appWillEnterForeground(); });
        });
}

void CRCorvaneAppCore::observeDidEnterBackground() {
    if (m_didEnterBackgroundObserver) return;
    base::WeakHandle<CRCorvaneAppCore> handle(weak_from_this());
    m_didEnterBackgroundObserver = base::NotificationCenter::defaultCenter().addObserver(
        kApplicationDidEnterBackgroundNotification, nullptr, nullptr, [handle](const base::Notification&) {
            handle.post([](CRCorvaneAppCore& self) { self.appDidEnterBackground(); });
        });
}

void CRCorvaneAppCore::registerObservers() {
    auto& center = base::NotificationCenter::defaultCenter();
    base::WeakHandle<CRCorvaneAppCore> handle(weak_from_this());
    observeDidBecomeActive();
    observeWillEnterForeground();
    observeDidEnterBackground();
    if (!m_peerStateObserver)
        m_peerStateObserver = center.addObserver(kPeerDidChangeStateNotification, nullptr, nullptr,
                                                 [handle](const base::Notification& n) {
                                                     handle.post([n](CRCorvaneAppCore& self) { self.receivePeerChangeState(n); });
                                                 });
    // The state may change on any thread; the core answers on the main one.
    if (!m_syncStateObserver)
        m_syncStateObserver = synchronizationManager().observeSyncState([handle](std::int64_t oldState, std::int64_t newState) {
            handle.post([oldState, newState](CRCorvaneAppCore& self) { self.syncStateDidChange(oldState, newState); });
        });
    if (!m_loginObserver)
        m_loginObserver = center.addObserver(
            CRAuthenticationController::kUserDidLoginNotification, nullptr, nullptr, [handle](const base::Notification& n) {
                if (n.name != CRAuthenticationController::kUserDidLoginNotification) return;
                handle.postLater([](CRCorvaneAppCore& self) { self.userDidLogin(); });
            });
    if (!m_willLogoutObserver)
        m_willLogoutObserver = center.addObserver(CRAuthenticationController::kUserWillLogoutNotification, nullptr,
                                                  nullptr, [handle](const base::Notification&) {
                                                      handle.post([](CRCorvaneAppCore& self) { self.userWillLogout(); });
                                                  });
    if (!m_logoutObserver)
        m_logoutObserver = center.addObserver(CRAuthenticationController::kUserDidLogoutNotification, nullptr, nullptr,
                                              [handle](const base::Notification&) {
                                                  handle.postLater([](CRCorvaneAppCore& self) { self.userDidLogout(); });
                                              });
}

// ---- core tasks

void CRCorvaneAppCore::startCoreTasks() {
    m_sequence.check();
    auto& p = m_preferences;
    LOG_INFO("startCoreTasks, checkStatusIntervalMinutes: %@", std::to_string(p.checkStatusIntervalMinutes()));
    if (auto status = CRServerStatus::lastServerStatus(p))
        LOG_INFO("startCoreTasks, lastServerStatus: %@", status->description());
    startCheckingServerChanges();
    if (p.isPrioritySyncEnabled()) {
        auto status = m_location->authorizationStatus();
        if (status == CRLocationProvider::Restricted || status == CRLocationProvider::Denied) {
            LOG_INFO("Location service is not available, authorizationStatus: %@", std::to_string(status));
        } else {
            if (status == CRLocationProvider::NotDetermined) m_location->requestWhenInUseAuthorization();
            m_location->startUpdatingLocation();
        }
        std::string ssid = m_hooks.currentSSID ? m_hooks.currentSSID().value_or("") : std::string();
        LOG_INFO("current SSID: %@; authorizationStatus: %@", ssid, std::to_string(status));
    }
    if (p.isFTSEnabled()) {
        bool crashed = m_hooks.crashedInLastRun && m_hooks.crashedInLastRun();
        if (canSynchronize() && !crashed) call(m_hooks.startIndexing);
    } else {
        call(m_hooks.stopIndexing);
    }
    if (p.dittoEnabled()) {
        call(m_hooks.startPeerSyncStore);
        return;
    }
    if (p.multiPeerModeEnabled()) call(m_hooks.startMultiPeer);
    if (p.tcpModeEnabled()) {
        // Registered once, not on every return to the foreground: the
        // connection follows its own setting from then on.
        if (!m_deviceConnectionObserved) {
            m_deviceConnectionObserved = true;
            call(m_hooks.observeDeviceConnectionSetting);
        }
        if (p.tcpModeEnabled()) call(m_hooks.startDeviceConnection);
    }
}

void CRCorvaneAppCore::stopCoreTasks() {
    m_sequence.check();
    call(m_hooks.closeDeviceConnection);
    call(m_hooks.stopMultiPeerAdvertising);
    stopCheckingServerChanges();
    // A failed save is dropped: the changes stay in the context for the next one.
    call(m_saveStore);
    if (m_preferences.dittoEnabled()) call(m_hooks.stopPeerSyncSynchronisation);
}

void CRCorvaneAppCore::appDidBecomeActive() {
    m_sequence.check();
    m_didBecomeActiveObserver.reset();
    observeDidEnterBackground();
    if (m_preferences.isPasscodeEnabled()) m_services->authenticationController()->authenticateWithBioMetrics();
    if (m_preferences.checkServerStatusEnabled()) call(m_hooks.synchronizeEnvironmentIfNeeded);
    showAppUpdateAlertIfNeeded();
}

void CRCorvaneAppCore::appWillEnterForeground() {
    m_sequence.check();
    m_willEnterForegroundObserver.reset();
    startCoreTasks();
    m_powerManager->endBackgroundTask();
    checkProfileExpiration();
}

void CRCorvaneAppCore::appDidEnterBackground() {
    m_sequence.check();
    m_didEnterBackgroundObserver.reset();
    observeWillEnterForeground();
    observeDidBecomeActive();
    stopCoreTasks();
    bool running = synchronizationManager().syncState() == CRSynchronizationManager::Running;
    bool indexing = !running && m_hooks.indexState && m_hooks.indexState() == kIndexing;
    if (running || indexing) {
        std::weak_ptr<CRCorvaneAppCore> weak = weak_from_this();
        auto identifier = m_scheduler->beginBackgroundTaskWithNameExpirationHandler(kFinishNetworkTasks, [weak] {
            if (auto self = weak.lock()) self->m_powerManager->endBackgroundTask();
        });
        m_powerManager->setBackgroundTaskIdentifier(identifier);
    }
    scheduleCheckServerChangesBackgroundTask();
}

void CRCorvaneAppCore::userDidLogin() {
    m_sequence.check();
    call(m_preferences.multiPeerModeEnabled() ? m_hooks.restartMultiPeer : nullptr);
    startCheckingServerChanges();
}

void CRCorvaneAppCore::userWillLogout() {
    m_sequence.check();
    CREnvironmentVars(m_preferences).resetEnvironmentVars();
}

void CRCorvaneAppCore::userDidLogout() {
    m_sequence.check();
    call(m_preferences.multiPeerModeEnabled() ? m_hooks.restartMultiPeer : nullptr);
    stopCheckingServerChanges();
}

void CRCorvaneAppCore::receivePeerChangeState(const base::Notification& notification) {
    m_sequence.check();
    auto peer = userInfoValue<std::string>(notification, "peerID");
    auto state = userInfoValue<std::int64_t>(notification, "state");
    if (!state) {
        if (auto small = userInfoValue<int>(notification, "state")) state = *small;
    }
    if (!peer || !state || *state != kPeerConnected) return;
    m_preferences.setLastConnectedPeerID(stablePeerKey(*peer));
}

void CRCorvaneAppCore::syncStateDidChange(std::int64_t oldState, std::int64_t newState) {
    m_sequence.check();
    const auto running = CRSynchronizationManager::Running;
    if (oldState == running && newState != running) {
        m_powerManager->endBackgroundTask();
        m_powerManager->applySleepRule();
        if (m_preferences.isFTSEnabled()) call(m_hooks.startIndexing);
        if (m_preferences.checkServerStatusEnabled()) {
            auto interval = m_preferences.checkStatusIntervalMinutes();
            if (m_preferences.isCorvane20()) {
                m_services->serverStatusManager20()->scheduleTimer();
            } else if (interval >= 1) {
                LOG_INFO("sync finished, continue periodic server status check");
                if (auto status = CRServerStatus::lastServerStatus(m_preferences)) {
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
            handle.post([](CRCorvaneAppCore& self) { call(self.m_hooks.configureAppIcon); });
        });
    } else if (oldState != running && newState == running) {
        // The device stays awake while a run is under way.
        m_powerManager->setIdleTimerEnabled(false);
        call(m_hooks.stopIndexing);
        stopCheckingServerChanges();
    }
}

// ---- checks offered to the screens

std::optional<std::string> CRCorvaneAppCore::checkModuleDataBeforeSignOut() const {
    if (!m_hooks.checkModuleDataBeforeSignOut) return std::nullopt;
    auto text = m_hooks.checkModuleDataBeforeSignOut();
    if (!text || text->empty()) return std::nullopt;
    return text;
}

bool CRCorvaneAppCore::isAppUpdateAvailable() const {
    auto status = CRServerStatus::lastServerStatus(m_preferences);
    if (!status || !status->minAppVersion || status->minAppVersion->empty()) return false;
    auto current = m_preferences.currentAppVersion();
    if (!current || current->empty()) return false;
    return CRUtilities::compareVersionToVersion(*status->minAppVersion, *current) == 1;
}

void CRCorvaneAppCore::showAppUpdateAlertIfNeeded() {
    if (!isAppUpdateAvailable() || !m_hooks.showAlert) return;
    auto status = CRServerStatus::lastServerStatus(m_preferences);
    std::string version = status && status->minAppVersion ? *status->minAppVersion : std::string();
    m_hooks.showAlert(base::localized("CorvaneApp Update"),
                      base::format(base::localized("New update of the CorvaneApp is available: %@"), version));
}

void CRCorvaneAppCore::checkProfileExpiration() {
    std::string text = m_hooks.profileExpirationDate ? m_hooks.profileExpirationDate() : std::string();
    if (text.empty()) return;
    // An unreadable date warns nobody: it tells nothing about the expiry.
    auto date = CRDateFormatter::synchronizer20DateFormatterCreateDateFromString(text);
    if (!date) return;
    if (CRDateFormatter::daysBetweenDateAndDate(base::Date::now(), *date) > 5 || !m_hooks.showAlert) return;
    m_hooks.showAlert(base::localized("CorvaneApp Warning"),
                      base::localized("Your application will expire in few days, please update!"));
}

// ---- server-change checks

void CRCorvaneAppCore::startCheckingServerChanges() {
    m_sequence.check();
    auto& p = m_preferences;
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
    m_services->serverStatusManager20()->stopChecking();
    m_services->serverStatusManager()->stopPeriodicCheck();
}

void CRCorvaneAppCore::registerCheckServerChangesBackgroundTask() {
    m_sequence.check();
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
    request.earliestBeginDate = base::Date::now().addingTimeInterval(kBackgroundRefreshDelay);
    if (auto submitted = m_scheduler->submitTaskRequest(request); !submitted)
        LOG_INFO("Could not schedule app background refresh: %@", submitted.error().localizedDescription());
}

void CRCorvaneAppCore::completeBackgroundRun(const std::shared_ptr<CRBackgroundRefreshTask>& task) {
    task->setTaskCompletedWithSuccess(true);
    scheduleCheckServerChangesBackgroundTask();
}

void CRCorvaneAppCore::handleCheckServerChangesTask(const std::shared_ptr<CRBackgroundRefreshTask>& task) {
    m_sequence.check();
    auto& p = m_preferences;
    if (!p.checkServerStatusEnabled() || !p.signedInUser()) return completeBackgroundRun(task);
    base::WeakHandle<CRCorvaneAppCore> handle(weak_from_this());
    m_notifications->getDeliveredNotificationsWithCompletionHandler(
        [handle, task](std::vector<CRDeliveredNotification> delivered) {
            handle.post([task, any = !delivered.empty()](CRCorvaneAppCore& self) {
                // The user has not seen the last news yet: nothing to ask the server.
                if (any) return self.completeBackgroundRun(task);
                auto finish = [handle = base::WeakHandle<CRCorvaneAppCore>(self.weak_from_this()), task](bool newContent) {
                    handle.post([task, newContent](CRCorvaneAppCore& core) {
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
    const std::pair<const char*, std::int64_t> table[] = {
        {"News", status.newContentNewsTicker},       {"Documents", status.newContentLibrary},
        {"eForms", status.newContentEForms},         {"AppStore", status.newContentAppStore},
        {"Web Links", status.newContentWebLinks},    {"Briefing", status.newContentBriefing},
        {"Notices", status.newContentNotices},       {"Crew memo", status.newContentCrewMemo},
        {"Notifications", status.newContentStatusMessages},
    };
    std::vector<std::string> names;
    for (const auto& [name, counter] : table)
        if (counter >= 1) names.push_back(base::localized(name));
    return names;
}

std::vector<std::string> CRCorvaneAppCore::modulesWithServerChanges() const {
    auto latest = m_services->serverStatusManager()->latestServerStatus();
    return latest ? modulesWithServerChanges(*latest) : std::vector<std::string>{};
}

void CRCorvaneAppCore::scheduleServerHasChangesNotificationWithModulesWithServerChangesArray(
    const std::optional<std::vector<std::string>>& modules) {
    m_sequence.check();
    CRLocalNotificationRequest request;
    request.title = base::localized("New content available.");
    if (modules) {
        std::string list;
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
