/*
 * Provides the doubles and the environment that tests of the app core run on. One recording object
 * plays six of the core's collaborators and appends a short name to a shared list when asked to
 * act, so a test can check what was requested and in which order. The environment builds the core
 * over its own preferences, adds the store, folder and icon callbacks to the same list, and keeps
 * a reference to the core until it is destroyed. Tests set preferences and flags first, then call
 * make(), then drive the core and read the lists.
 */
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/CRAppCoreNotifications.h"
#include "app/core/CRCorvaneAppCore.h"
#include "app/core/CRURLOpener.h"
#include "app/theme/CRThemeManager.h"
#include <gtest/gtest.h>

#include "base/Clock.h"
#include "base/NotificationCenter.h"
#include "base/RunLoop.h"
#include "core/services/CRPreferences.h"
#include "server/CRSynchronizationManager.h"
#include "src/signin/services/SigninTestSupport.h"
#include "ui/Application.h"

namespace corvane::testing {

// A battery whose state the test sets; a change is announced as the
// platform's monitor would.
class FakeBattery : public CRBatteryMonitor {
public:
    BatteryState batteryState() const override { return state; }
    // The state is stored before the post, so an observer that asks batteryState() from its
    // callback gets the new value. The notification goes out even when newState equals the old
    // state.
    void change(BatteryState newState) {
        state = newState;
        base::NotificationCenter::defaultCenter().post(kBatteryStateDidChangeNotification);
    }
    BatteryState state = BatteryState::Unknown;
};

// Records the URLs it is asked to open.
class RecordingOpener : public CRURLOpener {
public:
    void openURL(const std::string& url) override { opened.push_back(url); }
    std::vector<std::string> opened;
};

// What the core asks of the subsystems above it, recorded in order.
class RecordingCollaborators : public CRModuleServices,
                               public CRSynchronizationControl,
                               public CRIndexingControl,
                               public CRPeerServices,
                               public CRCrashReporter,
                               public CRAlertPresenter {
public:
    // The lists and flags are held by reference: a value the test sets on the environment later,
    // such as crashed, is seen at the next call. What is referred to must therefore outlive this
    // object.
    RecordingCollaborators(std::vector<std::string>& events, std::vector<std::string>& alerts,
                           std::shared_ptr<CRSynchronizationManager> sync, const std::int64_t& indexState,
                           const bool& crashed)
        : m_events(events), m_alerts(alerts), m_sync(std::move(sync)), m_indexState(indexState), m_crashed(crashed) {}

    void reloadModules() override { m_events.push_back("modules"); }
    void switchModulesOnOrOffViaPermissions() override { m_events.push_back("permissions"); }
    // Queries like this one leave no entry in the event list, so a test that compares the whole
    // list sees requests for action only.
    std::optional<std::string> checkModuleDataBeforeSignOut() const override { return moduleData; }
    // As the app's: no run waiting or running.
    bool canSynchronize() const override {
        // This is the same manager the core and its services hold, so a test that sets its state
        // to Running changes this answer too.
        auto state = m_sync->syncState();
        return state != CRSynchronizationManager::Waiting && state != CRSynchronizationManager::Running;
    }
    void synchronizeEnvironmentIfNeeded() override { m_events.push_back("synchronizeEnvironment"); }
    void startIndexing() override { m_events.push_back("startIndexing"); }
    void stopIndexing() override { m_events.push_back("stopIndexing"); }
    std::int64_t indexState() const override { return m_indexState; }
    void startPeerSyncStore() override { m_events.push_back("startPeerSyncStore"); }
    void stopPeerSyncSynchronisation() override { m_events.push_back("stopPeerSyncSynchronisation"); }
    void startMultiPeer() override { m_events.push_back("startMultiPeer"); }
    void stopMultiPeerAdvertising() override { m_events.push_back("stopMultiPeerAdvertising"); }
    void restartMultiPeer() override { m_events.push_back("restartMultiPeer"); }
    void observeDeviceConnectionSetting() override { m_events.push_back("observeDeviceConnectionSetting"); }
    void startDeviceConnection() override { m_events.push_back("startDeviceConnection"); }
    void closeDeviceConnection() override { m_events.push_back("closeDeviceConnection"); }
    std::optional<std::string> currentSSID() const override { return std::nullopt; }
    void install() override { m_events.push_back("installCrashReporter"); }
    bool crashedInLastRun() const override { return m_crashed; }
    void showAlert(const std::string& title, const std::string& message) override {
        // Alerts have a list of their own and so do not disturb the order of events. Title and
        // text are joined into one string that a test can compare in one go.
        m_alerts.push_back(title + ": " + message);
    }

    std::optional<std::string> moduleData;

private:
    std::vector<std::string>& m_events;
    std::vector<std::string>& m_alerts;
    std::shared_ptr<CRSynchronizationManager> m_sync;
    const std::int64_t& m_indexState;
    const bool& m_crashed;
};

// An app core over a settings store of its own, whose collaborators record
// what the core asked for, in order. Nothing reaches a network: the services
// see no network path.
class AppCoreEnvironment {
public:
    // The members are already built when this body runs, so the preferences exist. The application
    // object is shared by the whole process, hence the reset before a test relies on its idle
    // timer.
    AppCoreEnvironment() {
        ui::Application::shared().resetForTests();
        prefs().setDefaultServerUrl(std::string("https://crew.example.test"));
    }
    ~AppCoreEnvironment() {
        // The core goes first, while the clock, lists and recorder its callbacks use still exist.
        // Work already queued is then drained before the members are destroyed. A test that holds
        // its own pointer to the core must let go of it before this runs, or the core lives on.
        core.reset();
        base::RunLoop::main().runUntilIdle();
        ui::Application::shared().resetForTests();
    }

    CRPreferences& prefs() { return *env.prefs; }

    // Every collaborator the core requires, the recording ones.
    CRCorvaneAppCore::Collaborators collaborators() {
        CRCoreServices::Options services;
        services.networkAvailable = [] { return false; };
        // Services, core and recorder must share one manager; with separate ones a state set by a
        // test would reach only some of them.
        services.synchronizationManager = sync;
        services.clock = clock.shared();
        services.paths = env.paths();
        services.authenticationServices.keychain = env.keychain();
        CRCorvaneAppCore::Collaborators c;
        // Each call makes new services, owned by the returned object, while the manager and the
        // recorder are shared between calls. A test can thus ask for a full set again and again
        // and remove a different entry each time.
        c.services = std::make_unique<CRCoreServices>(prefs(), std::move(services));
        c.synchronizationManager = sync;
        c.modules = recorder;
        c.synchronization = recorder;
        c.indexing = recorder;
        c.peers = recorder;
        c.crashReporter = recorder;
        c.alerts = recorder;
        return c;
    }

    // Returns the core and also keeps it in the member of that name, so a test that wants it gone
    // has to drop both pointers. If creation fails, the error text is added as a test failure and
    // the result is null.
    std::shared_ptr<CRCorvaneAppCore> make() {
        CRCorvaneAppCore::Options options;
        options.battery = battery;
        options.openStore = [this] {
            record("store");
            // Sampled at the moment of opening, because the idle timer has been set anew by the
            // time configureCore() returns.
            storeOpenedWhileAwake = ui::Application::shared().isIdleTimerDisabled();
            return true;
        };
        options.saveStore = [this] { record("saveStore"); };
        options.createFolders = [this] { record("folders"); };
        auto made = CRCorvaneAppCore::create(prefs(), collaborators(), std::move(options));
        if (!made) ADD_FAILURE() << made.error().localizedDescription();
        core = made ? *made : nullptr;
        // The app icon is asked of the theme manager's icon host.
        if (core) {
            // The host can be set only after creation, as the theme manager is reached through the
            // core's services. The setter ignores both of its arguments and records just that a
            // change was asked for.
            CRThemeManager::AlternateIconHost icons;
            icons.supportsAlternateIcons = [] { return true; };
            icons.alternateIconName = [] { return std::string("previous"); };
            icons.setAlternateIconName = [this](const std::string&, auto) { record("appIcon"); };
            core->services().themeManager()->setAlternateIconHost(std::move(icons));
        }
        return core;
    }

    void record(const std::string& event) { events.push_back(event); }
    // The position of `event` in what was recorded, or -1.
    long indexOf(const std::string& event) const {
        // The first match counts, so a repeated event reports its earliest position. An absent one
        // gives -1, which is lower than any real position; keep that in mind when comparing two
        // results.
        for (size_t i = 0; i < events.size(); ++i)
            if (events[i] == event) return static_cast<long>(i);
        return -1;
    }
    int count(const std::string& event) const {
        int n = 0;
        for (const auto& e : events) n += e == event ? 1 : 0;
        return n;
    }

    // Declared first, so it is built before and destroyed after everything here that may read the
    // time.
    base::ScopedManualClock clock;
    SigninEnvironment env;
    std::shared_ptr<FakeBattery> battery = std::make_shared<FakeBattery>();
    std::shared_ptr<CRSynchronizationManager> sync = std::make_shared<CRSynchronizationManager>();
    std::vector<std::string> events;
    std::vector<std::string> alerts;
    std::int64_t indexState = 0;
    bool crashed = false;
    // Must stay below events, alerts, sync, indexState and crashed: members are initialised in the
    // order of declaration, and this one copies or binds to all five.
    std::shared_ptr<RecordingCollaborators> recorder =
        std::make_shared<RecordingCollaborators>(events, alerts, sync, indexState, crashed);
    std::shared_ptr<CRCorvaneAppCore> core;
    bool storeOpenedWhileAwake = false;
};

} // namespace corvane::testing
