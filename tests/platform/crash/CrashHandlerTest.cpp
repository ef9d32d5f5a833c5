#include "crash/CrashHandler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "crash/CrashReportStore.h"
#include "support/TempDir.h"

namespace {

using testing::HasSubstr;

// A child that installs the handler over `folder` and dies of `signal` the
// way a fault would bring it: a write through null for SIGSEGV, abort() for
// SIGABRT. Answers the signal the child ended by.
[[gnu::noinline]] void crashBy(int signal) {
    if (signal == SIGSEGV) {
        volatile int* nowhere = nullptr;
        *nowhere = 1;
    }
    if (signal == SIGABRT) std::abort();
    ::raise(signal);
}

int crashChild(const std::filesystem::path& folder, int signal) {
    pid_t child = ::fork();
    if (child == 0) {
        if (!crash::installCrashHandler(folder)) ::_exit(90);
        crashBy(signal);
        ::_exit(91);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFSIGNALED(status) ? WTERMSIG(status) : -WEXITSTATUS(status);
}

// Ids are milliseconds: two crashes apart by less would share one.
void crashChildAfterAMoment(const std::filesystem::path& folder, int signal) {
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    ASSERT_EQ(crashChild(folder, signal), signal);
}

TEST(CrashHandlerTest, ACrashBySegfaultOrAbortLeavesAReportThatTheNextStartTakesIn) {
    for (int signal : {SIGSEGV, SIGABRT}) {
        SCOPED_TRACE(signal);
        testsupport::TempDir dir;
        auto folder = dir / "CrashReports";
        // The signal still ends the process as it would have.
        crashChildAfterAMoment(folder, signal);

        crash::CrashReportStore store(folder, 5);
        EXPECT_TRUE(store.collect());
        auto ids = store.reportIds();
        ASSERT_EQ(ids.size(), 1u);
        auto record = store.readReport(ids[0]);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->signal, signal);
        EXPECT_FALSE(record->frames.empty());
        EXPECT_FALSE(record->mappings.empty());
        auto text = store.formattedReport(ids[0]);
        ASSERT_TRUE(text);
        EXPECT_THAT(*text, HasSubstr(signal == SIGSEGV ? "Exception Type:      SIGSEGV" : "Exception Type:      SIGABRT"));
        EXPECT_THAT(*text, HasSubstr("Thread 0 Crashed:"));
        EXPECT_THAT(*text, HasSubstr("test_platform_crash"));
        if (signal == SIGABRT) {
            EXPECT_THAT(*text, HasSubstr("abort"));
        }

        // Taken in once: the start after that one did not follow a crash.
        crash::CrashReportStore again(folder, 5);
        EXPECT_FALSE(again.collect());
        EXPECT_EQ(again.reportIds(), ids);
    }
}

TEST(CrashHandlerTest, ASixthCrashLeavesTheFiveNewestReports) {
    testsupport::TempDir dir;
    auto folder = dir / "CrashReports";
    std::vector<std::int64_t> seen;
    for (int i = 0; i < 6; ++i) {
        crashChildAfterAMoment(folder, SIGSEGV);
        crash::CrashReportStore store(folder, 5);
        EXPECT_TRUE(store.collect());
        seen = store.reportIds();
    }
    EXPECT_EQ(seen.size(), 5u);
    crash::CrashReportStore store(folder, 5);
    for (auto id : seen) EXPECT_TRUE(store.formattedReport(id));
}

TEST(CrashHandlerTest, ARunThatEndsWellLeavesNoReport) {
    testsupport::TempDir dir;
    auto folder = dir / "CrashReports";
    pid_t child = ::fork();
    if (child == 0) ::_exit(crash::installCrashHandler(folder) ? 0 : 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    crash::CrashReportStore store(folder, 5);
    EXPECT_FALSE(store.collect());
    EXPECT_TRUE(store.reportIds().empty());
    // The unused pending file is gone too.
    EXPECT_TRUE(std::filesystem::is_empty(folder));
}

// What a kill during the write leaves, or a file damaged on disk, is not a
// report and does not count as a crash.
TEST(CrashReportStoreTest, TornAndForeignFilesAreNotReports) {
    testsupport::TempDir dir;
    auto folder = dir / "CrashReports";
    const std::string whole = "corvane-crash 1\nsignal 11\ncode 1\naddress 0x0\ntime 1700000000123\npid 42\n"
                              "executable /opt/app\nframes 1\n0x1010\nmaps\n"
                              "1000-2000 r-xp 00000000 08:01 1 /opt/app\nend\n";
    testsupport::writeFile(folder / "100.pending", whole.substr(0, 40));
    testsupport::writeFile(folder / "101.new", whole.substr(0, whole.size() - 4));
    testsupport::writeFile(folder / "102.new", "corvane-crash 1\nsignal eleven\n");
    testsupport::writeFile(folder / "103.new", whole);
    testsupport::writeFile(folder / "notes.txt", "kept");
    crash::CrashReportStore store(folder, 5);
    EXPECT_TRUE(store.collect());
    EXPECT_EQ(store.reportIds(), std::vector<std::int64_t>{103});
    EXPECT_FALSE(std::filesystem::exists(folder / "100.pending"));
    EXPECT_FALSE(std::filesystem::exists(folder / "101.new"));
    EXPECT_TRUE(std::filesystem::exists(folder / "notes.txt"));
    auto text = store.formattedReport(103);
    ASSERT_TRUE(text);
    // A frame in the executable: the image's load address plus the offset.
    EXPECT_THAT(*text, HasSubstr("0x0000000000001010 0x0000000000001000 + 16"));
    EXPECT_THAT(*text, HasSubstr("Date/Time:           2023-11-14 22:13:20.123 +0000"));
}

TEST(CrashReportStoreTest, ParsingRefusesWhatTheHandlerNeverWrites) {
    const std::string head = "corvane-crash 1\nsignal 11\ncode 1\naddress 0x0\ntime 1\npid 1\nexecutable x\n";
    struct Case {
        const char* name;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"other header", "core 1\n"},
        {"too many frames", head + "frames 100000\n"},
        {"frame not hex", head + "frames 1\n1234\nmaps\nend\n"},
        {"no end", head + "frames 0\nmaps\n1000-2000 r-xp 0 0 0 /x\n"},
        {"no maps", head + "frames 0\nend\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(crash::parseCrashRecord(c.text, 1));
    }
    EXPECT_TRUE(crash::parseCrashRecord(head + "frames 0\nmaps\nbroken line\nend\n", 1));
}

} // namespace
