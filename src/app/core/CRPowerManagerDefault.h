#pragma once

#include <memory>

#include "app/core/CRBackgroundTaskScheduler.h"
#include "app/core/CRBatteryMonitor.h"
#include "base/ObserverToken.h"
#include "base/SequenceChecker.h"

namespace corvane {

class CRPreferences;

// Whether the idle timer (dimming and locking the screen) may run, from the
// settings `sleepMode` and `appGoesIdleDuringCharging` and the battery's
// state; re-decided when the battery state changes, but only while the idle
// timer is allowed. Also holds the one background task the app core keeps
// while network work finishes in the background. Main thread only.
class CRPowerManagerDefault {
public:
    using BackgroundTaskIdentifier = CRBackgroundTaskScheduler::BackgroundTaskIdentifier;

    CRPowerManagerDefault(CRPreferences& preferences, std::shared_ptr<CRBatteryMonitor> battery,
                          std::shared_ptr<CRBackgroundTaskScheduler> scheduler);
    ~CRPowerManagerDefault();
    CRPowerManagerDefault(const CRPowerManagerDefault&) = delete;
    CRPowerManagerDefault& operator=(const CRPowerManagerDefault&) = delete;

    // The sleep rule: never with `sleepMode` off; always with
    // `appGoesIdleDuringCharging` on; else only off the charger (an unknown
    // battery state counts as off the charger).
    static bool shouldAllowIdleTimer(const CRPreferences& preferences, CRBatteryMonitor::BatteryState state);
    bool shouldAllowIdleTimer() const;

    bool isIdleTimerEnabled() const { return m_isIdleTimerEnabled; }
    // Also sets the application's idle-timer-disabled flag to the negation.
    void setIdleTimerEnabled(bool enabled);
    // Re-applies the sleep rule.
    void applySleepRule() { setIdleTimerEnabled(shouldAllowIdleTimer()); }

    BackgroundTaskIdentifier backgroundTaskIdentifier() const { return m_backgroundTaskIdentifier; }
    void setBackgroundTaskIdentifier(BackgroundTaskIdentifier identifier) { m_backgroundTaskIdentifier = identifier; }
    // Ends the held background task, if any, and stores the invalid identifier.
    void endBackgroundTask();

    void batteryStateDidChangeAction();

private:
    CRPreferences& m_preferences;
    std::shared_ptr<CRBatteryMonitor> m_battery;
    std::shared_ptr<CRBackgroundTaskScheduler> m_scheduler;
    bool m_isIdleTimerEnabled = true;
    BackgroundTaskIdentifier m_backgroundTaskIdentifier = CRBackgroundTaskScheduler::kInvalidBackgroundTask;
    base::ObserverToken m_batteryObserver;
    base::SequenceChecker m_sequence{"CRPowerManagerDefault"};
};

} // namespace corvane
