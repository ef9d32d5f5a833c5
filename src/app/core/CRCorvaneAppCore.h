#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/CRAlertPresenter.h"
#include "app/core/CRBackgroundTaskScheduler.h"
#include "app/core/CRBatteryMonitor.h"
#include "app/core/CRCoreServices.h"
#include "app/core/CRCrashReporter.h"
#include "app/core/CRIndexingControl.h"
#include "app/core/CRLocalNotificationCenter.h"
#include "app/core/CRLocationProvider.h"
#include "app/core/CRModuleServices.h"
#include "app/core/CRPeerServices.h"
#include "app/core/CRPowerManagerDefault.h"
#include "app/core/CRSynchronizationControl.h"
#include "base/ObserverToken.h"
#include "base/Result.h"
#include "base/SequenceChecker.h"
#include "ui/Application.h"

namespace base {
class Timer;
} // namespace base

namespace corvane {

class CRPreferences;
struct CRPeerStateChange;
class CRServerStatus;
class CRPersistency;
class CRSynchronizationManager;

// The app core: made once by the start-up, which hands it its collaborators.
// It owns the app's services (CRCoreServices), the power manager, the
// background task scheduler and the local notification centre; configures
// everything in a fixed order when the scene has started (`configureCore`);
// keeps the long-running services in step with the life cycle, sign-in and
// synchronisation runs; and checks the server for new content in the
// foreground and through a background refresh task.
//
// Services of subsystems built above the core (the module framework, the
// synchronisation engine, the full-text index, device transfer and peer sync,
// the crash reporter, the screens' alerts) reach it as the narrow interfaces
// of `Collaborators`, every one required: a subsystem this build lacks is
// handed in as an implementation that says so, never left out. Main thread only.
class CRCorvaneAppCore : public std::enable_shared_from_this<CRCorvaneAppCore> {
public:
    static constexpr const char* kCheckServerChangesTask = "app.corvane.crew.checkServerStatus";
    static constexpr double kBackgroundRefreshDelay = 300.0;
    static constexpr double kAppIconDelay = 4.0;
    static constexpr const char* kFinishNetworkTasks = "Finish Network Tasks";

    // What the core cannot run without; `create` refuses a core that lacks one.
    struct Collaborators {
        // The app's services, made before the core so that the subsystems
        // above it can be built with them.
        std::unique_ptr<CRCoreServices> services;
        // The synchronisation state the core and its services follow; the
        // engine runs on it.
        std::shared_ptr<CRSynchronizationManager> synchronizationManager;
        std::shared_ptr<CRModuleServices> modules;
        std::shared_ptr<CRSynchronizationControl> synchronization;
        std::shared_ptr<CRIndexingControl> indexing;
        std::shared_ptr<CRPeerServices> peers;
        std::shared_ptr<CRCrashReporter> crashReporter;
        std::shared_ptr<CRAlertPresenter> alerts;
    };

    // What the core can do without: each member left empty has a stated default.
    struct Options {
        // None: the battery state is unknown and counts as off the charger.
        std::shared_ptr<CRBatteryMonitor> battery;
        // None: the base provider, which reports location as restricted.
        std::shared_ptr<CRLocationProvider> location;
        // None: a fresh one of the core's own.
        std::shared_ptr<CRBackgroundTaskScheduler> scheduler;
        std::shared_ptr<CRLocalNotificationCenter> notifications;
        // The object store's stack (none: that of the services).
        std::shared_ptr<CRPersistency> persistency;
        // Brings up the object store; false when it could not be opened
        // (none: the core's persistency's main context).
        std::function<bool()> openStore;
        // Saves the main context when it has changes (none: the store's,
        // once it was opened by the default `openStore`).
        std::function<void()> saveStore;
        // Makes the container folders (none: those of the services' paths).
        std::function<void()> createFolders;
        // The provisioning profile's expiry date text. None: the platform has
        // no provisioning profile, so nothing expires and nobody is warned.
        std::function<std::string()> profileExpirationDate;
    };

    // The core and its services.
    // An error naming every required collaborator that is missing.
    static base::Result<std::shared_ptr<CRCorvaneAppCore>> create(CRPreferences& preferences,
                                                                  Collaborators collaborators, Options options = {});
    static base::Result<void> verify(const Collaborators& collaborators);
    ~CRCorvaneAppCore();
    CRCorvaneAppCore(const CRCorvaneAppCore&) = delete;
    CRCorvaneAppCore& operator=(const CRCorvaneAppCore&) = delete;

    CRPreferences& preferences() const { return m_preferences; }
    CRCoreServices& services() { return *m_services; }
    CRPersistency& persistency() const { return *m_persistency; }
    CRPowerManagerDefault& powerManager() { return *m_powerManager; }
    const std::shared_ptr<CRBackgroundTaskScheduler>& scheduler() const { return m_scheduler; }
    const std::shared_ptr<CRLocalNotificationCenter>& notificationCenter() const { return m_notifications; }

    // The start-up sequence; runs once per process (a second call does nothing).
    void configureCore();
    // The names of the start-up steps in the order they ran.
    const std::vector<std::string>& completedSteps() const { return m_completedSteps; }
    bool isConfigured() const { return m_configured; }

    // Life cycle, sign-in and synchronisation.
    void startCoreTasks();
    void stopCoreTasks();
    void appDidBecomeActive();
    void appWillEnterForeground();
    void appDidEnterBackground();
    void userDidLogin();
    void userWillLogout();
    void userDidLogout();
    void receivePeerChangeState(const CRPeerStateChange& change);
    void syncStateDidChange(std::int64_t oldState, std::int64_t newState);

    // Offered to the screens.
    std::optional<std::string> checkModuleDataBeforeSignOut() const;
    bool isAppUpdateAvailable() const;
    // Whether the latest server status asks for a newer app than this one.
    static bool isAppUpdateAvailable(const CRPreferences& preferences);
    void showAppUpdateAlertIfNeeded();
    void checkProfileExpiration();

    // Server-change checks and the background refresh.
    void startCheckingServerChanges();
    void stopCheckingServerChanges();
    void registerCheckServerChangesBackgroundTask();
    void scheduleCheckServerChangesBackgroundTask();
    void handleCheckServerChangesTask(const std::shared_ptr<CRBackgroundRefreshTask>& task);
    // The localised names of the modules with new content in the latest
    // classic status, in a fixed order.
    static std::vector<std::string> modulesWithServerChanges(const CRServerStatus& status);
    std::vector<std::string> modulesWithServerChanges() const;
    void scheduleServerHasChangesNotificationWithModulesWithServerChangesArray(
        const std::optional<std::vector<std::string>>& modules);

    // Which life-cycle notifications are observed now.
    bool isAppDidBecomeActiveSet() const { return static_cast<bool>(m_didBecomeActiveObserver); }
    bool isWillEnterForegroundNotificationSet() const { return static_cast<bool>(m_willEnterForegroundObserver); }
    bool isDidEnterBackgroundNotificationSet() const { return static_cast<bool>(m_didEnterBackgroundObserver); }

private:
    CRCorvaneAppCore(CRPreferences& preferences, Collaborators collaborators, Options options);
    void registerObservers();
    void observeDidBecomeActive();
    void observeWillEnterForeground();
    void observeDidEnterBackground();
    void step(const char* name, const std::function<void()>& work);
    CRSynchronizationManager& synchronizationManager() const;
    bool canSynchronize() const;
    void configureAppIcon();
    void completeBackgroundRun(const std::shared_ptr<CRBackgroundRefreshTask>& task);

    CRPreferences& m_preferences;
    std::shared_ptr<CRModuleServices> m_modules;
    std::shared_ptr<CRSynchronizationControl> m_synchronization;
    std::shared_ptr<CRIndexingControl> m_indexing;
    std::shared_ptr<CRPeerServices> m_peers;
    std::shared_ptr<CRCrashReporter> m_crashReporter;
    std::shared_ptr<CRAlertPresenter> m_alerts;
    std::function<std::string()> m_profileExpirationDate;
    std::shared_ptr<CRBackgroundTaskScheduler> m_scheduler;
    std::shared_ptr<CRLocalNotificationCenter> m_notifications;
    std::shared_ptr<CRLocationProvider> m_location;
    std::shared_ptr<CRSynchronizationManager> m_synchronizationManager;
    std::shared_ptr<CRPersistency> m_persistency;
    std::function<bool()> m_openStore;
    std::function<void()> m_saveStore;
    std::function<void()> m_createFolders;
    std::unique_ptr<CRCoreServices> m_services;
    std::unique_ptr<CRPowerManagerDefault> m_powerManager;

    std::vector<std::string> m_completedSteps;
    bool m_configured = false;
    bool m_backgroundTaskRegistered = false;
    bool m_deviceConnectionObserved = false;
    base::ObserverToken m_didBecomeActiveObserver, m_willEnterForegroundObserver, m_didEnterBackgroundObserver,
        m_peerStateObserver, m_syncStateObserver, m_loginObserver, m_willLogoutObserver, m_logoutObserver;
    std::unique_ptr<base::Timer> m_appIconTimer;
    base::SequenceChecker m_sequence{"CRCorvaneAppCore"};
};

} // namespace corvane
