/*
 * Checks the text line a log formatter makes from a message and how it keeps count of the loggers
 * it is attached to. The helpers build messages with one fixed moment, and the fixture sets time
 * zone and locale, so whole lines can be compared as text. The second test attaches the formatter
 * to loggers, uses it from several threads at once and then detaches it step by step.
 */
#include "core/services/CRLogFormatter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <thread>

#include "log/Logger.h"
#include "support/ScopedEnv.h"

namespace {

using corvane::CRLogFormatter;
using testsupport::ScopedEnv;

// Discards its output; it exists so that a formatter can be attached to something and detached
// again.
class NullLogger : public logging::Logger {
public:
    std::string name() const override { return "null"; }

protected:
    void writeLine(const logging::LogMessage&, const std::string&) override {}
};

// 2024-05-06 07:08:09.123 in Berlin (summer time, UTC+2).
base::Date berlinMorning() {
    std::tm tm{};
    // Years count from 1900 and months from 0, so 124 and 4 mean May 2024.
    tm.tm_year = 124;
    tm.tm_mon = 4;
    tm.tm_mday = 6;
    // 5 o'clock UTC is 7 o'clock in Berlin, which is two hours ahead on this day.
    tm.tm_hour = 5;
    tm.tm_min = 8;
    tm.tm_sec = 9;
    // timegm reads the fields as UTC whatever TZ says; mktime would shift the moment by the
    // fixture's zone.
    return base::Date::fromTimeIntervalSince1970(static_cast<double>(timegm(&tm)) + 0.123);
}

logging::LogMessage message(logging::LogFlag flag, std::string text) {
    logging::LogMessage m;
    m.flag = flag;
    m.timestamp = berlinMorning();
    m.message = std::move(text);
    return m;
}

class CRLogFormatterTest : public testing::Test {
protected:
    ScopedEnv m_zone{"TZ", "Europe/Berlin"};
    ScopedEnv m_locale{"LC_ALL", "en_US.UTF-8"};
};

TEST_F(CRLogFormatterTest, LineIsLabelLocalTimeWithMillisecondsAndMessage) {
    struct Case {
        logging::LogFlag flag;
        const char* line;
    };
    // Info has an empty label, which leaves the line starting with a blank. The values 0 and 3
    // match none of the labelled flags and fall back to V, as verbose does.
    const Case cases[] = {
        {logging::kLogFlagError, "ERROR 2024-05-06 07:08:09:123 | text"},
        {logging::kLogFlagWarning, "WARNING 2024-05-06 07:08:09:123 | text"},
        {logging::kLogFlagInfo, " 2024-05-06 07:08:09:123 | text"},
        {logging::kLogFlagDebug, "DEBUG 2024-05-06 07:08:09:123 | text"},
        {logging::kLogFlagVerbose, "V 2024-05-06 07:08:09:123 | text"},
        {0, "V 2024-05-06 07:08:09:123 | text"},
        {3, "V 2024-05-06 07:08:09:123 | text"},
    };
    CRLogFormatter formatter;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flag);
        EXPECT_EQ(formatter.formatLogMessage(message(c.flag, "text")), c.line);
    }
    // A message with format characters is copied as it is.
    EXPECT_EQ(formatter.formatLogMessage(message(logging::kLogFlagInfo, "100% %@ | x")),
              " 2024-05-06 07:08:09:123 | 100% %@ | x");
}

TEST_F(CRLogFormatterTest, CountsLoggersAndFormatsCorrectlyWhenShared) {
    auto formatter = std::make_shared<CRLogFormatter>();
    auto first = std::make_shared<NullLogger>();
    first->setLogFormatter(formatter);
    for (int i = 0; i < 100; ++i) {
        formatter->formatLogMessage(message(logging::kLogFlagInfo, "x"));
    }
    // A hundred formatted messages leave the count at 1, since it follows attached loggers and not
    // use.
    EXPECT_EQ(formatter->atomicLoggerCount(), 1);

    auto second = std::make_shared<NullLogger>();
    second->setLogFormatter(formatter);
    EXPECT_EQ(formatter->atomicLoggerCount(), 2);

    // Shared between loggers, the formatter is used from several threads.
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value because the loop changes t while the threads run;
        // the rest outlives them thanks to the join below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                auto text = std::to_string(t) + "/" + std::to_string(i);
                if (formatter->formatLogMessage(message(logging::kLogFlagError, text)) !=
                    "ERROR 2024-05-06 07:08:09:123 | " + text) {
                    ++wrong;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong, 0);

    // Destroying a logger gives up its formatter just as setting a null formatter does, so the
    // count goes from 2 to 1 and then to 0.
    second.reset();
    EXPECT_EQ(formatter->atomicLoggerCount(), 1);
    first->setLogFormatter(nullptr);
    EXPECT_EQ(formatter->atomicLoggerCount(), 0);
}

} // namespace
