/*
 * Checks that log files are joined into one text, newest first, with invalid UTF-8 replaced. Some
 * tests pass a list of paths, whose order is kept; the others install a file logger and let the
 * reader find its files. The logger list is shared by the process, so those tests empty it at both
 * ends.
 */
#include "diagnostics/logs/CRLogsText.h"

#include <gtest/gtest.h>

#include <thread>

#include "log/FileLogger.h"
#include "log/Log.h"
#include "support/TempDir.h"

namespace corvane {
namespace {

TEST(CRLogsTextTest, FilesNewestFirstJoinedAsTheyAreWithBadBytesReplaced) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "old.log", "a\n");
    testsupport::writeFile(dir / "bad.log", std::string("before \xff\xfe after\nnext line\n"));
    testsupport::writeFile(dir / "new.log", "b\n");
    // The missing file is skipped without a trace. The two bad bytes give two replacement
    // characters, EF BF BD each, and the text after them is kept.
    EXPECT_EQ(CRLogsText::readLogsAsString({(dir / "new.log").string(), (dir / "bad.log").string(),
                                            (dir / "missing.log").string(), (dir / "old.log").string()}),
              "b\nbefore \xEF\xBF\xBD\xEF\xBF\xBD after\nnext line\na\n");
    // A cut multi-byte sequence at a file's end is one bad byte, not the end of the text.
    testsupport::writeFile(dir / "cut.log", std::string("x\xC3"));
    // The expected literal is split before "a" because a hex escape takes in as many hex digits as
    // follow, and "a" is one.
    EXPECT_EQ(CRLogsText::readLogsAsString({(dir / "cut.log").string(), (dir / "old.log").string()}),
              "x\xEF\xBF\xBD" "a\n");
}

TEST(CRLogsTextTest, WellFormedSequencesStayAndEveryOtherByteIsReplaced) {
    testsupport::TempDir dir;
    const std::string r = "\xEF\xBF\xBD";
    struct Case {
        const char* name;
        // Replacement goes byte by byte, not once per broken sequence: the overlong E0 80 80 gives
        // three marks and F4 90 80 80 gives four.
        std::string bytes, text;
    } cases[] = {
        {"two, three and four bytes", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"overlong", "a\xE0\x80\x80" "b", "a" + r + r + r + "b"},
        {"surrogate", "\xED\xA0\x80", r + r + r},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
        {"lone continuation inside ASCII runs", "0123456789\x80" "0123456789", "0123456789" + r + "0123456789"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::writeFile(dir / "one.log", c.bytes);
        EXPECT_EQ(CRLogsText::readLogsAsString({(dir / "one.log").string()}), c.text);
    }
}

TEST(CRLogsTextTest, TheInstalledFileLoggersFilesAreRead) {
    logging::Log::removeAllLoggers();
    // With no file logger installed the result is empty text, not an error.
    EXPECT_EQ(CRLogsText::readLogsAsString(), "");
    testsupport::TempDir dir;
    auto logger = std::make_shared<logging::FileLogger>(dir / "Logs", "corvane");
    logging::Log::addLogger(logger, logging::kLogLevelInfo);
    LOG_INFO("%@", std::string("first file"));
    // Rolling closes the first file, so the next line lands in a second one and the order of the
    // files can be checked.
    ASSERT_TRUE(logger->rollLogFile());
    LOG_INFO("%@", std::string("second file"));
    logging::Log::flush();
    EXPECT_EQ(CRLogsText::installedLogFilePaths().size(), 2u);
    EXPECT_EQ(CRLogsText::readLogsAsString(), "second file\nfirst file\n");
    // The shared list holds the logger too, so it is taken out before the temporary folder goes.
    logging::Log::removeAllLoggers();
}

// The logger buffers its lines; the text shown and sent holds them all the same.
TEST(CRLogsTextTest, TheInstalledLoggersTextHoldsTheLinesNotYetWrittenOut) {
    logging::Log::removeAllLoggers();
    testsupport::TempDir dir;
    auto logger = std::make_shared<logging::FileLogger>(dir / "Logs", "corvane");
    logging::Log::addLogger(logger, logging::kLogLevelInfo);
    LOG_INFO("%@", std::string("the newest line"));
    // There is no flush before this, so the read itself has to bring out the buffered line.
    EXPECT_EQ(CRLogsText::readLogsAsString(), "the newest line\n");
    logging::Log::removeAllLoggers();
}

} // namespace
} // namespace corvane
