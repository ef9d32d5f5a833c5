#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/Clock.h"
#include "base/ConcurrencyDiagnostics.h"
#include "base/RunLoop.h"
#include "base/Timer.h"
#include "platform/base/MisuseRecorder.h"

using namespace base;
using namespace std::chrono_literals;

namespace {

using testsupport::MisuseRecorder;

class RunLoopTest : public ::testing::Test {
protected:
    void TearDown() override { RunLoop::main().runUntilIdle(); }
    ScopedManualClock m_clock;
    RunLoop& m_loop = RunLoop::main();
};

} // namespace

TEST_F(RunLoopTest, TheTestThreadIsTheMainThread) {
    EXPECT_TRUE(RunLoop::isMainThread());
    EXPECT_EQ(RunLoop::current(), &m_loop);
    EXPECT_TRUE(m_loop.isCurrent());

    std::thread other([&] {
        EXPECT_FALSE(RunLoop::isMainThread());
        EXPECT_EQ(RunLoop::current(), nullptr);
        EXPECT_FALSE(m_loop.isCurrent());
    });
    other.join();
}

TEST_F(RunLoopTest, TasksFromSeveralThreadsKeepEachThreadsOrder) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 500;
    std::vector<std::pair<int, int>> ran;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i)
                m_loop.post([&ran, t, i] { ran.emplace_back(t, i); });
        });
    }
    for (auto& thread : threads)
        thread.join();
    m_loop.runUntilIdle();

    ASSERT_EQ(ran.size(), static_cast<size_t>(kThreads * kPerThread));
    std::vector<int> next(kThreads, 0);
    for (auto [t, i] : ran)
        EXPECT_EQ(i, next[t]++) << "thread " << t;
}

TEST_F(RunLoopTest, RunUntilIdleRunsWhatTasksQueueAndDueTimersOnly) {
    std::vector<std::string> order;
    auto later = performAfter(2s, [&] { order.push_back("later"); });
    auto zero = performAfter(0s, [&] { order.push_back("zero-delay timer"); });
    m_loop.post([&] {
        order.push_back("first");
        m_loop.post([&] { order.push_back("queued by first"); });
    });
    m_loop.post([&] { order.push_back("second"); });

    m_loop.runUntilIdle();
    // The zero-delay timer was made before the posts, so it runs first.
    EXPECT_EQ(order, (std::vector<std::string>{"zero-delay timer", "first", "second", "queued by first"}));
    EXPECT_TRUE(later->isValid());
    EXPECT_FALSE(zero->isValid());
}

TEST_F(RunLoopTest, NestedRunUntilInsideATaskRunsPostsAndTimers) {
    std::vector<std::string> order;
    bool posted = false;
    bool timerFired = false;
    bool nestedResult = false;
    std::unique_ptr<Timer> timer;

    m_loop.post([&] {
        order.push_back("outer begins");
        timer = performAfter(1s, [&] {
            order.push_back("timer");
            timerFired = true;
        });
        m_loop.post([&] {
            order.push_back("inner post");
            posted = true;
        });
        m_loop.post([&] { m_clock.advance(1s); });
        nestedResult = m_loop.runUntil([&] { return posted && timerFired; }, 5s);
        order.push_back("outer ends");
    });
    m_loop.runUntilIdle();

    EXPECT_TRUE(nestedResult);
    EXPECT_EQ(order, (std::vector<std::string>{"outer begins", "inner post", "timer", "outer ends"}));
}

TEST_F(RunLoopTest, RunUntilGivesUpAtTheTimeoutOfTheCurrentClock) {
    m_loop.post([&] { m_clock.advance(6s); });
    EXPECT_FALSE(m_loop.runUntil([] { return false; }, 5s));

    bool flag = false;
    m_loop.post([&] { flag = true; });
    EXPECT_TRUE(m_loop.runUntil([&] { return flag; }, 5s));
}

TEST_F(RunLoopTest, NestingIsBoundedAndReported) {
    MisuseRecorder misuse;
    int deepest = 0;
    std::function<void()> recurse = [&] {
        deepest = std::max(deepest, m_loop.nestingDepth());
        if (m_loop.nestingDepth() < RunLoop::kMaxNestingDepth)
            m_loop.post(recurse);
        else
            m_loop.post([&] { m_clock.advance(2s); }); // lets every level time out
        m_loop.runUntil([] { return false; }, 1s);
    };
    m_loop.post(recurse);
    m_loop.runUntilIdle();

    EXPECT_EQ(deepest, RunLoop::kMaxNestingDepth);
    EXPECT_EQ(misuse.messages().size(), 1u);
    EXPECT_EQ(m_loop.nestingDepth(), 0);
}

TEST_F(RunLoopTest, RunLoopsOnlyOnItsOwnThread) {
    MisuseRecorder misuse;
    std::thread other([&] {
        EXPECT_FALSE(m_loop.runUntil([] { return false; }, 1s));
        m_loop.runUntilIdle();
    });
    other.join();
    EXPECT_EQ(misuse.messages().size(), 2u);
}

TEST_F(RunLoopTest, StopEndsRun) {
    int ran = 0;
    m_loop.post([&] { ++ran; });
    m_loop.post([&] { m_loop.stop(); });
    m_loop.post([&] { ++ran; });
    m_loop.run();
    EXPECT_EQ(ran, 1);
    m_loop.runUntilIdle();
    EXPECT_EQ(ran, 2);
}

TEST_F(RunLoopTest, OneShotTimerFiresOnceWhenDue) {
    int fired = 0;
    auto timer = Timer::schedule(2s, false, [&](Timer&) { ++fired; });
    m_clock.advance(1500ms);
    m_loop.runUntilIdle();
    EXPECT_EQ(fired, 0);
    EXPECT_TRUE(timer->isValid());

    m_clock.advance(500ms);
    m_loop.runUntilIdle();
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(timer->isValid());

    m_clock.advance(10s);
    m_loop.runUntilIdle();
    EXPECT_EQ(fired, 1);
}

TEST_F(RunLoopTest, CancelledTimersNeverFire) {
    int fired = 0;
    auto invalidated = Timer::schedule(1s, false, [&](Timer&) { ++fired; });
    auto destroyed = Timer::schedule(1s, true, [&](Timer&) { ++fired; });
    invalidated->invalidate();
    destroyed.reset();
    EXPECT_FALSE(invalidated->isValid());
    EXPECT_EQ(m_loop.scheduledTimerCount(), 0u);

    m_clock.advance(5s);
    m_loop.runUntilIdle();
    EXPECT_EQ(fired, 0);
}

TEST_F(RunLoopTest, ReplacingADelayedCallDebounces) {
    std::vector<int> calls;
    std::unique_ptr<Timer> pending;
    for (int i = 0; i < 3; ++i) {
        pending = performAfter(500ms, [&calls, i] { calls.push_back(i); });
        m_clock.advance(400ms);
        m_loop.runUntilIdle();
    }
    EXPECT_TRUE(calls.empty());
    m_clock.advance(100ms);
    m_loop.runUntilIdle();
    EXPECT_EQ(calls, std::vector<int>{2});
}

TEST_F(RunLoopTest, RepeatingTimerFiresOncePerIntervalAndSkipsMissedFires) {
    std::vector<double> firedAt;
    const MonoTime start = Clock::current().monotonicNow();
    auto timer = Timer::schedule(1s, true, [&](Timer&) {
        firedAt.push_back(Duration(Clock::current().monotonicNow() - start).count());
    });
    for (int i = 0; i < 3; ++i) {
        m_clock.advance(1s);
        m_loop.runUntilIdle();
    }
    EXPECT_EQ(firedAt, (std::vector<double>{1, 2, 3}));

    // Five intervals pass at once: one fire, and the rhythm continues at 9 s.
    m_clock.advance(5s);
    m_loop.runUntilIdle();
    m_clock.advance(1s);
    m_loop.runUntilIdle();
    EXPECT_EQ(firedAt, (std::vector<double>{1, 2, 3, 8, 9}));
    EXPECT_TRUE(timer->isValid());

    timer->invalidate();
    m_clock.advance(3s);
    m_loop.runUntilIdle();
    EXPECT_EQ(firedAt.size(), 5u);
}

TEST_F(RunLoopTest, TimerMayInvalidateOrDestroyItselfWhileFiring) {
    int fired = 0;
    auto repeating = Timer::schedule(1s, true, [&](Timer& t) {
        if (++fired == 2)
            t.invalidate();
    });
    std::unique_ptr<Timer> selfDestroying;
    int selfDestroyed = 0;
    selfDestroying = Timer::schedule(1s, true, [&](Timer&) {
        ++selfDestroyed;
        selfDestroying.reset();
    });
    for (int i = 0; i < 4; ++i) {
        m_clock.advance(1s);
        m_loop.runUntilIdle();
    }
    EXPECT_EQ(fired, 2);
    EXPECT_FALSE(repeating->isValid());
    EXPECT_EQ(selfDestroyed, 1);
    EXPECT_EQ(selfDestroying, nullptr);
}

TEST_F(RunLoopTest, TimersWithEqualDeadlinesFireInTheOrderMade) {
    std::vector<int> order;
    std::vector<std::unique_ptr<Timer>> timers;
    for (int i = 0; i < 5; ++i)
        timers.push_back(performAfter(1s, [&order, i] { order.push_back(i); }));
    timers.push_back(performAfter(500ms, [&order] { order.push_back(-1); }));
    m_clock.advance(1s);
    m_loop.runUntilIdle();
    EXPECT_EQ(order, (std::vector<int>{-1, 0, 1, 2, 3, 4}));
}

TEST_F(RunLoopTest, ManualFireRunsTheBlockAndEndsAOneShotTimer) {
    int fired = 0;
    auto oneShot = Timer::schedule(10s, false, [&](Timer&) { ++fired; });
    auto repeating = Timer::schedule(10s, true, [&](Timer&) { ++fired; });
    oneShot->fire();
    repeating->fire();
    EXPECT_EQ(fired, 2);
    EXPECT_FALSE(oneShot->isValid());
    EXPECT_TRUE(repeating->isValid());
    m_clock.advance(10s);
    m_loop.runUntilIdle();
    EXPECT_EQ(fired, 3);
}

TEST_F(RunLoopTest, AWorkerThreadRunsItsOwnLoopAndWakesOnClockJumps) {
    std::promise<RunLoop*> loopReady;
    std::thread::id ranOn;
    std::thread worker([&] {
        RunLoop& loop = RunLoop::forCurrentThread();
        EXPECT_EQ(RunLoop::current(), &loop);
        EXPECT_FALSE(RunLoop::isMainThread());
        loopReady.set_value(&loop);
        loop.run();
    });
    RunLoop* loop = loopReady.get_future().get();

    // A timer added while the loop waits with nothing scheduled wakes it.
    std::promise<void> idleTimerFired;
    std::promise<void> loopRunning;
    loop->post([&] { loopRunning.set_value(); });
    loopRunning.get_future().get();
    auto immediate = performAfter(0s, [&] { idleTimerFired.set_value(); }, *loop);
    idleTimerFired.get_future().get();

    // The timer is due only after the jump; the waiting loop must notice it.
    std::atomic<int> fired{0};
    auto timer = Timer::schedule(
        3s, false,
        [&](Timer&) {
            ranOn = std::this_thread::get_id();
            ++fired;
            loop->stop();
        },
        *loop);
    const auto workerId = worker.get_id();
    m_clock.advance(3s);
    worker.join();

    EXPECT_EQ(fired, 1);
    EXPECT_EQ(ranOn, workerId);
}
