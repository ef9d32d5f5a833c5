/*
 * Checks how dates are written and read: fixed GMT patterns, the several text forms a server may
 * send, and day arithmetic. The zone and locale are set to Berlin and US English for each test, so
 * a formatter that fell back on local settings would give a visibly different text. Two families
 * of readers differ on a text without an offset: createDateFromString and the synchronizer20
 * functions take it as UTC, synchronizerDateFormatter as local time. Expected dates are built with
 * utc, which does not use the code under test.
 */
#include "core/services/CRDateFormatter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <thread>

#include "support/ScopedEnv.h"

namespace {

using corvane::CRDateFormatter;
using testsupport::ScopedEnv;

// Builds a date from UTC fields. The tm structure counts years from 1900 and months from 0, so
// 2021-03 becomes 121 and 2. It holds whole seconds, which is why the fraction is added to the
// result.
base::Date utc(int year, int month, int day, int hour, int minute, int second, double fraction = 0) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // timegm reads the fields as UTC whatever TZ says, whereas mktime would shift them by Berlin's
    // offset.
    return base::Date::fromTimeIntervalSince1970(static_cast<double>(timegm(&tm)) + fraction);
}

class CRDateFormatterTest : public testing::Test {
protected:
    ScopedEnv m_zone{"TZ", "Europe/Berlin"};
    ScopedEnv m_locale{"LC_ALL", "en_US.UTF-8"};
};

TEST_F(CRDateFormatterTest, FixedFormsWriteTheirPatternInGMT) {
    // The afternoon hour tells 24-hour patterns from the 12-hour one, 17 against 05 PM, and Berlin
    // time would show 18. The half second appears in the custom pattern alone, as ".500"; the
    // others cut it off.
    const base::Date date = utc(2021, 3, 4, 17, 6, 7, 0.5);
    struct Case {
        const char* name;
        base::DateFormatter formatter;
        const char* text;
    };
    const Case cases[] = {
        {"dateFormatterFromISO8601", CRDateFormatter::dateFormatterFromISO8601(), "2021-03-04 17:06"},
        {"utcDateTimeFormatter", CRDateFormatter::utcDateTimeFormatter(), "2021-03-04 17:06"},
        {"utcDateFormatter", CRDateFormatter::utcDateFormatter(), "2021-03-04"},
        {"utcTimeFormatter", CRDateFormatter::utcTimeFormatter(), "17:06"},
        {"zDateFormatter", CRDateFormatter::zDateFormatter(), "2021-03-04 17:06:07 +0000"},
        {"usDateFormatter", CRDateFormatter::usDateFormatter(), "03/04/2021 05:06:07 PM"},
        {"eReportUploadDateFormatter", CRDateFormatter::eReportUploadDateFormatter(), "20210304170607"},
        {"briefingUploadDateFormatter", CRDateFormatter::briefingUploadDateFormatter(), "210304170607"},
        {"custom", CRDateFormatter::customDateFormatterForFormat("yyyy-MM-dd'T'HH:mm:ss.SSS'Z'"),
         "2021-03-04T17:06:07.500Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.formatter.stringFromDate(date), c.text);
        // The POSIX locale holds although LC_ALL names another, so names and digits do not change
        // with the user's settings.
        EXPECT_EQ(c.formatter.locale(), base::Locale::posix());
        EXPECT_EQ(c.formatter.timeZone(), base::TimeZone::gmtOffset(0));
    }
    // The short style has no fixed pattern, so its zone and styles are compared and not a text.
    auto shortStyle = CRDateFormatter::dateFormatterShortStyle();
    EXPECT_EQ(shortStyle.timeZone(), base::TimeZone::gmtOffset(0));
    EXPECT_EQ(shortStyle.dateStyle(), base::DateFormatter::Style::Short);
    EXPECT_EQ(shortStyle.timeStyle(), base::DateFormatter::Style::Short);
}

// Getters hand out formatters that callers may change freely. If they returned one shared object,
// the new pattern set on mine would show up in the next call to the same getter.
TEST_F(CRDateFormatterTest, ReconfiguringAHandedOutFormatterAffectsNoOtherCaller) {
    auto mine = CRDateFormatter::utcTimeFormatter();
    mine.setDateFormat("yyyy-MM-dd'T'HH:mm:ss.SSS'Z'");
    mine.setTimeZone(base::TimeZone::utc());
    EXPECT_EQ(CRDateFormatter::utcTimeFormatter().dateFormat(), "HH:mm");
    auto custom = CRDateFormatter::customDateFormatterForFormat("yyyy");
    custom.setDateFormat("MM");
    EXPECT_EQ(CRDateFormatter::customDateFormatterForFormat("yyyy").dateFormat(), "yyyy");

    // Callers on several threads re-pattern their formatters while others
    // write the getter's own form.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                auto formatter = CRDateFormatter::zDateFormatter();
                // Threads 0 and 2 change the pattern while 1 and 3 write with it, 200 rounds each.
                // A formatter shared behind the getter would now and then give "17" in place of
                // the full text.
                if (t % 2 == 0) {
                    formatter.setDateFormat("HH");
                } else if (formatter.stringFromDate(utc(2021, 3, 4, 17, 6, 7)) != "2021-03-04 17:06:07 +0000") {
                    ++wrong;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong, 0);
}

// An offset is subtracted to reach UTC: 05:06:07 at +01:00 is 04:06:07, and at -0230 it is
// 07:36:07. Texts with no offset are taken as UTC, and a date alone as midnight. Text that fits no
// form, or fits one with impossible fields such as month 13, gives no date.
TEST_F(CRDateFormatterTest, CreateDateFromServerForms) {
    struct Case {
        const char* text;
        std::optional<base::Date> date;
    };
    const Case cases[] = {
        {"2021-03-04 05:06:07 +01:00", utc(2021, 3, 4, 4, 6, 7)},
        {"2021-03-04 05:06:07 -0230", utc(2021, 3, 4, 7, 36, 7)},
        {"03/04/2021 05:06:07 PM", utc(2021, 3, 4, 17, 6, 7)},
        {"03/04/2021 05:06:07 AM", utc(2021, 3, 4, 5, 6, 7)},
        {"2021-03-04T05:06:07+0100", utc(2021, 3, 4, 4, 6, 7)},
        {"2021-03-04T05:06:07+01:00", utc(2021, 3, 4, 4, 6, 7)},
        {"2021-03-04T05:06:07", utc(2021, 3, 4, 5, 6, 7)},
        {"2021-03-04 05:06:07", utc(2021, 3, 4, 5, 6, 7)},
        {"2021-03-04T05:06:07.1234567+0000", utc(2021, 3, 4, 5, 6, 7, 0.123)},
        {"2021-03-04", utc(2021, 3, 4, 0, 0, 0)},
        {"", std::nullopt},
        {"ab", std::nullopt},
        {":0", std::nullopt},
        {"13/45/2021 99:00:00 PM", std::nullopt},
        {"not a date", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto date = CRDateFormatter::createDateFromString(c.text);
        // Stops the test when just one side has a date, so c.date can be dereferenced below.
        ASSERT_EQ(date.has_value(), c.date.has_value());
        if (date) {
            // The tolerance of half a millisecond lets a seven-digit fraction count as equal
            // whether it was cut to .123 or read in full as .1234567.
            EXPECT_NEAR(date->timeIntervalSince1970(), c.date->timeIntervalSince1970(), 0.0005);
        }
    }
}

// Texts of the commonest shapes are read with the one form they can be in;
// fields out of range still find no date, and texts near those shapes
// still go through every form.
TEST_F(CRDateFormatterTest, CommonShapesReadTheSameDatesAsEveryForm) {
    struct Case {
        const char* text;
        std::optional<base::Date> date;
    };
    // Field checks follow the calendar: 29 February exists in 2024 but not in 2023, and month 0 or
    // minute 60 is refused and not carried over. The epoch day must give a date whose time is 0,
    // which is different from no date. A time without seconds fits no form.
    const Case cases[] = {
        {"2024-02-29T23:59:59", utc(2024, 2, 29, 23, 59, 59)},
        {"2024-02-29 00:00:00", utc(2024, 2, 29, 0, 0, 0)},
        {"1970-01-01", utc(1970, 1, 1, 0, 0, 0)},
        {"2023-02-29T10:00:00", std::nullopt},
        {"2024-13-01 10:00:00", std::nullopt},
        {"2024-03-01T10:60:00", std::nullopt},
        {"2024-00-10", std::nullopt},
        {"2024-03-01T10:00:00Z", utc(2024, 3, 1, 10, 0, 0)},
        {"2024-03-01T10:00:00-02:30", utc(2024, 3, 1, 12, 30, 0)},
        {"2024-03-01T10:00", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto date = CRDateFormatter::createDateFromString(c.text);
        ASSERT_EQ(date.has_value(), c.date.has_value());
        if (date) {
            EXPECT_NEAR(date->timeIntervalSince1970(), c.date->timeIntervalSince1970(), 0.0005);
        }
    }
}

// The result is text in UTC with any fraction dropped. The same "2021-03-04T05:06:07" that
// createDateFromString reads as 05:06:07 UTC comes out as 04:06:07 here, so the two readers cannot
// be swapped.
TEST_F(CRDateFormatterTest, SynchronizerFormsBecomeUTCDateTimeText) {
    struct Case {
        const char* text;
        std::optional<std::string> result;
    };
    const Case cases[] = {
        {"2021-03-04T05:06:07.123+0100", "2021-03-04 04:06:07"},
        {"2021-03-04T05:06:07+0200", "2021-03-04 03:06:07"},
        // Without an offset the text is local time (Berlin, UTC+1 in March).
        {"2021-03-04T05:06:07.1234", "2021-03-04 04:06:07"},
        {"2021-03-04 05:06:07", "2021-03-04 04:06:07"},
        {"2021-03-04T05:06:07", "2021-03-04 04:06:07"},
        {"2021-03-04 05:07", std::nullopt}, // hour and second alone are not a form
        {"yesterday", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CRDateFormatter::synchronizerDateFormatter(c.text), c.result);
    }
}

// Reading and writing both use UTC, so a text in the plain form survives a round trip. A text that
// fails this form gets a second chance with the server forms before the answer is no date.
TEST_F(CRDateFormatterTest, SecondGenerationFormsAreUTC) {
    EXPECT_EQ(CRDateFormatter::synchronizer20DateFormatterCreateDateFromString("2021-03-04 05:06:07"),
              utc(2021, 3, 4, 5, 6, 7));
    // Falls back to the server forms.
    EXPECT_EQ(CRDateFormatter::synchronizer20DateFormatterCreateDateFromString("03/04/2021 05:06:07 PM"),
              utc(2021, 3, 4, 17, 6, 7));
    EXPECT_FALSE(CRDateFormatter::synchronizer20DateFormatterCreateDateFromString("nope"));
    EXPECT_EQ(CRDateFormatter::synchronizer20DateFormatterCreateStringFromDate(utc(2021, 12, 31, 23, 59, 58)),
              "2021-12-31 23:59:58");
}

TEST_F(CRDateFormatterTest, CutOffDateAndDayCounts) {
    const base::Date now = base::Date::fromTimeIntervalSince1970(1700000000.0);
    EXPECT_EQ(CRDateFormatter::secondsPerDay(), 86400.0);
    EXPECT_EQ(CRDateFormatter::cutOffDateForNumberOfDays(0, now), now);
    EXPECT_EQ(CRDateFormatter::cutOffDateForNumberOfDays(-3, now), now);
    // One and a half days are 1.5 times 86400, or 129600 seconds, taken off now. Zero and negative
    // counts leave now as it is, so the cut-off never lies in the future in these cases.
    EXPECT_EQ(CRDateFormatter::cutOffDateForNumberOfDays(1.5f, now), now.addingTimeInterval(-129600));

    // Calendar days in Berlin, across the spring clock change.
    const base::Date lateSaturday = utc(2024, 3, 30, 22, 30, 0); // 23:30 local
    const base::Date earlySunday = utc(2024, 3, 30, 23, 30, 0);  // 00:30 local, next day
    const base::Date sundayEvening = utc(2024, 3, 31, 20, 0, 0); // 22:00 local
    // Local midnights are counted, not spans of 24 hours. One hour across midnight is 1 day, while
    // more than twenty hours within the same Sunday are 0. Swapping the dates turns the sign.
    EXPECT_EQ(CRDateFormatter::daysBetweenDateAndDate(lateSaturday, earlySunday), 1);
    EXPECT_EQ(CRDateFormatter::daysBetweenDateAndDate(earlySunday, lateSaturday), -1);
    EXPECT_EQ(CRDateFormatter::daysBetweenDateAndDate(earlySunday, sundayEvening), 0);
    // About nine and a half days pass here, but 30 March to 9 April is 10 calendar days, which
    // dividing the elapsed seconds would miss.
    EXPECT_EQ(CRDateFormatter::daysBetweenDateAndDate(lateSaturday, utc(2024, 4, 9, 12, 0, 0)), 10);
}

} // namespace
