/*
 * Checks path joining, clock-value parsing and delayed actions. The first two tests walk tables of
 * input and expected result and print the failing input. The last one drives the main run loop
 * itself, since the actions it queues run there and not inside the call that queues them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "base/RunLoop.h"
#include "core/services/TextExtensions.h"

namespace corvane {
namespace {

TEST(TextExtensionsTest, PathExtensionIsAppendedOnceWithoutATrailingSlash) {
    const struct {
        const char* path;
        const char* extension;
        const char* expected;
    } cases[] = {
        {"report", "pdf", "report.pdf"},
        {"folder/", "zip", "folder.zip"},
        {"/a/b//", "plist", "/a/b.plist"},
        {"archive.tar", "gz", "archive.tar.gz"},
        // Not an extension, or nothing to extend: joined as they are.
        {"report", "", "report."},
        {"report", "a/b", "report.a/b"},
        {"", "pdf", ".pdf"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(appendingPathExtension(c.path, c.extension), c.expected) << c.path << " + " << c.extension;
    }
}

TEST(TextExtensionsTest, ClockValuesReadAsSeconds) {
    const struct {
        const char* text;
        // For example "00:05:01.200" is 5 * 60 + 1.2 = 301.2 and "7.25h" is 7.25 * 3600 = 26100.
        // Rejected text also reads as 0, so a caller cannot tell it from a real zero.
        double seconds;
    } cases[] = {
        {"00:05:01.200", 301.2}, {"01:30", 90},   {"12.500", 12.5},     {"2345ms", 2.345},
        {"7.25h", 26100},        {"13min", 780},  {" \t13min\t ", 780}, {"1:02:03", 3723},
        {"00:00.5", 0.5},        {"letters", 0},  {"", 0},              {"   ", 0},
        {"24:00:00", 0},         {"00:61", 0},    {"12.5s", 0},         {"-3ms", 0},
        {"1:2:3", 0},            {"123.4567", 0},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(secondsFromClockValue(c.text), c.seconds, 1e-9) << '"' << c.text << '"';
    }
}

TEST(TextExtensionsTest, DelayedActionRunsLaterOnTheMainQueue) {
    int runs = 0;
    runAfterDelay(0, [&] { ++runs; });
    // A delay that is not a number must still run the action, not drop it.
    runAfterDelay(std::numeric_limits<double>::quiet_NaN(), [&] { ++runs; });
    EXPECT_EQ(runs, 0) << "never at once";
    // The actions hold runs by reference, so both have to finish before the test returns; the
    // duration is only the upper limit of the wait.
    EXPECT_TRUE(base::RunLoop::main().runUntil([&] { return runs == 2; }, base::Duration(10)));
    bool late = false;
    runAfterDelay(0.05, [&] { late = true; });
    EXPECT_TRUE(base::RunLoop::main().runUntil([&] { return late; }, base::Duration(10)));
}

} // namespace
} // namespace corvane
