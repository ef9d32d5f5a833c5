#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/core/CRCorvaneAppCore.h"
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
    void change(BatteryState newState) {
        state = newState;
        base::NotificationCenter::defaultCenter().post(kBatteryStateDidChangeNotification);
    }
    BatteryState state = BatteryState::Unknown;
};

// An app core over a settings store of its own, whose hooks record what the
// core asked for, in order. Nothing reaches a network: the services see no
// network path.
class AppCoreEnvironment {
public:
    AppCoreEnvironment() {
        ui::Application::shared().resetForTests();
        prefs().setDefaultServerUrl(std::string("https://crew.example.test"));
    }
    ~AppCoreEnvironment() {
        core.reset();
        base::RunLoop::main().runUntilIdle();
        ui::Application::shared().resetForTests();
    }

    CRPreferences& prefs() { return *env.prefs; }

    std::shared_ptr<CRCorvaneAppCore> make() {
        CRCorvaneAppCore::Options options;
        options.services.networkAvailable = [] { return false; };
        options.battery = battery;
        options.synchronizationManager = sync;
        options.openStore = [this] {
            record("store");
            storeOpenedWhileAwake = ui::Application::shared().isIdleTimerDisabled();
            return true;
        };
        options.saveStore = [this] { record("saveStore"); };
        options.createFolders = [this] { record("folders"); };
        auto& h = options.hooks;
        h.reloadModules = [this] { record("modules"); };
        h.switchModulesOnOrOffViaPermissions = [this] { record("permissions"); };
        h.synchronizeEnvironmentIfNeeded = [this] { record("synchronizeEnvironment"); };
        h.startIndexing = [this] { record("startIndexing"); };
        h.stopIndexing = [this] { record("stopIndexing"); };
        h.indexState = [this] { return indexState; };
        h.crashedInLastRun = [this] { return crashed; };
        h.startPeerSyncStore = [this] { record("startPeerSyncStore"); };
        h.startMultiPeer = [this] { record("startMultiPeer"); };
        h.observeDeviceConnectionSetting = [this] { record("observeDeviceConnectionSetting"); };
        h.startDeviceConnection = [this] { record("startDeviceConnection"); };
        h.closeDeviceConnection = [this] { record("closeDeviceConnection"); };
        h.stopMultiPeerAdvertising = [this] { record("stopMultiPeerAdvertising"); };
        h.configureAppIcon = [this] { record("appIcon"); };
        h.showAlert = [this](const std::string& title, const std::string& message) {
            alerts.push_back(title + ": " + message);
        };
        core = CRCorvaneAppCore::create(prefs(), std::move(options));
        return core;
    }

    void record(const std::string& event) { events.push_back(event); }
    // The position of `event` in what was recorded, or -1.
    long indexOf(const std::string& event) const {
        for (size_t i = 0; i < events.size(); ++i)
            if (events[i] == event) return static_cast<long>(i);
        return -1;
    }
    int count(const std::string& event) const {
        int n = 0;
        for (const auto& e : events) n += e == event ? 1 : 0;
        return n;
    }

    base::ScopedManualClock clock;
    SigninEnvironment env;
    std::shared_ptr<FakeBattery> battery = std::make_shared<FakeBattery>();
    std::shared_ptr<CRSynchronizationManager> sync = std::make_shared<CRSynchronizationManager>();
    std::shared_ptr<CRCorvaneAppCore> core;
    std::vector<std::string> events;
    std::vector<std::string> alerts;
    std::int64_t indexState = 0;
    bool crashed = false;
    bool storeOpenedWhileAwake = false;
};

} // namespace corvane::testing
