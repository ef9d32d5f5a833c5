#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/Date.h"
#include "base/ObserverToken.h"

namespace base {
class Clock;
class NotificationCenter;
}

namespace corvane {

class CRPreferences;

// The days on which peer sync ran, for the diagnostic report: each
// kPeerStoreSynchronizeFinishedNotification records today (its UTC day,
// "yyyy-MM-dd") as pending in "dittoUsageDays", and days older than the
// window fall out. Safe from any thread: the read-modify-write of the setting
// is serialised, and the notification may come from any queue.
class CRPeerSyncUsageTracker {
public:
    static constexpr int kWindowDays = 62;

    CRPeerSyncUsageTracker(CRPreferences& preferences, base::NotificationCenter& center,
                           std::shared_ptr<base::Clock> clock);
    ~CRPeerSyncUsageTracker();
    CRPeerSyncUsageTracker(const CRPeerSyncUsageTracker&) = delete;
    CRPeerSyncUsageTracker& operator=(const CRPeerSyncUsageTracker&) = delete;

    void recordToday();
    // "Tracked days (last 62 days): N" and a line per day ("pending" or
    // "reported"), or "No Ditto usage recorded in the last 62 days.", each
    // line ended by "\r\n".
    std::string usageReport();

    // The UTC day of a date, "yyyy-MM-dd".
    static std::string dayText(base::Date date);

private:
    std::map<std::string, bool> loadUsageDays() const;

    CRPreferences& m_preferences;
    std::shared_ptr<base::Clock> m_clock;
    std::mutex m_mutex;
    base::ObserverToken m_observation;
};

} // namespace corvane
