/*
 * Checks how the logger provider installs a file logger, follows the verbose-logging setting and
 * deletes log files. The provider is built on a log folder and the preferences, has no file logger
 * until it is configured, and afterwards reacts when the setting changes. The log itself is shared
 * by the whole process, so the fixture clears it before and after each test. Lines are buffered,
 * so tests that read a file flush the log first.
 */
#include "diagnostics/logging/CRLoggerProvider.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/UserDefaults.h"
#include "base/Value.h"
#include "core/services/CRContainerPaths.h"
#include "core/services/CRPreferences.h"
#include "log/FileLogger.h"
#include "log/Log.h"
#include "support/TempDir.h"

namespace corvane {
namespace {

class CRLoggerProviderTest : public testing::Test {
protected:
    void SetUp() override {
        // Loggers left over from another test would otherwise receive this test's lines.
        logging::Log::removeAllLoggers();
        defaults = std::make_unique<base::UserDefaults>((dir / "defaults.plist").string());
        CRContainerPaths paths((dir / "container").string());
        preferences = std::make_unique<CRPreferences>(defaults.get(), paths, paths.openKeychain());
    }
    void TearDown() override {
        // The provider goes first, while the preferences it was built on still exist; the logger
        // list and the global level are then put back for the next test.
        provider.reset();
        logging::Log::removeAllLoggers();
        logging::Log::setLevel(logging::kLogLevelInfo);
    }
    // The level belongs to the logger's entry in the shared list, so it is looked up there by
    // comparing pointers.
    logging::LogLevel fileLevel() const {
        for (const auto& entry : logging::Log::allLoggersWithLevel()) {
            if (entry.logger == provider->fileLogger()) return entry.level;
        }
        // Off also stands for a logger that is not installed, so a comparison with info or verbose
        // fails in that case.
        return logging::kLogLevelOff;
    }
    std::string logs() const { return (dir / "Logs").string(); }
    std::size_t fileCount() const {
        std::size_t count = 0;
        // Iterating throws if the folder does not exist, so this may be called only once the
        // folder has been made.
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(logs())) ++count;
        return count;
    }

    // The folder is declared first and so destroyed last, after the provider, preferences and
    // defaults that use paths inside it.
    testsupport::TempDir dir;
    std::unique_ptr<base::UserDefaults> defaults;
    std::unique_ptr<CRPreferences> preferences;
    std::unique_ptr<CRLoggerProvider> provider;
};

TEST_F(CRLoggerProviderTest, EveryStartBeginsAtTheInfoLevelWithVerboseLoggingOff) {
    // Turned on before the provider exists, to show that the constructor itself switches the
    // setting off again.
    preferences->setVerboseLogging(true);
    provider = std::make_unique<CRLoggerProvider>(logs(), *preferences);
    EXPECT_FALSE(preferences->verboseLogging());
    // Construction alone installs nothing; the logger appears with the configure call below.
    EXPECT_FALSE(provider->fileLogger());
    provider->configureLoggerWithLogLevel(logging::kLogLevelInfo);
    ASSERT_TRUE(provider->fileLogger());
    EXPECT_EQ(fileLevel(), logging::kLogLevelInfo);
    EXPECT_EQ(provider->fileLogger()->maximumNumberOfLogFiles(), 10u);
    EXPECT_EQ(provider->fileLogger()->rollingFrequency(), base::Duration(86400));
    LOG_INFO("%@", std::string("at info"));
    LOG_DEBUG("%@", std::string("not at info"));
    logging::Log::flush();
    auto path = provider->fileLogger()->currentLogFilePath();
    ASSERT_TRUE(path);
    std::string text = testsupport::readFile(*path);
    EXPECT_NE(text.find("at info"), std::string::npos);
    // "at info" is also part of "not at info", so the check above proves little by itself. Only
    // with this one does it show that the info line was written and the debug line dropped.
    EXPECT_EQ(text.find("not at info"), std::string::npos);
}

TEST_F(CRLoggerProviderTest, FlippingTheSettingSwitchesLevelAndBeginsANewFile) {
    provider = std::make_unique<CRLoggerProvider>(logs(), *preferences);
    provider->configureLoggerWithLogLevel(logging::kLogLevelInfo);
    LOG_INFO("%@", std::string("first"));

    // Nothing is called on the provider here: changing the preference is enough to reach it.
    preferences->setVerboseLogging(true);
    EXPECT_EQ(fileLevel(), logging::kLogLevelVerbose);
    LOG_DEBUG("%@", std::string("debug now passes"));
    logging::Log::flush();
    EXPECT_NE(testsupport::readFile(*provider->fileLogger()->currentLogFilePath()).find("debug now passes"),
              std::string::npos);
    // One file from the info level and one from verbose; switching back below makes it three.
    EXPECT_EQ(fileCount(), 2u);

    preferences->setVerboseLogging(false);
    EXPECT_EQ(fileLevel(), logging::kLogLevelInfo);
    LOG_INFO("%@", std::string("third"));
    EXPECT_EQ(fileCount(), 3u);
    // One file logger at a time.
    std::size_t fileLoggers = 0;
    // Each comparison adds 0 or 1, so a replaced logger that was still installed would make the
    // sum 2.
    for (const auto& logger : logging::Log::allLoggers()) fileLoggers += logger->name() == "file";
    EXPECT_EQ(fileLoggers, 1u);
}

TEST_F(CRLoggerProviderTest, ValuesThatAreNoSwitchChangeNothing) {
    provider = std::make_unique<CRLoggerProvider>(logs(), *preferences);
    struct Case {
        const char* name;
        // Only a number that asks for the other level may change anything. 1 while verbose and 0
        // while info ask for the present level, 2 is no switch, and text or an empty value is no
        // number, even "1".
        base::Value value;
        logging::LogLevel from;
    } cases[] = {
        {"on while verbose", base::Value(std::int64_t(1)), logging::kLogLevelVerbose},
        {"off while info", base::Value(std::int64_t(0)), logging::kLogLevelInfo},
        {"two", base::Value(std::int64_t(2)), logging::kLogLevelInfo},
        {"two while verbose", base::Value(std::int64_t(2)), logging::kLogLevelVerbose},
        {"text", base::Value(std::string("1")), logging::kLogLevelInfo},
        {"none", base::Value(), logging::kLogLevelInfo},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        provider->configureLoggerWithLogLevel(c.from);
        auto before = provider->fileLogger();
        provider->verboseLoggingChanged(c.value);
        // The same pointer shows that the logger was not replaced by another one at the same
        // level, which the level check alone would miss.
        EXPECT_EQ(provider->fileLogger(), before);
        EXPECT_EQ(fileLevel(), c.from);
    }
}

TEST_F(CRLoggerProviderTest, WithoutALoggerAnyNumberConfiguresOne) {
    provider = std::make_unique<CRLoggerProvider>(logs(), *preferences);
    // With no logger to keep, a number that is no switch still configures one, at info; the same
    // kind of value is ignored once a logger exists.
    provider->verboseLoggingChanged(base::Value(std::int64_t(5)));
    EXPECT_EQ(fileLevel(), logging::kLogLevelInfo);
    // The new provider is built before the assignment destroys the old one, so for a moment both
    // exist. The new one starts without a file logger again.
    provider = std::make_unique<CRLoggerProvider>(logs(), *preferences);
    provider->verboseLoggingChanged(base::Value(true));
    EXPECT_EQ(fileLevel(), logging::kLogLevelVerbose);
}

TEST_F(CRLoggerProviderTest, ResettingDeletesTheFilesAndTheLoggerGoesOnInAFreshOne) {
    provider = std::make_unique<CRLoggerProvider>(logs(), *preferences);
    provider->configureLoggerWithLogLevel(logging::kLogLevelInfo);
    LOG_INFO("%@", std::string("before"));
    // Begins a second file, so the reset has both an older file and the current one to delete.
    preferences->setVerboseLogging(true);
    LOG_INFO("%@", std::string("still before"));
    logging::Log::flush();
    ASSERT_EQ(fileCount(), 2u);
    // Copied before the reset, since afterwards the logger reports its new file.
    auto old = *provider->fileLogger()->currentLogFilePath();

    // The result counts the deleted files, not the fresh one that replaces them.
    EXPECT_EQ(provider->resetLogFiles(), 2u);
    // Only the logger's new file is left, and what is logged now lands in it.
    EXPECT_FALSE(std::filesystem::exists(old));
    LOG_INFO("%@", std::string("after"));
    logging::Log::flush();
    EXPECT_EQ(fileCount(), 1u);
    auto now = provider->fileLogger()->currentLogFilePath();
    ASSERT_TRUE(now);
    EXPECT_NE(*now, old);
    std::string text = testsupport::readFile(*now);
    EXPECT_NE(text.find("after"), std::string::npos);
    // This word is part of both earlier lines, so one search covers them.
    EXPECT_EQ(text.find("before"), std::string::npos);
}

TEST_F(CRLoggerProviderTest, ResettingBeforeAnyLoggerDeletesTheFolderFiles) {
    std::filesystem::create_directories(logs());
    {
        logging::FileLogger earlier(logs());
        ASSERT_TRUE(earlier.rollLogFile());
    }
    provider = std::make_unique<CRLoggerProvider>(logs(), *preferences);
    ASSERT_GE(fileCount(), 1u);
    provider->resetLogFiles();
    // With no logger configured no new file is begun, so the folder ends up empty, unlike in the
    // test above.
    EXPECT_EQ(fileCount(), 0u);
}

} // namespace
} // namespace corvane
