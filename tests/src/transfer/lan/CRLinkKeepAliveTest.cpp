#include <gtest/gtest.h>

#include "base/Clock.h"
#include "base/RunLoop.h"
#include "transfer/lan/CRLinkKeepAlive.h"

namespace corvane {
namespace {

// A link whose acceptance the test sets, counting pings and deaths; time is
// moved by a ManualClock.
class LinkKeepAlive : public testing::Test {
protected:
    void advance(double seconds) {
        m_clock.advance(base::Duration(seconds));
        base::RunLoop::main().runUntilIdle();
    }

    base::ScopedManualClock m_clock;
    bool connected = true;
    int pings = 0;
    int deaths = 0;
    CRLinkKeepAlive keepAlive{CRLinkKeepAlive::Actions{[this] { return connected; }, [this] { ++pings; },
                                                       [this] { ++deaths; }}};
};

TEST_F(LinkKeepAlive, PingsEverySevenSecondsWhileTheWatchdogIsFed) {
    keepAlive.startPingTimer();
    for (int i = 0; i < 4; ++i) {
        advance(7.0);
        keepAlive.restartPingListener(); // the peer's ping
    }
    EXPECT_EQ(pings, 4);
    EXPECT_EQ(deaths, 0);
}

TEST_F(LinkKeepAlive, TheWatchdogEndsAQuietLinkOnceAfterFifteenSeconds) {
    keepAlive.startPingTimer();
    advance(14.0);
    keepAlive.restartPingListener(); // one sign of life at 14 s
    advance(14.9);
    EXPECT_EQ(deaths, 0);
    advance(0.2);
    EXPECT_EQ(deaths, 1);
    EXPECT_FALSE(keepAlive.isPinging()) << "the ping stops with the link";
    EXPECT_FALSE(keepAlive.isWatching());
    advance(60.0);
    EXPECT_EQ(deaths, 1);
}

TEST_F(LinkKeepAlive, APingTickWithoutAnAcceptedLinkEndsIt) {
    keepAlive.startPingTimer();
    connected = false;
    advance(7.0);
    EXPECT_EQ(pings, 0);
    EXPECT_EQ(deaths, 1);
    advance(30.0);
    EXPECT_EQ(deaths, 1) << "the watchdog was stopped with the ping";
}

TEST_F(LinkKeepAlive, StopEndsBothTimersAndRestartsReplaceRatherThanAdd) {
    keepAlive.startPingTimer();
    keepAlive.startPingTimer(); // a second start replaces the watchdog, adds no ping timer
    advance(7.0);
    EXPECT_EQ(pings, 1);
    keepAlive.stop();
    advance(60.0);
    EXPECT_EQ(pings, 1);
    EXPECT_EQ(deaths, 0);
    keepAlive.restartPingListener(); // no watchdog runs: nothing starts
    EXPECT_FALSE(keepAlive.isWatching());
}

TEST_F(LinkKeepAlive, NoPingTimerStartsForALinkNotYetAccepted) {
    connected = false;
    keepAlive.startPingTimer();
    EXPECT_FALSE(keepAlive.isPinging());
    EXPECT_TRUE(keepAlive.isWatching());
    keepAlive.restartPingListener(); // not accepted: the watchdog is not fed
    advance(15.0);
    EXPECT_EQ(deaths, 1);
}

} // namespace
} // namespace corvane
