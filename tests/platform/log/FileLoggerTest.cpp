/*
 * Checks a logger that appends lines to files in a folder and begins a new file by age, by size,
 * on request or when the current one is gone, keeping a limited number of the newest. A manual
 * clock drives the tests, so a file ages only when a test advances the time. No file exists until
 * the first line is written or a roll is asked for. Paths are listed newest first, and whole file
 * contents are compared, so each line's end counts too.
 */
#include "log/FileLogger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "base/Clock.h"
#include "support/TempDir.h"

namespace {

using namespace logging;
using testsupport::readFile;
using testing::ElementsAre;

// Only the text is set; the other fields keep their defaults, which is enough because the files
// hold just the text and a line end.
void write(FileLogger& logger, const std::string& text) {
    LogMessage message;
    message.message = text;
    logger.logMessage(message);
}

class FileLoggerTest : public testing::Test {
protected:
    base::ScopedManualClock m_clock;
    testsupport::TempDir m_dir;
    // Only names the folder: the fixture does not create it.
    std::filesystem::path logs() const { return m_dir / "Logs"; }
};

TEST_F(FileLoggerTest, WritesLinesToAFileBegunOnFirstLineAndNeverReusesFiles) {
    {
        FileLogger first(logs(), "app");
        EXPECT_FALSE(first.currentLogFilePath());
        EXPECT_TRUE(first.logFilePaths().empty());
        write(first, "one");
        write(first, "two");
        ASSERT_TRUE(first.currentLogFilePath());
        EXPECT_EQ(readFile(*first.currentLogFilePath()), "one\ntwo\n");
    }
    // A second logger on the same folder, even at the same instant, starts a
    // new file and lists it first.
    FileLogger second(logs(), "app");
    write(second, "three");
    auto paths = second.logFilePaths();
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(paths[0], *second.currentLogFilePath());
    EXPECT_EQ(readFile(paths[0]), "three\n");
    EXPECT_EQ(readFile(paths[1]), "one\ntwo\n");
}

TEST_F(FileLoggerTest, RollsWhenTheFileReachesTheRollingFrequency) {
    FileLogger logger(logs(), "app");
    EXPECT_EQ(logger.rollingFrequency().count(), 86400.0);
    write(logger, "a");
    auto first = *logger.currentLogFilePath();
    // Half a second short of the 86,400 of a day the file is kept; the further 0.5 brings its age
    // to exactly the limit, which is enough to roll.
    m_clock.advance(base::Duration(86399.5));
    write(logger, "b");
    EXPECT_EQ(*logger.currentLogFilePath(), first);
    m_clock.advance(base::Duration(0.5));
    write(logger, "c");
    EXPECT_NE(*logger.currentLogFilePath(), first);
    EXPECT_EQ(readFile(first), "a\nb\n");
    EXPECT_EQ(readFile(*logger.currentLogFilePath()), "c\n");
    EXPECT_THAT(logger.logFilePaths(), ElementsAre(*logger.currentLogFilePath(), first));
}

TEST_F(FileLoggerTest, KeepsOnlyTheNewestFilesOfItsPrefix) {
    // Both are decoys in the same folder, one of them with another prefix before a date; clearing
    // out old files must leave them alone.
    testsupport::writeFile(logs() / "other 2000-01-01--00-00-00-000.log", "x");
    testsupport::writeFile(logs() / "notes.txt", "x");
    FileLogger logger(logs(), "app");
    EXPECT_EQ(logger.maximumNumberOfLogFiles(), 10u);
    std::vector<std::string> begun;
    // Makes 13 files against a limit of 10, so those of rounds 0 to 2 must go and 12 down to 3
    // remain. The clock moves at rounds 0, 3, 6, 9 and 12, so up to three files share an instant.
    for (int i = 0; i < 13; ++i) {
        // Some rolls share an instant; their order must still hold.
        if (i % 3 == 0) {
            m_clock.advance(base::Duration(1.0));
        }
        ASSERT_TRUE(logger.rollLogFile());
        write(logger, "line " + std::to_string(i));
        // Each new path goes to the front, giving the newest-first order that logFilePaths() is
        // compared with.
        begun.insert(begun.begin(), *logger.currentLogFilePath());
    }
    auto paths = logger.logFilePaths();
    ASSERT_EQ(paths.size(), 10u);
    EXPECT_EQ(paths, std::vector<std::string>(begun.begin(), begun.begin() + 10));
    EXPECT_EQ(readFile(paths[0]), "line 12\n");
    EXPECT_EQ(readFile(paths[9]), "line 3\n");
    EXPECT_TRUE(std::filesystem::exists(logs() / "other 2000-01-01--00-00-00-000.log"));
    EXPECT_TRUE(std::filesystem::exists(logs() / "notes.txt"));
}

TEST_F(FileLoggerTest, RollsWhenTheFileExceedsTheMaximumSize) {
    FileLogger logger(logs(), "app");
    logger.setMaximumFileSize(10);
    write(logger, "12345678"); // 9 bytes with the line end
    auto first = *logger.currentLogFilePath();
    write(logger, "ab"); // the file is still below 10 bytes before this line
    EXPECT_EQ(*logger.currentLogFilePath(), first);
    // The file now holds 9 + 3 = 12 bytes, over the limit of 10, so this line begins the next one.
    write(logger, "cd");
    EXPECT_NE(*logger.currentLogFilePath(), first);
    EXPECT_EQ(readFile(first), "12345678\nab\n");
}

TEST_F(FileLoggerTest, BeginsANewFileWhenTheCurrentOneWasDeleted) {
    FileLogger logger(logs(), "app");
    write(logger, "before");
    // On POSIX systems writes to a file that was removed while open still succeed, so the logger
    // has to notice the loss by other means than a failed write.
    for (const auto& path : logger.logFilePaths()) {
        std::filesystem::remove(path);
    }
    write(logger, "after");
    auto paths = logger.logFilePaths();
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(readFile(paths[0]), "after\n");
}

TEST_F(FileLoggerTest, UnusableFolderLosesLinesButReportsAnError) {
    // A regular file in the place of the parent folder makes creating the log folder impossible.
    testsupport::writeFile(m_dir / "blocker", "a file where the folder should be");
    FileLogger logger(m_dir / "blocker" / "Logs", "app");
    write(logger, "lost");
    EXPECT_FALSE(logger.currentLogFilePath());
    EXPECT_TRUE(logger.logFilePaths().empty());
    EXPECT_FALSE(logger.rollLogFile());
}

TEST_F(FileLoggerTest, LinesFromManyThreadsStayWhole) {
    FileLogger logger(logs(), "app");
    // With 0 there is no size limit, so all 4 × 500 lines of 201 bytes land in the one file read
    // below.
    logger.setMaximumFileSize(0);
    const std::string payload(200, 'x');
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                write(logger, payload);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // The lines are all alike, so the order in which threads got their turn does not matter, while
    // one line breaking into another would put a line end in the wrong place.
    std::string text = readFile(*logger.currentLogFilePath());
    std::string expected;
    for (int i = 0; i < 2000; ++i) {
        expected += payload + "\n";
    }
    EXPECT_EQ(text, expected);
}

} // namespace
