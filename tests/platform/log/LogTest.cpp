/*
 * Exercises the process-wide log registry: which messages reach which loggers, what a message
 * carries, and how formatters and macros behave. A message passes the global level and then each
 * logger's own level before it reaches a RecordingLogger, whose record the tests read back. They
 * read it straight after logging, without waiting, so delivery has to be complete when the log
 * call returns. Loggers and the global level are static state, which the fixture clears or
 * restores around each test.
 */
#include "log/Log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "base/Clock.h"
#include "platform/log/RecordingLogger.h"

namespace {

using namespace logging;
using logtest::RecordingLogger;

class LogTest : public testing::Test {
protected:
    void SetUp() override {
        // Loggers registered by anything that ran earlier would make isEnabled() true and receive
        // this test's messages.
        Log::removeAllLoggers();
        m_previousLevel = Log::level();
    }
    void TearDown() override {
        Log::removeAllLoggers();
        // The level outlives the test, so the one found at the start is put back.
        Log::setLevel(m_previousLevel);
    }
    LogLevel m_previousLevel = kLogLevelInfo;
};

TEST_F(LogTest, MessageReachesLoggerOnlyWhenGlobalAndLoggerLevelsHoldItsFlag) {
    struct Case {
        LogLevel global;
        LogLevel logger;
        LogFlag flag;
        bool delivered;
    };
    // A level is a set of flags, and delivery needs the flag in both sets. Debug under global info
    // fails at the first, even with a logger that takes everything; debug under global verbose
    // with a logger at info passes the first and fails at the second.
    const Case cases[] = {
        {kLogLevelInfo, kLogLevelAll, kLogFlagError, true},
        {kLogLevelInfo, kLogLevelAll, kLogFlagInfo, true},
        {kLogLevelInfo, kLogLevelAll, kLogFlagDebug, false},
        {kLogLevelInfo, kLogLevelAll, kLogFlagVerbose, false},
        {kLogLevelVerbose, kLogLevelAll, kLogFlagVerbose, true},
        {kLogLevelVerbose, kLogLevelInfo, kLogFlagDebug, false},
        {kLogLevelVerbose, kLogLevelVerbose, kLogFlagDebug, true},
        {kLogLevelVerbose, kLogLevelError, kLogFlagWarning, false},
        {kLogLevelOff, kLogLevelAll, kLogFlagError, false},
        // A level need not be a prefix: debug alone passes debug only.
        {kLogLevelAll, kLogFlagDebug, kLogFlagDebug, true},
        {kLogLevelAll, kLogFlagDebug, kLogFlagError, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "global " << c.global << " logger " << c.logger << " flag " << c.flag);
        Log::removeAllLoggers();
        Log::setLevel(c.global);
        auto logger = std::make_shared<RecordingLogger>();
        Log::addLogger(logger, c.logger);
        // With a single logger the quick check must agree with what is really delivered, since the
        // macros rely on it to skip work.
        EXPECT_EQ(Log::isEnabled(c.flag), c.delivered);
        Log::log(c.flag, "f.cpp", "fn", 1, "text");
        EXPECT_EQ(logger->lines().size(), c.delivered ? 1u : 0u);
    }
}

TEST_F(LogTest, NothingIsEnabledWithoutLoggers) {
    Log::setLevel(kLogLevelAll);
    // Even the widest global level enables nothing while no logger is there to receive it; adding
    // one at error level then enables error but not info.
    EXPECT_FALSE(Log::isEnabled(kLogFlagError));
    auto logger = std::make_shared<RecordingLogger>();
    Log::addLogger(logger, kLogLevelError);
    EXPECT_TRUE(Log::isEnabled(kLogFlagError));
    EXPECT_FALSE(Log::isEnabled(kLogFlagInfo));
    Log::removeLogger(logger);
    EXPECT_FALSE(Log::isEnabled(kLogFlagError));
}

TEST_F(LogTest, RegistryKeepsOrderAndUpdatesLevelOfAnAddedLogger) {
    auto first = std::make_shared<RecordingLogger>();
    auto second = std::make_shared<RecordingLogger>();
    Log::addLogger(first, kLogLevelInfo);
    Log::addLogger(second, kLogLevelVerbose);
    Log::addLogger(first, kLogLevelVerbose); // again: level changes, no duplicate

    auto entries = Log::allLoggersWithLevel();
    ASSERT_EQ(entries.size(), 2u);
    // Adding first again changed its level in place: it keeps its position ahead of second.
    EXPECT_EQ(entries[0].logger, first);
    EXPECT_EQ(entries[0].level, kLogLevelVerbose);
    EXPECT_EQ(entries[1].logger, second);
    EXPECT_EQ(Log::allLoggers(), (std::vector<std::shared_ptr<Logger>>{first, second}));

    Log::removeLogger(first);
    EXPECT_EQ(Log::allLoggers(), (std::vector<std::shared_ptr<Logger>>{second}));
    Log::removeAllLoggers();
    EXPECT_TRUE(Log::allLoggers().empty());
}

TEST_F(LogTest, MessageCarriesCallSiteAndClockTime) {
    // The clock stands still while this is in scope, so the timestamp can be compared for
    // equality.
    base::ScopedManualClock clock;
    auto logger = std::make_shared<RecordingLogger>();
    Log::addLogger(logger);
    Log::log(kLogFlagWarning, "/src/dir/Thing.cpp", "doThing", 42, "careful");

    auto messages = logger->messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].flag, kLogFlagWarning);
    EXPECT_EQ(messages[0].message, "careful");
    EXPECT_EQ(messages[0].file, "/src/dir/Thing.cpp");
    EXPECT_EQ(messages[0].fileName(), "Thing.cpp");
    EXPECT_EQ(messages[0].function, "doThing");
    EXPECT_EQ(messages[0].line, 42);
    EXPECT_EQ(messages[0].timestamp, clock.clock().now());
}

// The count goes up on attaching and down on detaching, so it tells how many loggers hold the
// formatter at the moment, and a missed or doubled call shows up as a wrong number.
class CountingFormatter : public LogFormatter {
public:
    std::string formatLogMessage(const LogMessage& message) override { return "<" + message.message + ">"; }
    void didAddToLogger(const Logger&) override { ++attached; }
    void willRemoveFromLogger(const Logger&) override { --attached; }
    std::atomic<int> attached {0};
};

TEST_F(LogTest, FormatterShapesLineAndHearsAttachAndDetach) {
    auto formatter = std::make_shared<CountingFormatter>();
    {
        auto a = std::make_shared<RecordingLogger>();
        auto b = std::make_shared<RecordingLogger>();
        a->setLogFormatter(formatter);
        a->setLogFormatter(formatter); // same formatter again: no second attach
        EXPECT_EQ(formatter->attached, 1);
        b->setLogFormatter(formatter);
        EXPECT_EQ(formatter->attached, 2);

        Log::addLogger(a);
        Log::log(kLogFlagInfo, "f", "g", 1, "hello");
        EXPECT_EQ(a->lines(), std::vector<std::string>{"<hello>"});

        b->setLogFormatter(nullptr);
        EXPECT_EQ(formatter->attached, 1);
        // Drops the registry's share of a, so that the end of the block really destroys it;
        // otherwise it would live on with its formatter attached.
        Log::removeAllLoggers();
    }
    // Destroying the logger detaches its formatter.
    EXPECT_EQ(formatter->attached, 0);
}

TEST_F(LogTest, ManyThreadsLoggingLoseNothing) {
    auto logger = std::make_shared<RecordingLogger>();
    Log::addLogger(logger);
    constexpr int kThreads = 8;
    constexpr int kPerThread = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The number t is captured by value, as the loop variable changes while the threads run.
        threads.emplace_back([t] {
            for (int i = 0; i < kPerThread; ++i) {
                Log::log(kLogFlagInfo, "f", "g", 1, std::to_string(t) + ":" + std::to_string(i));
            }
        });
    }
    // Loggers come and go while others log.
    for (int i = 0; i < 50; ++i) {
        // Each round changes the registry under the logging threads, which must not cost the first
        // logger a single line.
        auto other = std::make_shared<RecordingLogger>();
        Log::addLogger(other);
        Log::removeLogger(other);
    }
    for (auto& thread : threads) {
        thread.join();
    }
    auto lines = logger->lines();
    // Each text, such as "3:17", is made once, so 8 × 500 = 4000 distinct lines mean that none was
    // lost.
    EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()).size(), size_t(kThreads * kPerThread));
}

TEST_F(LogTest, MacrosFormatAndCaptureTheCallSiteOnlyWhenEnabled) {
    Log::setLevel(kLogLevelInfo);
    auto logger = std::make_shared<RecordingLogger>();
    Log::addLogger(logger, kLogLevelAll);
    int evaluated = 0;
    // Counts its own calls, which shows whether a macro evaluated its arguments.
    auto count = [&] { return ++evaluated; };

    // Holds the number of the line right below, where the first macro stands. Nothing may be put
    // between the two, or the check of messages[0].line fails.
    const int line = __LINE__ + 1;
    LOG_ERROR("[Area] %@ failed (%d, %.1f)", std::string("copy"), 42, 1.25);
    LOG_WARN("no arguments, 100%% sure");
    LOG_INFO("%@ and %@", "text", nullptr);
    LOG_DEBUG("skipped %d", count());   // debug is off globally
    LOG_VERBOSE("skipped %d", count());

    EXPECT_EQ(evaluated, 0);
    auto messages = logger->messages();
    ASSERT_EQ(messages.size(), 3u);
    // 1.25 is held exactly in binary and lies halfway, so printf rounding to even gives 1.2, not
    // 1.3.
    EXPECT_EQ(messages[0].message, "[Area] copy failed (42, 1.2)");
    EXPECT_EQ(messages[0].flag, kLogFlagError);
    EXPECT_EQ(messages[0].fileName(), "LogTest.cpp");
    EXPECT_EQ(messages[0].line, line);
    // GoogleTest puts the body of a test into a method of this name.
    EXPECT_EQ(messages[0].function, "TestBody");
    // The doubled percent sign becomes one even without arguments, so the text still goes through
    // formatting.
    EXPECT_EQ(messages[1].message, "no arguments, 100% sure");
    EXPECT_EQ(messages[1].flag, kLogFlagWarning);
    EXPECT_EQ(messages[2].message, "text and (null)");

    Log::setLevel(kLogLevelVerbose);
    LOG_DEBUG("now %d", count());
    LOG_VERBOSE("and %d", count());
    // Both calls ran, the debug one first, which is why the verbose message below reads "and 2".
    EXPECT_EQ(evaluated, 2);
    messages = logger->messages();
    ASSERT_EQ(messages.size(), 5u);
    EXPECT_EQ(messages[3].flag, kLogFlagDebug);
    EXPECT_EQ(messages[4].message, "and 2");
}

} // namespace
