#pragma once

namespace corvane {

// The battery's charging state, as the power manager asks it. This base is
// the stand-in for a device whose battery cannot be read: monitoring does
// nothing and the state is always unknown. A monitor that can tell posts
// kBatteryStateDidChangeNotification on the main queue when the state changes
// (kBatteryLevelDidChangeNotification when the level does).
class CRBatteryMonitor {
public:
    enum class BatteryState { Unknown, Unplugged, Charging, Full };

    virtual ~CRBatteryMonitor() = default;
    virtual void setBatteryMonitoringEnabled(bool) {}
    virtual BatteryState batteryState() const { return BatteryState::Unknown; }
    // The charge from 0 to 1, or -1 when it is not known.
    virtual double batteryLevel() const { return -1; }
};

} // namespace corvane
