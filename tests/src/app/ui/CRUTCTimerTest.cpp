/*
 * Checks a timer that posts the UTC time as text through the default notification center, and the
 * clock views that show it. The fixture sets a manual clock to 10:15:42, so the first minute
 * boundary is 18 seconds away, and its observer collects the posted strings. No test waits in real
 * time. The observer is registered before a timer is made, because the timer posts as soon as it
 * exists.
 */
#include <gtest/gtest.h>

#include "AppUiTest.h"
#include "app/ui/CRAppUINotifications.h"
#include "app/ui/CRUTCTimeView.h"
#include "app/ui/CRUTCTimer.h"
#include "base/Clock.h"
#include "base/NotificationCenter.h"
#include "ui/Application.h"
#include "ui/Label.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

// 2023-11-14 00:00:00 UTC.
constexpr double kMidnight = 1699920000;

class CRUTCTimerTest : public apptest::AppUiTest {
protected:
    void SetUp() override {
        AppUiTest::SetUp();
        clock.clock().setWallClock(base::Date::fromTimeIntervalSince1970(kMidnight + 10 * 3600 + 15 * 60 + 42));
        observer = base::NotificationCenter::defaultCenter().addObserver(
            kUTCTimeDidChangedNotification, nullptr, nullptr,
            [this](const std::string& time) { posts.push_back(time); });
    }
    // Moving the clock only makes work due; the main loop has to run before its effect can be
    // seen.
    void advance(base::Duration by) {
        clock.advance(by);
        ui::runMainLoopUntilIdle();
    }

    base::ScopedManualClock clock;
    std::vector<std::string> posts;
    base::ObserverToken observer;
};

TEST_F(CRUTCTimerTest, PostsAtOnceAndThenOnEveryMinuteBoundaryOfTheInjectedClock) {
    auto timer = CRUTCTimer::make(clock.shared());
    EXPECT_EQ(timer->currentTimeString(), "10:15 UTC");
    ASSERT_EQ(posts, std::vector<std::string>{"10:15 UTC"});
    advance(17s);
    EXPECT_EQ(posts.size(), 1u) << "nothing before the boundary";
    advance(1s);
    EXPECT_EQ(posts, (std::vector<std::string>{"10:15 UTC", "10:16 UTC"}));
    // From the boundary the next run is a whole minute away.
    advance(59s);
    EXPECT_EQ(posts.size(), 2u);
    advance(1s);
    EXPECT_EQ(posts.back(), "10:17 UTC");
}

TEST_F(CRUTCTimerTest, SilentInTheBackgroundAndRefreshedAtOnceWhenActive) {
    auto timer = CRUTCTimer::make(clock.shared());
    base::NotificationCenter::defaultCenter().post(ui::Application::kDidEnterBackgroundNotification);
    EXPECT_FALSE(timer->isScheduled());
    // The clock reaches 10:20:42 with no post. Becoming active posts 10:20, and the boundary 18
    // seconds later brings 10:21.
    advance(5min);
    EXPECT_EQ(posts.size(), 1u);
    base::NotificationCenter::defaultCenter().post(ui::Application::kDidBecomeActiveNotification);
    EXPECT_EQ(posts.back(), "10:20 UTC") << "refreshed now, not at the next boundary";
    advance(18s);
    EXPECT_EQ(posts.back(), "10:21 UTC");
}

TEST_F(CRUTCTimerTest, ClockViewsCreatedAtDifferentTimesShowTheSameText) {
    auto timer = CRUTCTimer::make(clock.shared());
    auto first = CRUTCTimeView::make(timer);
    // Crosses the boundary before the second view exists, so that view must take the current text
    // on creation rather than wait for a post.
    advance(18s);
    auto second = CRUTCTimeView::make(timer);
    EXPECT_EQ(first->timeLabel().text(), "10:16 UTC");
    EXPECT_EQ(second->timeLabel().text(), "10:16 UTC");
    first.reset(); // a released view stops following
    advance(60s);
    EXPECT_EQ(second->timeLabel().text(), "10:17 UTC");
}

TEST_F(CRUTCTimerTest, AReleasedTimerPlansNothingMore) {
    auto timer = CRUTCTimer::make(clock.shared());
    // The two minute boundaries that follow must add nothing; the single post is the one from the
    // timer's creation.
    timer.reset();
    advance(2min);
    EXPECT_EQ(posts.size(), 1u);
}

} // namespace
} // namespace corvane
