#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/Clock.h"
#include "core/services/CRPreferences.h"
#include "src/core/services/CRPreferencesTestSupport.h"
#include "sync/engine/CRBriefingAutomatedSync.h"

namespace corvane {
namespace {

// The automated briefing upload on a clock of the test's own.
class BriefingAutomatedSyncTest : public ::testing::Test {
protected:
    void SetUp() override {
        prefs->setUploadBriefingsImmediately(true);
        CRAutomatedSyncEngine engine{[this] { return free; },
                                     [this](const std::vector<std::string>& names) { started.push_back(names); },
                                     [](const std::string&) { return nullptr; }};
        auto made = CRBriefingAutomatedSync::initWithSynchronizerName(*prefs, engine, [this] { return finalized; });
        ASSERT_TRUE(made.ok());
        task = *made;
        task->stopTimer(); // the test ticks by hand
    }
    // The engine's record of its last run.
    void lastRun(std::int64_t state, double secondsAgo) {
        prefs->setSynchronizeLastSyncState(state);
        prefs->setSynchronizeLastSyncFinishDate(base::Date::now().addingTimeInterval(-secondsAgo));
    }

    base::ScopedManualClock clock;
    testing::PreferencesEnvironment env;
    std::unique_ptr<CRPreferences> prefs = env.start();
    bool free = true;
    std::size_t finalized = 1;
    std::vector<std::vector<std::string>> started;
    std::shared_ptr<CRBriefingAutomatedSync> task;
};

TEST_F(BriefingAutomatedSyncTest, WaitsThreeHundredSecondsAfterAFailedRun) {
    // Failed 100 s ago: the pause counts from that end, also for a task
    // that has started nothing since the app started.
    lastRun(6, 100);
    task->tick();
    EXPECT_TRUE(started.empty());
    clock.advance(base::Duration(200.0));
    task->tick();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0], std::vector<std::string>{"CRSynchronizeBriefings"});
    // That run failed too: the next one waits 300 s from its end and start.
    lastRun(6, 0);
    clock.advance(base::Duration(299.0));
    task->tick();
    EXPECT_EQ(started.size(), 1u);
    clock.advance(base::Duration(1.0));
    task->tick();
    EXPECT_EQ(started.size(), 2u);
    // Failed 400 s ago but started 200 s ago: not yet; 100 s later, yes.
    lastRun(6, 400);
    task->setLastStarted(base::Date::now().addingTimeInterval(-200));
    EXPECT_FALSE(task->canPerformTask());
    clock.advance(base::Duration(100.0));
    EXPECT_TRUE(task->canPerformTask());
    // A cancelled run counts as a failed one; a finished one not at all.
    lastRun(4, 10);
    EXPECT_FALSE(task->canPerformTask());
    lastRun(5, 0);
    EXPECT_TRUE(task->canPerformTask());
}

TEST_F(BriefingAutomatedSyncTest, RunsOnlyWhenAllowedAndNotPaused) {
    lastRun(5, 0);
    EXPECT_TRUE(task->canPerformTask());
    // Paused while the list finalises and uploads by itself.
    task->setIsPaused(true);
    for (int i = 0; i < 3; ++i) {
        clock.advance(base::Duration(2.0));
        task->tick();
    }
    EXPECT_TRUE(started.empty());
    task->setIsPaused(false);
    task->tick();
    EXPECT_EQ(started.size(), 1u);
    // The engine busy with that run: no second one.
    free = false;
    task->tick();
    EXPECT_EQ(started.size(), 1u);
    free = true;
    finalized = 0;
    EXPECT_FALSE(task->canPerformTask());
    finalized = 2;
    prefs->setUploadBriefingsImmediately(false);
    EXPECT_FALSE(task->canPerformTask());
    EXPECT_FALSE(CRBriefingAutomatedSync::initWithSynchronizerName(*prefs, {}, [] { return std::size_t(1); }).ok());
    EXPECT_EQ(task->repeatInteval(), 2.0);
}

} // namespace
} // namespace corvane
