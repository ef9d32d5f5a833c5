#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/CRBackgroundTaskScheduler.h"
#include "app/core/CRBatteryMonitor.h"
#include "app/core/CRCoreServices.h"
#include "app/core/CRLocalNotificationCenter.h"
#include "app/core/CRLocationProvider.h"
#include "app/core/CRPowerManagerDefault.h"
#include "base/ObserverToken.h"
#include "base/SequenceChecker.h"
#include "ui/Application.h"

namespace base {
class Timer;
struct Notification;
} // namespace base

namespace corvane {

class CRPreferences;
class CRServerStatus;
class CRPersistency;
class CRSynchronizationManager;

// The app core: made once by the program entry, it is the composition root
// of the running app. It owns the app's services (CRCoreServices), the power
// manager, the background task scheduler and the local notification centre;
// configures everything in a fixed order when the scene has started
// (`configureCore`); keeps the long-running services in step with the life
// cycle, sign-in and synchronisation runs; and checks the server for new
// content in the foreground and through a background refresh task.
//
// Services of subsystems built later (the module manager, the permission
// manager, the URL handler, the full-text index, device transfer and peer
// sync) reach the core as the hooks of `Hooks`; an empty hook is a step that
// does nothing yet. Main thread only.
class CRCorvaneAppCore : public std::enable_shared_from_this<CRCorvaneAppCore> {
public:
    // The life-cycle notifications the core follows; the front end posts
    // them (a page attached or shown is active, none is the background).
    static constexpr const char* kApplicationDidBecomeActiveNotification = ui::Application::kDidBecomeActiveNotification;
    static constexpr const char* kApplicationWillEnterForegroundNotification =
        ui::Application::kWillEnterForegroundNotification;
    static constexpr const char* kApplicationDidEnterBackgroundNotification =
        ui::Application::kDidEnterBackgroundNotification;
    static constexpr const char* kPeerDidChangeStateNotification = "MCDidChangeStateNotification";
    static constexpr const char* kCheckServerChangesTask = "app.corvane.crew.checkServerStatus";
    static constexpr double kBackgroundRefreshDelay = 300.0;
    static constexpr double kAppIconDelay = 4.0;
    static constexpr const char* kFinishNetworkTasks = "Finish Network Tasks";

    // What the core asks of services that are not its own.
    struct Hooks {
        // The module manager: reload the modules from the settings; the
        // modules' note on data a sign-out would lose.
        std::function<void()> reloadModules;
        std::function<std::optional<std::string>()> checkModuleDataBeforeSignOut;
        // The permission manager: switch the modules by the server's permissions (asynchronous).
        std::function<void()> switchModulesOnOrOffViaPermissions;
        // The URL handler: opens a URL handed to the app.
        std::function<void(const std::string& url)> openURL;
        // The synchronisation engine: whether no run is waiting or running
        // (default: from the synchronisation state), and the environment
        // synchronisation when the app becomes active.
        std::function<bool()> canSynchronize;
        std::function<void()> synchronizeEnvironmentIfNeeded;
        // The full-text index: start and stop all indexers; 1 while indexing.
        std::function<void()> startIndexing;
        std::function<void()> stopIndexing;
        std::function<std::int64_t()> indexState;
        // The crash reporter: whether the previous run crashed.
        std::function<bool()> crashedInLastRun;
        // Device transfer and peer sync.
        std::function<void()> startPeerSyncStore;
        std::function<void()> stopPeerSyncSynchronisation;
        std::function<void()> startMultiPeer;
        std::function<void()> stopMultiPeerAdvertising;
        std::function<void()> restartMultiPeer;
        // The device connection observes its own setting (once), and starts
        // its discovery and server.
        std::function<void()> observeDeviceConnectionSetting;
        std::function<void()> startDeviceConnection;
        std::function<void()> closeDeviceConnection;
        std::function<std::optional<std::string>()> currentSSID;
        // An alert for the user (default: none is shown; the screens layer hands one in).
        std::function<void(const std::string& title, const std::string& message)> showAlert;
        // The profile's expiry date text (default: none; Linux has no provisioning profile).
        std::function<std::string()> profileExpirationDate;
        // The app icon (default: the theme manager's).
        std::function<void()> configureAppIcon;
    };

    struct Options {
        CRCoreServices::Options services;
        Hooks hooks;
        // Each has a default: none available, or a fresh one of the core's own.
        std::shared_ptr<CRBatteryMonitor> battery;
        std::shared_ptr<CRLocationProvider> location;
        std::shared_ptr<CRBackgroundTaskScheduler> scheduler;
        std::shared_ptr<CRLocalNotificationCenter> notifications;
        // The synchronisation state the core and its services follow
        // (default: a fresh one of the core's own).
        std::shared_ptr<CRSynchronizationManager> synchronizationManager;
        // The object store's stack (default: one over the settings' app group),
        // set as the shared persistency by `installSharedInstances`.
        std::shared_ptr<CRPersistency> persistency;
        // Brings up the object store; false when it could not be opened
        // (default: the core's persistency's main context).
        std::function<bool()> openStore;
        // Saves the main context when it has changes (default: the store's,
        // once it was opened by the default `openStore`).
        std::function<void()> saveStore;
        // Makes the container folders (default: CRPathUtilities).
        std::function<void()> createFolders;
    };

    // The core and its services; the shared entry points are set by
    // `installSharedInstances`.
    static std::shared_ptr<CRCorvaneAppCore> create(CRPreferences& preferences, Options options = {});
    ~CRCorvaneAppCore();
    CRCorvaneAppCore(const CRCorvaneAppCore&) = delete;
    CRCorvaneAppCore& operator=(const CRCorvaneAppCore&) = delete;

    // The app's one core, set by the program entry; asking before then is
    // fatal. The slot keeps the core alive until it is cleared.
    static CRCorvaneAppCore& shared();
    static void setShared(std::shared_ptr<CRCorvaneAppCore> core);
    static bool hasShared();
    // Sets this core and its services as the shared entry points.
    void installSharedInstances();

    CRPreferences& preferences() const { return m_preferences; }
    CRCoreServices& services() { return *m_services; }
    CRPowerManagerDefault& powerManager() { return *m_powerManager; }
    const std::shared_ptr<CRBackgroundTaskScheduler>& scheduler() const { return m_scheduler; }
    const std::shared_ptr<CRLocalNotificationCenter>& notificationCenter() const { return m_notifications; }
    Hooks& hooks() { return m_hooks; }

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
    void receivePeerChangeState(const base::Notification& notification);
    void syncStateDidChange(std::int64_t oldState, std::int64_t newState);

    // Offered to the screens.
    std::optional<std::string> checkModuleDataBeforeSignOut() const;
    bool isAppUpdateAvailable() const;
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
    CRCorvaneAppCore(CRPreferences& preferences, Options options);
    void registerObservers();
    void observeDidBecomeActive();
    void observeWillEnterForeground();
    void observeDidEnterBackground();
    void step(const char* name, const std::function<void()>& work);
    CRSynchronizationManager& synchronizationManager() const;
    bool canSynchronize() const;
    void completeBackgroundRun(const std::shared_ptr<CRBackgroundRefreshTask>& task);

    CRPreferences& m_preferences;
    Hooks m_hooks;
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
