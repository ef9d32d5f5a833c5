/*
 * Covers the value types for errors, results and dates, and the manual clock that drives both wall
 * and monotonic time. While a ScopedManualClock lives, Date::now() and Clock::current() both read
 * from it.
 */
#include <gtest/gtest.h>

#include "base/Clock.h"
#include "base/Error.h"
#include "base/Result.h"

using namespace base;

TEST(Error, CarriesTextsAndUnderlyingChain) {
    Error inner(kPOSIXErrorDomain, 2, "No such file");
    Error outer("CorvaneDomain", -1, "Download failed", "The file is missing.");
    outer.setUnderlyingError(inner).setUserInfo("path", "/tmp/x");

    EXPECT_EQ(outer.localizedDescription(), "Download failed");
    EXPECT_EQ(outer.failureReason(), "The file is missing.");
    ASSERT_NE(outer.underlyingError(), nullptr);
    EXPECT_TRUE(outer.underlyingError()->is(kPOSIXErrorDomain, 2));
    EXPECT_EQ(outer.userInfo("path").value_or(""), "/tmp/x");
    EXPECT_FALSE(outer.userInfo("missing").has_value());
    EXPECT_NE(outer.debugDescription().find("No such file"), std::string::npos);
    // With no description given, the text is built from domain and code.
    EXPECT_EQ(Error("X", 7).localizedDescription(), "X error 7");
}

TEST(Result, HoldsValueOrError) {
    Result<int> good = 5;
    Result<int> bad = Error("X", 1);
    EXPECT_TRUE(good.ok());
    EXPECT_EQ(*good, 5);
    EXPECT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().code(), 1);
    EXPECT_EQ(bad.valueOr(9), 9);
    Result<void> done;
    EXPECT_TRUE(done.ok());
}

TEST(Clock, ManualClockMovesWallAndMonotonicTogether) {
    ScopedManualClock manual;
    Date start = Date::now();
    MonoTime mono = Clock::current().monotonicNow();
    int jumps = 0;
    int token = Clock::current().addJumpListener([&] { ++jumps; });
    // A plain Duration counts seconds. One advance must give one jump call, not one for each time
    // scale.
    manual.advance(Duration(90));
    EXPECT_DOUBLE_EQ(Date::now().timeIntervalSince(start), 90.0);
    EXPECT_EQ(Clock::current().monotonicNow() - mono, std::chrono::seconds(90));
    EXPECT_EQ(jumps, 1);

    // A wall-clock change (the user sets the device time) leaves durations alone.
    manual.clock().setWallClock(Date::fromTimeIntervalSince1970(0));
    EXPECT_EQ(Clock::current().monotonicNow() - mono, std::chrono::seconds(90));
    // Removed before `jumps`, which the listener captures by reference, goes out of scope.
    Clock::current().removeJumpListener(token);
}

TEST(Date, ReferenceDateConversions) {
    Date d = Date::fromTimeIntervalSinceReferenceDate(0);
    // The reference date is the start of 2001 in UTC, 978307200 s after the Unix epoch.
    EXPECT_DOUBLE_EQ(d.timeIntervalSince1970(), 978307200.0);
    EXPECT_LT(Date::distantPast(), d);
    EXPECT_EQ(d + Duration(1.5), Date::fromTimeIntervalSince1970(978307201.5));
}
