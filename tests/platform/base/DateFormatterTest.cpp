/*
 * Pins down how instants, zones, calendar days and decimal numbers turn into text and back. Most
 * formatter tests build a DateFormatter through one helper, print the fixed instant kSample or
 * parse a text, and compare strings or seconds since 1970. Parsing yields an optional, so refused
 * text shows as an empty value. Tests that depend on the host's settings change TZ, LC_ALL or LANG
 * through ScopedEnv first, because TimeZone::local() and Locale::current() follow the environment
 * as it stands when they are called.
 */
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/Calendar.h"
#include "base/DateFormatter.h"
#include "base/NumberFormatter.h"
#include "support/ScopedEnv.h"

using base::Calendar;
using base::Date;
using base::DateFormatter;
using base::Locale;
using base::NumberFormatter;
using base::TimeZone;

namespace {

using testsupport::ScopedEnv;

// 2021-03-04 05:06:07.123 UTC
constexpr double kSample = 1614834367.123;

// The POSIX locale is the default so that month names and AM/PM do not vary with the machine
// running the tests. Zone and locale are taken by value and moved into the formatter.
DateFormatter formatter(const std::string& pattern, TimeZone zone, Locale locale = Locale::posix()) {
    DateFormatter f;
    f.setLocale(std::move(locale));
    f.setTimeZone(std::move(zone));
    f.setDateFormat(pattern);
    return f;
}

} // namespace

TEST(DateFormatterTest, PatternsFormatAndRoundTripInEachZone) {
    // Must be set before the table below is built, since its TimeZone::local() rows take their
    // zone from TZ. Berlin is one hour ahead of UTC in March, hence 06:06:07 in those rows.
    ScopedEnv tz("TZ", "Europe/Berlin");
    struct Case {
        const char* pattern;
        TimeZone zone;
        const char* expected;
        bool keepsMilliseconds;
    };
    // A quoted 'Z' is plain text and says nothing about the zone: the local row prints
    // 06:06:07.123Z and reads it back as Berlin time. An unquoted Z or zzz prints the zone itself,
    // and the name depends on how the zone was made: UTC, GMT or GMT+1 for the same instant.
    const Case cases[] = {
        {"yyyy-MM-dd'T'HH:mm:ss.SSS'Z'", TimeZone::utc(), "2021-03-04T05:06:07.123Z", true},
        {"yyyy-MM-dd'T'HH:mm:ss.SSS'Z'", TimeZone::gmtOffset(0), "2021-03-04T05:06:07.123Z", true},
        {"yyyy-MM-dd'T'HH:mm:ss.SSS'Z'", TimeZone::local(), "2021-03-04T06:06:07.123Z", true},
        {"yyyy'-'MM'-'dd'T'HH':'mm':'ss.SSSSSSSZ", TimeZone::utc(), "2021-03-04T05:06:07.1230000+0000", true},
        {"yyyy'-'MM'-'dd'T'HH':'mm':'ss.SSSSSSSZ", TimeZone::local(), "2021-03-04T06:06:07.1230000+0100", true},
        {"yyyy'-'MM'-'dd' 'HH':'mm':'ss' 'Z", TimeZone::gmtOffset(0), "2021-03-04 05:06:07 +0000", false},
        {"yyyy-MM-dd HH:mm:ss zzz", TimeZone::utc(), "2021-03-04 05:06:07 UTC", false},
        {"yyyy-MM-dd HH:mm:ss zzz", TimeZone::gmtOffset(0), "2021-03-04 05:06:07 GMT", false},
        {"yyyy-MM-dd HH:mm:ss zzz", TimeZone::local(), "2021-03-04 06:06:07 GMT+1", false},
        {"MM/dd/yyyy hh:mm:ss a", TimeZone::gmtOffset(0), "03/04/2021 05:06:07 AM", false},
        {"MM/dd/yyyy hh:mm:ss a", TimeZone::local(), "03/04/2021 06:06:07 AM", false},
        {"yyyyMMddHHmmss", TimeZone::utc(), "20210304050607", false},
        {"yyMMddHHmmss", TimeZone::gmtOffset(0), "210304050607", false},
        {"dd MMM yyyy HH:mm:ss", TimeZone::utc(), "04 Mar 2021 05:06:07", false},
        {"YY-MM-dd HH:mm:ss", TimeZone::utc(), "21-03-04 05:06:07", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " in " + c.zone.identifier());
        const auto f = formatter(c.pattern, c.zone);
        EXPECT_EQ(f.stringFromDate(Date::fromTimeIntervalSince1970(kSample)), c.expected);
        const auto parsed = f.dateFromString(c.expected);
        ASSERT_TRUE(parsed.has_value());
        // A pattern without S fields drops the .123, so its text can only lead back to the whole
        // second.
        const double expectedSeconds = c.keepsMilliseconds ? kSample : 1614834367.0;
        EXPECT_NEAR(parsed->timeIntervalSince1970(), expectedSeconds, 1e-6);
    }
}

TEST(DateFormatterTest, SevenFractionDigitsCarryMillisecondsOnly) {
    const auto f = formatter("yyyy-MM-dd'T'HH:mm:ss.SSSSSSS", TimeZone::utc());
    // Digits beyond the millisecond print as zeros...
    EXPECT_EQ(f.stringFromDate(Date::fromTimeIntervalSince1970(kSample + 0.0004)), "2021-03-04T05:06:07.1230000");
    // ...and parsing keeps the milliseconds of a server's seven digits.
    const auto parsed = f.dateFromString("2021-03-04T05:06:07.1239999");
    ASSERT_TRUE(parsed);
    // The expected value is still .123: the digits .1239999 are cut after the millisecond, not
    // rounded up to .124.
    EXPECT_NEAR(parsed->timeIntervalSince1970(), kSample, 1e-6);
}

TEST(DateFormatterTest, RefusesAFractionOfAHundredDigitsInsteadOfEndingTheProcess) {
    // ICU divides by zero on such a field; a server could send it.
    const auto f = formatter("yyyy-MM-dd'T'HH:mm:ss.SSS'Z'", TimeZone::utc());
    // The overlong fraction must come back as an empty optional, and the same formatter must still
    // parse an ordinary fraction afterwards.
    EXPECT_FALSE(f.dateFromString("2024-03-01T10:00:00." + std::string(100, '3') + "Z").has_value());
    EXPECT_TRUE(f.dateFromString("2024-03-01T10:00:00.333Z").has_value());
}

TEST(DateFormatterTest, ParsesOffsetsIntoUTC) {
    const auto z = formatter("yyyy'-'MM'-'dd' 'HH':'mm':'ss' 'Z", TimeZone::gmtOffset(0));
    const auto parsed = z.dateFromString("2021-03-04 05:06:07 +0100");
    ASSERT_TRUE(parsed);
    // The offset in the text wins over the formatter's own GMT zone: 05:06:07 at +0100 is 04:06:07
    // UTC, 3600 seconds before the sample's whole second.
    EXPECT_EQ(parsed->timeIntervalSince1970(), 1614834367.0 - 3600);

    const auto us = formatter("MM/dd/yyyy hh:mm:ss a", TimeZone::gmtOffset(0));
    const auto pm = us.dateFromString("03/04/2021 05:06:07 PM");
    ASSERT_TRUE(pm);
    // Printing through a 24-hour pattern shows that PM was applied: 05 becomes 17.
    EXPECT_EQ(formatter("yyyy-MM-dd HH:mm:ss", TimeZone::utc()).stringFromDate(*pm), "2021-03-04 17:06:07");
}

TEST(DateFormatterTest, RefusesBadText) {
    const auto f = formatter("yyyy-MM-dd HH:mm:ss", TimeZone::utc());
    // Strict parsing needs the whole text to match. The list covers missing fields, trailing text,
    // fields out of range such as 30 February, bytes that are not UTF-8, and a year too large to
    // hold. Each must give an empty optional.
    for (const char* text : {"", "garbage", "2021-03-04", "2021-03-04 05:06:07 trailing", "2021-03-04 05:06",
                             "2021-13-04 05:06:07", "2021-02-30 05:06:07", "2021-03-04 25:06:07",
                             "2021-03-04 05:61:07", "\xff\xfe", "9999999999999999999999-01-01 00:00:00"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(f.dateFromString(text).has_value());
    }
}

TEST(DateFormatterTest, LenientParsingRollsOverOutOfRangeFields) {
    auto f = formatter("yyyy-MM-dd", TimeZone::utc());
    // With leniency on, month 13 of 2021 counts on into January 2022; a strict formatter refuses
    // such a month.
    f.setLenient(true);
    const auto parsed = f.dateFromString("2021-13-01");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(f.stringFromDate(*parsed), "2022-01-01");
}

TEST(DateFormatterTest, ShortStylesFollowTheLocale) {
    DateFormatter f;
    f.setTimeZone(TimeZone::gmtOffset(0));
    f.setLocale(Locale("en_US"));
    f.setDateStyle(DateFormatter::Style::Short);
    f.setTimeStyle(DateFormatter::Style::Short);
    const std::string us = f.stringFromDate(Date::fromTimeIntervalSince1970(kSample));
    // The 15 bytes compared are 12 for "3/4/21, 5:06" and 3 for the UTF-8 form of the space.
    EXPECT_EQ(us.substr(0, 15), "3/4/21, 5:06\xE2\x80\xAF") << us; // narrow no-break space before AM
    // The short time style has no seconds, so the round trip loses 7.123 seconds and ends at
    // 1614834360.
    EXPECT_EQ(f.dateFromString(us)->timeIntervalSince1970(), 1614834360.0);

    // Changing the locale keeps the styles already set, and the next string follows the new
    // locale.
    f.setLocale(Locale("de_DE"));
    EXPECT_EQ(f.stringFromDate(Date::fromTimeIntervalSince1970(kSample)), "04.03.21, 05:06");
    // A pattern replaces the styles.
    f.setDateFormat("HH:mm");
    EXPECT_EQ(f.dateStyle(), DateFormatter::Style::None);
    EXPECT_EQ(f.stringFromDate(Date::fromTimeIntervalSince1970(kSample)), "05:06");
}

TEST(DateFormatterTest, CurrentLocaleComesFromTheEnvironment) {
    struct Case {
        const char* lcAll;
        const char* lang;
        const char* expected;
    };
    // LC_ALL wins over LANG, but an empty LC_ALL counts as not set, so the last row falls through
    // to en_GB. The encoding and the modifier are cut off: "fr_FR.UTF-8@euro" gives "fr_FR". "C",
    // or no setting at all, means the POSIX locale.
    const Case cases[] = {
        {nullptr, nullptr, "en_US_POSIX"},
        {nullptr, "C", "en_US_POSIX"},
        {nullptr, "de_DE.UTF-8", "de_DE"},
        {"fr_FR.UTF-8@euro", "de_DE.UTF-8", "fr_FR"},
        {"", "en_GB", "en_GB"},
    };
    for (const auto& c : cases) {
        ScopedEnv all("LC_ALL", c.lcAll);
        ScopedEnv lang("LANG", c.lang);
        EXPECT_EQ(Locale::current().identifier(), c.expected);
    }
}

TEST(DateFormatterTest, TimeZonesByNameAndOffset) {
    EXPECT_EQ(TimeZone::utc().identifier(), "UTC");
    EXPECT_EQ(TimeZone::gmtOffset(0).identifier(), "GMT+0");
    // Minus 19800 seconds is five and a half hours west, printed with two-digit hours and minutes,
    // whereas a zero offset prints as "GMT+0".
    EXPECT_EQ(TimeZone::gmtOffset(-5 * 3600 - 1800).identifier(), "GMT-05:30");
    EXPECT_EQ(TimeZone::gmtOffset(3600).secondsFromGMT(Date()), 3600);
    EXPECT_FALSE(TimeZone::named("Not/AZone"));
    ASSERT_TRUE(TimeZone::named("Europe/Berlin"));
    // Summer time counts.
    EXPECT_EQ(TimeZone::named("Europe/Berlin")->secondsFromGMT(Date::fromTimeIntervalSince1970(1625097600)), 7200);
    {
        ScopedEnv tz("TZ", "America/New_York");
        EXPECT_EQ(TimeZone::local().identifier(), "America/New_York");
    }
    {
        // POSIX allows a colon before a zone name in TZ; it must not end up in the identifier.
        ScopedEnv tz("TZ", ":Asia/Tokyo");
        EXPECT_EQ(TimeZone::local().identifier(), "Asia/Tokyo");
    }
}

TEST(DateFormatterTest, CopiesAreIndependent) {
    auto a = formatter("yyyy", TimeZone::utc());
    auto b = a;
    // If the copy shared its pattern with the original, this call would make a print "03" as well.
    b.setDateFormat("MM");
    EXPECT_EQ(a.stringFromDate(Date::fromTimeIntervalSince1970(kSample)), "2021");
    EXPECT_EQ(b.stringFromDate(Date::fromTimeIntervalSince1970(kSample)), "03");
}

TEST(CalendarTest, DaysBetweenCountsCalendarDaysInTheZone) {
    const auto berlin = *TimeZone::named("Europe/Berlin");
    // 2021-03-27 23:30 and 2021-03-28 00:30 Berlin time, across the switch to summer time.
    const Date lateSaturday = Date::fromTimeIntervalSince1970(1616884200);
    const Date earlySunday = Date::fromTimeIntervalSince1970(1616887800);
    struct Case {
        Date from;
        Date to;
        TimeZone zone;
        long days;
    };
    // The two instants are one hour apart but on different dates in Berlin. In UTC they are 22:30
    // and 23:30 on the same Saturday, so the count there is 0. Swapping the arguments flips the
    // sign.
    const Case cases[] = {
        {lateSaturday, earlySunday, berlin, 1},
        {earlySunday, lateSaturday, berlin, -1},
        {lateSaturday, earlySunday, TimeZone::utc(), 0},
        {lateSaturday, Calendar::addingDays(lateSaturday, 62, berlin), berlin, 62},
        // 62 times 24 hours from 23:30 in winter ends after midnight in summer.
        {lateSaturday, lateSaturday.addingTimeInterval(62 * 86400.0), berlin, 63},
        {lateSaturday, lateSaturday, berlin, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Calendar::daysBetween(c.from, c.to, c.zone), c.days);
    }
    // Berlin's midnight lies 1800 seconds before 00:30, that is 1616887800 - 1800.
    EXPECT_EQ(Calendar::startOfDay(earlySunday, berlin).timeIntervalSince1970(), 1616886000.0);
    // A calendar day across the change is 23 hours long.
    EXPECT_EQ(Calendar::addingDays(lateSaturday, 1, berlin).timeIntervalSince(lateSaturday), 23 * 3600.0);
}

TEST(NumberFormatterTest, OneFractionDigitHalfUpWithGrouping) {
    struct Case {
        double value;
        const char* locale;
        const char* expected;
    };
    // Halves move away from zero: 0.25 gives 0.3 and -0.25 gives -0.3, where rounding to even
    // would give 0.2. As a double, 0.15 lies slightly below the half, yet 0.2 is expected, so
    // rounding must go by the decimal digits and not the exact binary value.
    const Case cases[] = {
        {0, "en_US", "0.0"},
        {1023, "en_US", "1,023.0"},
        {1.5, "en_US", "1.5"},
        {0.25, "en_US", "0.3"},
        {0.15, "en_US", "0.2"},
        {-0.25, "en_US", "-0.3"},
        {1234567.89, "de_DE", "1.234.567,9"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NumberFormatter::formatDecimal(c.value, 1, Locale(c.locale)), c.expected) << c.value;
    }
}

// The host's zone asked for from several threads at once, as formatters made
// on several queues do (the thread sanitizer's build tells a race).
TEST(DateFormatterTest, TheHostZoneIsAskedForFromManyThreadsAtOnce) {
    ScopedEnv tz("TZ", nullptr);
    // Read on this thread before the others start, as the value they must all agree with. TZ stays
    // untouched until they have been joined.
    const std::string expected = TimeZone::local().identifier();
    std::vector<std::thread> threads;
    std::vector<std::string> seen(8);
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] {
            // Each thread writes only its own element, and the vector is not resized while they
            // run, so the test itself adds no race. The strings are read after the joins.
            for (int k = 0; k < 20; ++k) seen[i] = TimeZone::local().identifier();
        });
    for (auto& t : threads) t.join();
    for (const std::string& zone : seen) EXPECT_EQ(zone, expected);
}
