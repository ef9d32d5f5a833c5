/*
 * Keeps a dated list of the days with peer sync in the settings and turns it into text for a
 * report. Each finished notification leads to recordToday, which loads the stored days, adds
 * today, drops those before the window and writes the rest back. The settings hold the only copy,
 * so one mutex guards each access to it from here.
 */
#include "peersync/sharing/CRPeerSyncUsageTracker.h"

#include <chrono>
#include <cmath>
#include <cstdio>

#include "base/Clock.h"
#include "base/NotificationCenter.h"
#include "base/Value.h"
#include "core/services/CRPreferences.h"
#include "peersync/sharing/CRPeerStoreNotifications.h"

namespace corvane {

CRPeerSyncUsageTracker::CRPeerSyncUsageTracker(CRPreferences& preferences, base::NotificationCenter& center,
                                               std::shared_ptr<base::Clock> clock)
    : m_preferences(preferences), m_clock(std::move(clock)) {
    // The handler holds a bare this, so the observation must end before the object does.
    m_observation =
        center.addObserver(kPeerStoreSynchronizeFinishedNotification, nullptr, nullptr, [this] { recordToday(); });
}

CRPeerSyncUsageTracker::~CRPeerSyncUsageTracker() { m_observation.reset(); }

std::string CRPeerSyncUsageTracker::dayText(base::Date date) {
    using namespace std::chrono;
    // Rounds down, not towards zero: -0.5 seconds becomes -1 and falls on the last day of 1969.
    const auto seconds = static_cast<long long>(std::floor(date.timeIntervalSince1970()));
    const year_month_day day{floor<days>(sys_seconds{std::chrono::seconds{seconds}})};
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", int(day.year()), unsigned(day.month()), unsigned(day.day()));
    return text;
}

// A stored value that is not a map of days to flags counts as none.
std::map<std::string, bool> CRPeerSyncUsageTracker::loadUsageDays() const {
    // Takes no lock itself: callers hold m_mutex, which can't be locked twice by one thread.
    std::map<std::string, bool> days;
    auto stored = m_preferences.dittoUsageDays();
    if (!stored) return days;
    for (const auto& [key, value] : *stored) {
        if (!value.isBool()) return {};
        days[key] = value.boolValue();
    }
    return days;
}

void CRPeerSyncUsageTracker::recordToday() {
    const base::Date now = m_clock->now();
    const std::string today = dayText(now);
    // Zero-padded days sort as text in date order. On 4 March of a common year the cutoff is 1
    // January: that day stays, 31 December goes.
    const std::string cutOff = dayText(now.addingTimeInterval(-86400.0 * kWindowDays));
    std::lock_guard lock(m_mutex);
    auto days = loadUsageDays();
    days.emplace(today, false); // an existing day keeps its flag
    base::ValueDictionary kept;
    for (const auto& [day, reported] : days)
        if (day >= cutOff) kept[day] = base::Value(reported);
    m_preferences.setDittoUsageDays(kept);
}

std::string CRPeerSyncUsageTracker::usageReport() {
    std::map<std::string, bool> days;
    {
        // Only the load needs the lock; the text is built from the copy.
        std::lock_guard lock(m_mutex);
        days = loadUsageDays();
    }
    const std::string window = std::to_string(kWindowDays);
    if (days.empty()) return "No Ditto usage recorded in the last " + window + " days.\r\n";
    std::string report = "Tracked days (last " + window + " days): " + std::to_string(days.size()) + "\r\n";
    for (const auto& [day, reported] : days) report += "  " + day + ": " + (reported ? "reported" : "pending") + "\r\n";
    return report;
}

} // namespace corvane
