/*
 * Drives the usage tracker from outside and reads the result back as report text. Posting the
 * store's "synchronize finished" notification, or calling recordToday, files the manual clock's
 * current day in the preferences. usageReport then prints the stored days inside the window, a
 * true flag as "reported" and a false one as "pending". Tests move the clock or write the stored
 * dictionary directly to set up a state.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/TempDir.h"
#include "base/Clock.h"
#include "base/NotificationCenter.h"
#include "base/UserDefaults.h"
#include "core/services/CRPreferences.h"
#include "peersync/sharing/CRPeerStoreNotifications.h"
#include "peersync/sharing/CRPeerSyncUsageTracker.h"

namespace corvane {
// Named: the unity build puts the suite's files into one unit.
namespace usagetest {

base::Date utc(int y, int m, int d, int hour = 12) {
    using namespace std::chrono;
    const sys_days date = year{y} / month{unsigned(m)} / std::chrono::day{unsigned(d)};
    // Whole days come from the calendar date and the hour is added on top. The default of noon
    // keeps a test date well away from midnight, where the day text changes.
    return base::Date::fromTimeIntervalSince1970(double(duration_cast<seconds>(date.time_since_epoch()).count()) +
                                                 hour * 3600.0);
}

class PeerSyncUsageTracker : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    std::unique_ptr<base::UserDefaults> defaults =
        std::make_unique<base::UserDefaults>((dir.path() / "defaults.plist").string());
    CRContainerPaths paths{(dir.path() / "container").string(), CORVANE_RESOURCES_DIR};
    CRPreferences preferences{defaults.get(), paths, paths.openKeychain()};
    base::NotificationCenter center;
    std::shared_ptr<base::ManualClock> clock = std::make_shared<base::ManualClock>(utc(2024, 5, 1));
    // Declared last: it is built from the members above, and reverse destruction ends it before
    // them.
    CRPeerSyncUsageTracker tracker{preferences, center, clock};
};

TEST_F(PeerSyncUsageTracker, RecordsEachDayOnceAndReportsThemInOrder) {
    EXPECT_EQ(tracker.usageReport(), "No Ditto usage recorded in the last 62 days.\r\n");
    center.post(kPeerStoreSynchronizeFinishedNotification);
    center.post(kPeerStoreSynchronizeFinishedNotification);
    clock->setWallClock(utc(2024, 5, 3, 23));
    center.post(kPeerStoreSynchronizeFinishedNotification);
    EXPECT_EQ(tracker.usageReport(),
              "Tracked days (last 62 days): 2\r\n  2024-05-01: pending\r\n  2024-05-03: pending\r\n");
}

TEST_F(PeerSyncUsageTracker, KeepsTheWindowAndTheFlagsItDidNotWrite) {
    // From 2024-05-01, 62 days back is 2024-02-29, which is still inside the window. Today's flag
    // must stay true, since recording again may not turn it back to pending.
    preferences.setDittoUsageDays(base::ValueDictionary{{"2024-02-28", base::Value(false)},   // 63 days back
                                                        {"2024-02-29", base::Value(true)},    // 62 days back
                                                        {"2024-05-01", base::Value(true)}});  // today, reported
    tracker.recordToday();
    EXPECT_EQ(tracker.usageReport(),
              "Tracked days (last 62 days): 2\r\n  2024-02-29: reported\r\n  2024-05-01: reported\r\n");
}

TEST_F(PeerSyncUsageTracker, AStoredRecordOfAnotherShapeCountsAsNone) {
    // The flag is a string instead of a boolean, so the next recording starts from an empty
    // record.
    preferences.setDittoUsageDays(base::ValueDictionary{{"2024-04-30", base::Value(std::string("yes"))}});
    EXPECT_EQ(tracker.usageReport(), "No Ditto usage recorded in the last 62 days.\r\n");
    tracker.recordToday();
    EXPECT_EQ(tracker.usageReport(), "Tracked days (last 62 days): 1\r\n  2024-05-01: pending\r\n");
}

TEST_F(PeerSyncUsageTracker, DaysAreUtcDays) {
    EXPECT_EQ(CRPeerSyncUsageTracker::dayText(utc(2024, 5, 1, 0)), "2024-05-01");
    EXPECT_EQ(CRPeerSyncUsageTracker::dayText(utc(2024, 5, 1, 0).addingTimeInterval(-1)), "2024-04-30");
    // This is 3600 seconds before the epoch. Rounding towards zero instead of down would give
    // 1970-01-01.
    EXPECT_EQ(CRPeerSyncUsageTracker::dayText(utc(1969, 12, 31, 23)), "1969-12-31");
}

} // namespace usagetest
} // namespace corvane
