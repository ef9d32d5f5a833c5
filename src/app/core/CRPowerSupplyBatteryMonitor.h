#pragma once

#include <memory>
#include <string>

#include "app/core/CRBatteryMonitor.h"
#include "base/Date.h"
#include "base/SequenceChecker.h"

namespace base {
class NotificationCenter;
class Timer;
} // namespace base

namespace corvane {

// The battery as the kernel's power-supply class shows it: each entry of
// the folder (normally /sys/class/power_supply) has a "type"; batteries give
// "status" and "capacity", chargers (mains, USB) give "online". The kernel
// sends no notice when these files change, so while monitoring is on the
// folder is read again every `interval` on the main run loop, and a change
// is posted on `center`. A machine without a battery reports Unknown and -1.
// Main thread only.
class CRPowerSupplyBatteryMonitor : public CRBatteryMonitor {
public:
    static constexpr const char* kDefaultFolder = "/sys/class/power_supply";
    // Entries and bytes read at most, whatever the folder holds.
    static constexpr int kMaxEntries = 32;
    static constexpr std::size_t kMaxValueBytes = 64;

    CRPowerSupplyBatteryMonitor(base::NotificationCenter& center, std::string folder = kDefaultFolder,
                                base::Duration interval = base::Duration(5.0));
    ~CRPowerSupplyBatteryMonitor() override;

    void setBatteryMonitoringEnabled(bool enabled) override;
    bool isBatteryMonitoringEnabled() const { return m_timer != nullptr; }
    BatteryState batteryState() const override { return m_state; }
    double batteryLevel() const override { return m_level; }

    // Reads the folder now and posts what changed (the timer does this).
    void refresh();

    struct Reading {
        BatteryState state = BatteryState::Unknown;
        double level = -1;
    };
    // What the folder shows now.
    static Reading read(const std::string& folder);

private:
    base::NotificationCenter& m_center;
    std::string m_folder;
    base::Duration m_interval;
    std::unique_ptr<base::Timer> m_timer;
    BatteryState m_state = BatteryState::Unknown;
    double m_level = -1;
    base::SequenceChecker m_sequence{"CRPowerSupplyBatteryMonitor"};
};

} // namespace corvane
