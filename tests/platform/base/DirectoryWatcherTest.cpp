/*
 * Exercises DirectoryWatcher on real temporary folders. Each test changes the file system, then
 * runs the main run loop through WatchRecorder until enough reports have arrived, and checks the
 * folders, the rescan flag or the number of watches. The tests run against the clock, so the waits
 * are chosen to fit the debounce and rescan times set in the options.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/DirectoryWatcher.h"
#include "base/RunLoop.h"
#include "support/TempDir.h"

namespace base {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The callback captures this, so a recorder must stay in place and outlive its watcher; the tests
// declare it first so that it is destroyed last. The count in waitFor is the total since the
// start, not the number of new reports: waitFor(2) returns at once if two are already there.
struct WatchRecorder {
    std::vector<DirectoryWatcher::Change> changes;
    DirectoryWatcher::Callback callback() {
        return [this](const DirectoryWatcher::Change& change) { changes.push_back(change); };
    }
    bool waitFor(std::size_t count, Duration timeout = 5s) {
        return RunLoop::main().runUntil([&] { return changes.size() >= count; }, timeout);
    }
};

DirectoryWatcher::Options fastWatcher() {
    DirectoryWatcher::Options options;
    options.debounce = 100ms;
    options.maxDelay = 1s;
    return options;
}

TEST(DirectoryWatcherTest, ReportsAFileCopiedIntoANestedFolderWithinOneSecond) {
    testsupport::TempDir dir;
    fs::create_directories(dir / "Manuals/Old");
    WatchRecorder recorder;
    DirectoryWatcher watcher(dir.str(), recorder.callback());
    // One watch per folder: the root, Manuals and Manuals/Old.
    EXPECT_EQ(watcher.watchCount(), 3u);

    const auto start = std::chrono::steady_clock::now();
    testsupport::writeFile(dir / "Manuals/Old/a.pdf", "pdf");
    ASSERT_TRUE(recorder.waitFor(1, 1s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_EQ(recorder.changes[0].folders, std::vector<std::string>{(dir / "Manuals/Old").string()});
    EXPECT_FALSE(recorder.changes[0].fullRescan);
}

TEST(DirectoryWatcherTest, ABurstOfAThousandFilesIsOneReportOfTheTopmostFolders) {
    testsupport::TempDir dir;
    fs::create_directories(dir / "A/B");
    fs::create_directories(dir / "C");
    WatchRecorder recorder;
    DirectoryWatcher watcher(dir.str(), recorder.callback(), fastWatcher(), RunLoop::main());
    for (int i = 0; i < 1000; ++i) {
        const char* folder = i % 3 == 0 ? "A" : i % 3 == 1 ? "A/B" : "C";
        testsupport::writeFile(dir / folder / ("f" + std::to_string(i)), "x");
    }
    ASSERT_TRUE(recorder.waitFor(1));
    // The condition never holds, so this just runs the loop for 400ms, four debounce periods, to
    // collect a report that comes late.
    RunLoop::main().runUntil([] { return false; }, 400ms);
    ASSERT_LE(recorder.changes.size(), 2u);
    std::vector<std::string> folders;
    for (const auto& change : recorder.changes) {
        // The burst may be split over two reports, so the folders of both are joined before
        // checking.
        folders.insert(folders.end(), change.folders.begin(), change.folders.end());
    }
    // "A/B" lies inside "A", whose re-read covers it.
    EXPECT_NE(std::find(folders.begin(), folders.end(), (dir / "A").string()), folders.end());
    EXPECT_NE(std::find(folders.begin(), folders.end(), (dir / "C").string()), folders.end());
    EXPECT_EQ(std::find(folders.begin(), folders.end(), (dir / "A/B").string()), folders.end());
}

TEST(DirectoryWatcherTest, WatchesFoldersMadeAfterTheStartAndDropsRemovedOnes) {
    testsupport::TempDir dir;
    WatchRecorder recorder;
    DirectoryWatcher watcher(dir.str(), recorder.callback(), fastWatcher(), RunLoop::main());
    fs::create_directories(dir / "New/Deeper");
    ASSERT_TRUE(recorder.waitFor(1));
    // The root, New and Deeper. Deeper may exist before New has a watch, so it must still be
    // found.
    EXPECT_EQ(watcher.watchCount(), 3u);

    testsupport::writeFile(dir / "New/Deeper/x.txt", "x");
    ASSERT_TRUE(recorder.waitFor(2));
    EXPECT_EQ(recorder.changes[1].folders, std::vector<std::string>{(dir / "New/Deeper").string()});

    fs::remove_all(dir / "New");
    ASSERT_TRUE(recorder.waitFor(3));
    // The count is polled because the watches may be dropped only after the report has come in.
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return watcher.watchCount() == 1; }, 2s));
}

TEST(DirectoryWatcherTest, PastTheWatchLimitAsksForFullRescansWithAWarning) {
    testsupport::TempDir dir;
    fs::create_directories(dir / "A");
    fs::create_directories(dir / "B");
    auto options = fastWatcher();
    // Three folders need watches and two are allowed, so one stays unwatched.
    options.maxWatches = 2;
    options.rescanInterval = 200ms;
    WatchRecorder recorder;
    DirectoryWatcher watcher(dir.str(), recorder.callback(), options, RunLoop::main());
    ASSERT_TRUE(recorder.waitFor(1));
    EXPECT_TRUE(recorder.changes[0].fullRescan);
    EXPECT_NE(recorder.changes[0].warning.find("limit"), std::string::npos);
    EXPECT_EQ(watcher.watchCount(), 2u);
    // The unwatched folder's changes still reach the owner through rescans.
    ASSERT_TRUE(recorder.waitFor(2));
    // No file is written in this test, so the second report comes from the 200ms rescan interval.
    EXPECT_TRUE(recorder.changes[1].fullRescan);
}

TEST(DirectoryWatcherTest, ARootThatCannotBeWatchedIsReportedAndNoCallbackOutlivesTheWatcher) {
    testsupport::TempDir dir;
    WatchRecorder missing;
    DirectoryWatcher nowhere((dir / "absent").string(), missing.callback(), fastWatcher(), RunLoop::main());
    ASSERT_TRUE(missing.waitFor(1));
    EXPECT_TRUE(missing.changes[0].fullRescan);
    EXPECT_FALSE(missing.changes[0].warning.empty());

    WatchRecorder gone;
    {
        DirectoryWatcher watcher(dir.str(), gone.callback(), fastWatcher(), RunLoop::main());
        testsupport::writeFile(dir / "late.txt", "x");
        // Shorter than the 100ms debounce, and the loop does not run during the sleep, so the
        // watcher is destroyed before its report can be delivered.
        std::this_thread::sleep_for(50ms);
    }
    // Runs the loop well past the debounce, giving a leftover callback the chance to show itself.
    RunLoop::main().runUntil([] { return false; }, 300ms);
    EXPECT_TRUE(gone.changes.empty());
}

} // namespace
} // namespace base
