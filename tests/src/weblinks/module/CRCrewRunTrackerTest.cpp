#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/ObserverList.h"
#include "weblinks/module/CRCrewRunTracker.h"

namespace corvane {
namespace {

// A synchronisation that starts when asked unless one is under way, and the
// Sync Links form that only a crew's run may open.
class CRCrewRunTrackerTest : public ::testing::Test {
protected:
    void SetUp() override {
        tracker = CRCrewRunTracker::make([this] { return state; },
                                         [this](std::function<void(std::int64_t, std::int64_t)> o) {
                                             return changes.add(std::move(o));
                                         });
        open = tracker->openDuringCrewRuns([this](const std::string& url) { opened.push_back(url); });
    }
    void set(std::int64_t now) {
        const auto was = state;
        state = now;
        changes.notify(was, now);
    }
    // What the engine does when asked for a run.
    void ask() {
        if (state == 1 || state == 2) return; // refused: one is under way
        set(1);
        set(2);
    }
    // A run that reaches its weblinks' end: the classic run opens its first Sync Links link.
    void finishRun(const std::string& link) {
        open(link);
        set(5);
    }

    std::int64_t state = 0;
    base::ObserverList<std::int64_t, std::int64_t> changes;
    std::shared_ptr<CRCrewRunTracker> tracker;
    std::function<void(const std::string&)> open;
    std::vector<std::string> opened;
};

TEST_F(CRCrewRunTrackerTest, OnlyARunTheCrewAskedForOpensTheSyncLinksForm) {
    // A run the app starts on its own (at start-up, an automated task).
    ask();
    EXPECT_FALSE(tracker->isCrewRun());
    finishRun("background");

    // The crew's Synchronize.
    tracker->runForCrew([this] { ask(); });
    EXPECT_TRUE(tracker->isCrewRun());
    finishRun("crew");
    EXPECT_FALSE(tracker->isCrewRun()) << "over with its run";

    // The next background run is nobody's again.
    ask();
    finishRun("background again");

    // A tap while a background run is under way is refused: that run stays the app's.
    ask();
    tracker->runForCrew([this] { ask(); });
    EXPECT_FALSE(tracker->isCrewRun());
    finishRun("background, tapped");

    // A tap that starts nothing (the run cannot start) leaves no mark for a later run.
    tracker->runForCrew([] {});
    ask();
    finishRun("background after a refused tap");

    // A cancelled crew's run ends its turn as well.
    tracker->runForCrew([this] { ask(); });
    set(4);
    ask();
    finishRun("background after a cancel");

    EXPECT_EQ(opened, (std::vector<std::string>{"crew"}));
}

TEST_F(CRCrewRunTrackerTest, TheFormStaysClosedOnceTheTrackerIsGone) {
    tracker->runForCrew([this] { ask(); });
    tracker.reset();
    finishRun("after");
    EXPECT_TRUE(opened.empty());
}

} // namespace
} // namespace corvane
