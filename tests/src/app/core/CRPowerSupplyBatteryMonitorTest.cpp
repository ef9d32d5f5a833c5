/*
 * Checks how battery state and level are read from a power-supply folder, and how changes are
 * announced while monitoring is on. The tests write such a folder into a temporary directory. Two
 * of them take a single reading and compare it; the third runs a monitor with its own notification
 * center under manual time. There the order is: rewrite the folder, advance the clock, run the
 * main loop, then look at what was posted.
 */
#include "app/core/CRAppCoreNotifications.h"
#include "app/core/CRPowerSupplyBatteryMonitor.h"

#include <gtest/gtest.h>

#include <map>

#include "support/TempDir.h"
#include "base/Clock.h"
#include "base/NotificationCenter.h"
#include "ui/MainThread.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using State = CRBatteryMonitor::BatteryState;
using Entry = std::map<std::string, std::string>;

// A power-supply folder as the kernel lays it out: one folder per supply,
// one small file per attribute, values ending in a new line.
void writeSupplies(const testsupport::TempDir& dir, const std::map<std::string, Entry>& supplies) {
    // The folder is cleared first, so nothing from the previous call lingers and each call must
    // describe all supplies in full. It is then created again, so an empty map gives an existing,
    // empty folder and not a missing one.
    std::filesystem::remove_all(dir.path());
    std::filesystem::create_directories(dir.path());
    for (auto& [name, attributes] : supplies)
        for (auto& [attribute, value] : attributes) testsupport::writeFile(dir / name / attribute, value + "\n");
}

TEST(CRPowerSupplyBatteryMonitorTest, ReadsStateAndLevelFromTheFolder) {
    struct Case {
        const char* what;
        std::map<std::string, Entry> supplies;
        State state;
        double level;
    };
    // The two differ only in "online", which decides what "Not charging" means: on the charger it
    // counts as Full, even at 79 percent, and off the charger as Unplugged.
    const Entry mainsOn{{"type", "Mains"}, {"online", "1"}};
    const Entry mainsOff{{"type", "Mains"}, {"online", "0"}};
    // A level is the capacity divided by 100, so 57 gives 0.57, and -1 means that no usable
    // capacity was found. Two batteries at 20 and 60 average to 40, hence 0.40. The type of a
    // supply decides its role and not its folder name: one case has its mains supply under "USB".
    const std::vector<Case> cases{
        {"no supplies at all", {}, State::Unknown, -1},
        {"a desktop: mains only", {{"AC", mainsOn}}, State::Unknown, -1},
        {"discharging", {{"BAT0", {{"type", "Battery"}, {"status", "Discharging"}, {"capacity", "57"}}}, {"AC", mainsOff}},
         State::Unplugged, 0.57},
        {"charging", {{"BAT0", {{"type", "Battery"}, {"status", "Charging"}, {"capacity", "80"}}}, {"AC", mainsOn}},
         State::Charging, 0.80},
        {"full", {{"BAT0", {{"type", "Battery"}, {"status", "Full"}, {"capacity", "100"}}}}, State::Full, 1.0},
        {"held below full on the charger",
         {{"BAT0", {{"type", "Battery"}, {"status", "Not charging"}, {"capacity", "79"}}}, {"AC", mainsOn}},
         State::Full, 0.79},
        {"not charging and off the charger",
         {{"BAT0", {{"type", "Battery"}, {"status", "Not charging"}, {"capacity", "40"}}}, {"AC", mainsOff}},
         State::Unplugged, 0.40},
        {"status unknown, on the charger", {{"BAT0", {{"type", "Battery"}, {"status", "Unknown"}}}, {"USB", mainsOn}},
         State::Charging, -1},
        {"two batteries: one charging wins, levels averaged",
         {{"BAT0", {{"type", "Battery"}, {"status", "Discharging"}, {"capacity", "20"}}},
          {"BAT1", {{"type", "Battery"}, {"status", "Charging"}, {"capacity", "60"}}}},
         State::Charging, 0.40},
        {"an empty bay is no battery", {{"BAT0", {{"type", "Battery"}, {"present", "0"}, {"status", "Full"}}}},
         State::Unknown, -1},
        {"garbage capacity is no level",
         {{"BAT0", {{"type", "Battery"}, {"status", "Discharging"}, {"capacity", "lots"}}}}, State::Unplugged, -1},
        {"capacity out of range is no level",
         {{"BAT0", {{"type", "Battery"}, {"status", "Discharging"}, {"capacity", "250"}}}}, State::Unplugged, -1},
        {"an entry without a type is skipped", {{"odd", {{"status", "Charging"}}}}, State::Unknown, -1},
    };
    testsupport::TempDir dir;
    for (auto& c : cases) {
        writeSupplies(dir, c.supplies);
        auto reading = CRPowerSupplyBatteryMonitor::read(dir.str());
        EXPECT_EQ(reading.state, c.state) << c.what;
        // Compared with a tolerance of a few last digits, as dividing and averaging need not give
        // exactly the literal in the table.
        EXPECT_DOUBLE_EQ(reading.level, c.level) << c.what;
    }
    // A folder that does not exist reads as Unknown, just like one without supplies.
    EXPECT_EQ(CRPowerSupplyBatteryMonitor::read((dir / "missing").string()).state, State::Unknown);
}

TEST(CRPowerSupplyBatteryMonitorTest, AnAttributeFileIsReadOnlyAsFarAsItsLimit) {
    testsupport::TempDir dir;
    // The word is followed by 1 << 20, that is 1,048,576, blanks. The cut falls among them and
    // also removes the final new line, so the reader has to strip trailing blanks to recognise the
    // word.
    writeSupplies(dir, {{"BAT0", {{"type", "Battery"}, {"status", "Charging" + std::string(1 << 20, ' ')}}}});
    // The status is cut at the limit, read no further, and still understood.
    EXPECT_EQ(CRPowerSupplyBatteryMonitor::read(dir.str()).state, State::Charging);
}

TEST(CRPowerSupplyBatteryMonitorTest, PostsChangesWhileMonitoringAndStopsWhenTurnedOff) {
    base::ScopedManualClock clock;
    testsupport::TempDir dir;
    writeSupplies(dir, {{"BAT0", {{"type", "Battery"}, {"status", "Discharging"}, {"capacity", "50"}}}});
    // A center of its own, so no other observer or sender takes part. It is declared before the
    // monitor and therefore outlives it.
    base::NotificationCenter center;
    std::vector<std::string> posts;
    auto stateToken = center.addObserver(kBatteryStateDidChangeNotification, nullptr, nullptr,
                                         [&] { posts.push_back(kBatteryStateDidChangeNotification.str()); });
    auto levelToken = center.addObserver(kBatteryLevelDidChangeNotification, nullptr, nullptr,
                                         [&] { posts.push_back(kBatteryLevelDidChangeNotification.str()); });
    CRPowerSupplyBatteryMonitor monitor(center, dir.str(), base::Duration(5.0));
    EXPECT_EQ(monitor.batteryState(), State::Unknown) << "nothing is read before monitoring starts";

    // The first reading is taken at once, within this call: state and level are there without a
    // turn of the main loop.
    monitor.setBatteryMonitoringEnabled(true);
    EXPECT_EQ(monitor.batteryState(), State::Unplugged);
    EXPECT_DOUBLE_EQ(monitor.batteryLevel(), 0.5);
    EXPECT_TRUE(posts.empty()) << "the first reading is no change";

    // Only the status changes and the capacity stays at 50, so a state notification is due and no
    // level notification.
    writeSupplies(dir, {{"BAT0", {{"type", "Battery"}, {"status", "Charging"}, {"capacity", "50"}}}});
    clock.advance(4s);
    ui::runMainLoopUntilIdle();
    EXPECT_TRUE(posts.empty()) << "read again only when the interval is over";
    // 4 s and 1 s make exactly the interval of 5 s, at which the folder must be read again.
    clock.advance(1s);
    ui::runMainLoopUntilIdle();
    EXPECT_EQ(posts, std::vector<std::string>{kBatteryStateDidChangeNotification.str()});
    EXPECT_EQ(monitor.batteryState(), State::Charging);

    // Now only the capacity changes, from 50 to 51. The total of two posts shows that the
    // unchanged state was not announced again.
    writeSupplies(dir, {{"BAT0", {{"type", "Battery"}, {"status", "Charging"}, {"capacity", "51"}}}});
    clock.advance(5s);
    ui::runMainLoopUntilIdle();
    EXPECT_EQ(posts.back(), kBatteryLevelDidChangeNotification);
    EXPECT_EQ(posts.size(), 2u);

    monitor.setBatteryMonitoringEnabled(false);
    // Turning monitoring off forgets the last reading, although the folder still says "Charging".
    EXPECT_EQ(monitor.batteryState(), State::Unknown);
    // Both state and level differ from the last reading, and 20 s covers four intervals, so a
    // timer left running would show up as further posts.
    writeSupplies(dir, {{"BAT0", {{"type", "Battery"}, {"status", "Full"}, {"capacity", "100"}}}});
    clock.advance(20s);
    ui::runMainLoopUntilIdle();
    EXPECT_EQ(posts.size(), 2u) << "no reading once monitoring is off";
}

} // namespace
} // namespace corvane
