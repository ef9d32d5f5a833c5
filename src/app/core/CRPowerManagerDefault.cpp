/*
 * Decides whether the screen may dim and lock, and mirrors that decision into the application's
 * idle-timer flag. The constructor turns battery monitoring on, subscribes to state changes and
 * applies the rule once. Later battery notifications read the preferences and the battery state
 * afresh and end in the same setter. The held background task is separate from all this and shares
 * only the object.
 */
#include "app/core/CRPowerManagerDefault.h"

#include "app/core/CRAppCoreNotifications.h"
#include "base/NotificationCenter.h"
#include "core/services/CRPreferences.h"
#include "ui/Application.h"

namespace corvane {

CRPowerManagerDefault::CRPowerManagerDefault(CRPreferences& preferences, std::shared_ptr<CRBatteryMonitor> battery,
                                             std::shared_ptr<CRBackgroundTaskScheduler> scheduler)
    : m_preferences(preferences), m_battery(battery ? std::move(battery) : std::make_shared<CRBatteryMonitor>()),
      m_scheduler(std::move(scheduler)) {
    // Comes before the first sleep rule: a monitor that is off can report Unknown, which the rule
    // takes as off the charger.
    m_battery->setBatteryMonitoringEnabled(true);
    // The token ends the observation with this object.
    m_batteryObserver = base::NotificationCenter::defaultCenter().addObserver(
        kBatteryStateDidChangeNotification, nullptr, nullptr,
        [this] { batteryStateDidChangeAction(); });
    applySleepRule();
}

CRPowerManagerDefault::~CRPowerManagerDefault() = default;

bool CRPowerManagerDefault::shouldAllowIdleTimer(const CRPreferences& preferences,
                                                 CRBatteryMonitor::BatteryState state) {
    if (!preferences.sleepMode()) return false;
    if (preferences.appGoesIdleDuringCharging()) return true;
    // Full blocks the idle timer like Charging, since a full battery still sits on the charger.
    return state != CRBatteryMonitor::BatteryState::Charging && state != CRBatteryMonitor::BatteryState::Full;
}

bool CRPowerManagerDefault::shouldAllowIdleTimer() const {
    return shouldAllowIdleTimer(m_preferences, m_battery->batteryState());
}

// Once this has stored false, battery changes are ignored until a direct call here or to
// applySleepRule() allows the timer again.
void CRPowerManagerDefault::setIdleTimerEnabled(bool enabled) {
    m_sequence.check();
    m_isIdleTimerEnabled = enabled;
    ui::Application::shared().setIdleTimerDisabled(!enabled);
}

void CRPowerManagerDefault::batteryStateDidChangeAction() {
    m_sequence.check();
    // While start-up, a synchronisation or the rule itself keeps the screen
    // on, a battery change changes nothing.
    if (!m_isIdleTimerEnabled) return;
    applySleepRule();
}

void CRPowerManagerDefault::endBackgroundTask() {
    m_sequence.check();
    if (m_backgroundTaskIdentifier == CRBackgroundTaskScheduler::kInvalidBackgroundTask) return;
    if (m_scheduler) m_scheduler->endBackgroundTask(m_backgroundTaskIdentifier);
    // Forgetting the identifier makes a second call return at the check above, so no task is ended
    // twice.
    m_backgroundTaskIdentifier = CRBackgroundTaskScheduler::kInvalidBackgroundTask;
}

} // namespace corvane
