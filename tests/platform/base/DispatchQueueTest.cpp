/*
 * Checks how serial, concurrent, main and global queues order and overlap their tasks, and how
 * groups and semaphores wait for them. Tasks are parked on a Semaphore to force a chosen
 * interleaving, and an empty sync on a serial queue serves as a barrier before results are read.
 * Timing cases install a ScopedManualClock first, so deadlines pass when the test advances the
 * clock, not by sleeping. Misuse reports are collected by a MisuseRecorder created before the
 * faulty call. Work that another thread posts to the main queue needs this thread to run the main
 * loop.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/Clock.h"
#include "base/ConcurrencyDiagnostics.h"
#include "base/DispatchGroup.h"
#include "base/DispatchQueue.h"
#include "base/DispatchThreadPool.h"
#include "base/RunLoop.h"
#include "base/Semaphore.h"
#include "platform/base/MisuseRecorder.h"

using namespace base;
using namespace std::chrono_literals;

namespace {

using testsupport::MisuseRecorder;

// Runs the main loop until `condition` holds; the real clock bounds the wait.
bool spinMainUntil(const std::function<bool()>& condition) {
    // A condition that never comes true ends as a false result after the limit instead of a hang,
    // so callers must check it.
    return RunLoop::main().runUntil(condition, 30s);
}

} // namespace

TEST(DispatchQueue, SerialQueueRunsTasksOneAtATimeInOrder) {
    auto queue = DispatchQueue::makeSerial("test.serial");
    EXPECT_EQ(queue->label(), "test.serial");
    constexpr int kTasks = 2000;
    // A plain vector without a lock: the pushes rely on the queue running one task at a time.
    std::vector<int> order;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    // Posted from two threads: each thread's tasks keep their order.
    auto post = [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            queue->async([&, i] {
                // fetch_add returns the count before the addition, so anything but 0 means another
                // task is between its add and its sub.
                if (inside.fetch_add(1) != 0)
                    overlapped = true;
                order.push_back(i);
                inside.fetch_sub(1);
            });
        }
    };
    // The two threads post separate ranges, 0 to 1999 here below and 2000 to 3999 there, so a
    // value tells which thread posted it.
    std::thread other([&] { post(kTasks, 2 * kTasks); });
    post(0, kTasks);
    other.join();
    // Comes after the join, so all 4000 tasks are queued ahead of it and have finished when it
    // returns.
    queue->sync([] {});

    EXPECT_FALSE(overlapped);
    ASSERT_EQ(order.size(), static_cast<size_t>(2 * kTasks));
    // How the two ranges interleave is free, but each must count up without gaps: 0, 2000, 1, 2001
    // passes, while 1 before 0 fails.
    int nextLow = 0;
    int nextHigh = kTasks;
    for (int value : order)
        EXPECT_EQ(value, value < kTasks ? nextLow++ : nextHigh++);
}

TEST(DispatchQueue, SyncRunsAfterEarlierTasksAndSeesTheirWork) {
    auto queue = DispatchQueue::makeSerial("test.sync");
    Semaphore gate;
    // In posting order the value goes 0, 1, 10, 15. Any other order of the three steps ends on a
    // different number.
    int value = 0;
    queue->async([&] {
        gate.wait();
        value = 1;
    });
    queue->async([&] { value *= 10; });
    // Signals from another thread, so the gate may open before or after the sync below starts to
    // wait; the result must be the same.
    std::thread releaser([&] { gate.signal(); });
    bool onQueue = false;
    queue->sync([&] {
        onQueue = queue->isCurrent() && DispatchQueue::current() == queue.get();
        value += 5;
    });
    releaser.join();
    EXPECT_EQ(value, 15);
    EXPECT_TRUE(onQueue);
    EXPECT_FALSE(queue->isCurrent());
}

TEST(DispatchQueue, RunHereIfIdleRunsOnTheCallerOnlyWhenTheQueueIsIdle) {
    auto queue = DispatchQueue::makeSerial("test.here");
    const auto caller = std::this_thread::get_id();
    std::vector<std::string> order;
    std::thread::id ranOn, queuedRanOn;
    bool onQueue = false;
    // Idle: runs here, and what it queues runs here after it, in order.
    EXPECT_TRUE(queue->runHereIfIdle([&] {
        ranOn = std::this_thread::get_id();
        onQueue = queue->isCurrent();
        order.push_back("here");
        queue->async([&] {
            queuedRanOn = std::this_thread::get_id();
            order.push_back("queued");
        });
    }));
    EXPECT_EQ(ranOn, caller);
    EXPECT_TRUE(onQueue);
    // Read without a sync, so the nested task must have finished before runHereIfIdle returned.
    EXPECT_EQ(queuedRanOn, caller);
    EXPECT_EQ(order, (std::vector<std::string>{"here", "queued"}));
    EXPECT_FALSE(queue->isCurrent());

    // Busy: not run, and the queue's own tasks keep their turn.
    Semaphore started, gate;
    queue->async([&] {
        started.signal();
        gate.wait();
        order.push_back("busy");
    });
    // Makes sure the task is already running, so the first refusal is due to a running task and
    // not just a queued one.
    started.wait();
    bool ran = false;
    EXPECT_FALSE(queue->runHereIfIdle([&] { ran = true; }));
    queue->async([&] { order.push_back("after"); });
    EXPECT_FALSE(queue->runHereIfIdle([&] { ran = true; })); // waiting tasks count too
    gate.signal();
    // Lets the queue drain, so `order` and `ran` can be read without a race.
    queue->sync([] {});
    EXPECT_FALSE(ran);
    EXPECT_EQ(order, (std::vector<std::string>{"here", "queued", "busy", "after"}));
    // Idle again once they have run.
    EXPECT_TRUE(queue->runHereIfIdle([&] { ran = true; }));
    EXPECT_TRUE(ran);
}

TEST(DispatchQueue, SyncOntoTheQueueOneRunsOnRunsAtOnceAndIsReported) {
    MisuseRecorder misuse;
    auto queue = DispatchQueue::makeSerial("test.reentrant");
    auto other = DispatchQueue::makeSerial("test.other");
    std::vector<std::string> steps;
    queue->sync([&] {
        steps.push_back("outer");
        // Through another queue and back: still a wait for oneself.
        other->sync([&] {
            // Queuing this would deadlock, because the outer task holds the queue until this call
            // returns. The innermost queue here is `other`, so looking at that one alone would
            // miss the cycle.
            queue->sync([&] { steps.push_back("inner"); });
        });
        steps.push_back("after");
    });
    EXPECT_EQ(steps, (std::vector<std::string>{"outer", "inner", "after"}));
    // One report in total: the sync onto `other` is legitimate, and only the way back counts as
    // misuse.
    ASSERT_EQ(misuse.messages().size(), 1u);
    EXPECT_NE(misuse.messages()[0].find("test.reentrant"), std::string::npos);

    // The main queue from the main thread likewise.
    bool ran = false;
    DispatchQueue::main().sync([&] { ran = true; });
    EXPECT_TRUE(ran);
    // The recorder accumulates, so this is the earlier report plus one for the main queue.
    EXPECT_EQ(misuse.messages().size(), 2u);
}

TEST(DispatchQueue, MainQueueRunsOnTheMainThread) {
    ASSERT_TRUE(DispatchQueue::main().isCurrent());
    EXPECT_EQ(DispatchQueue::current(), &DispatchQueue::main());

    std::atomic<bool> asyncOnMain{false};
    std::atomic<bool> syncOnMain{false};
    std::atomic<bool> workerDone{false};
    std::thread worker([&] {
        EXPECT_FALSE(DispatchQueue::main().isCurrent());
        // A plain thread belongs to no queue, hence null rather than some default queue.
        EXPECT_EQ(DispatchQueue::current(), nullptr);
        // Queued ahead of the sync, so it has run by the time workerDone is set.
        DispatchQueue::main().async([&] { asyncOnMain = RunLoop::isMainThread(); });
        DispatchQueue::main().sync([&] { syncOnMain = RunLoop::isMainThread(); });
        workerDone = true;
    });
    // workerDone is set without a post to the main loop: the waiting loop still notices.
    EXPECT_TRUE(spinMainUntil([&] { return workerDone.load(); }));
    worker.join();
    EXPECT_TRUE(asyncOnMain);
    EXPECT_TRUE(syncOnMain);
}

TEST(DispatchQueue, AnExceptionInATaskIsReportedAndTheQueueGoesOn) {
    MisuseRecorder misuse;
    auto queue = DispatchQueue::makeSerial("test.throws");
    queue->async([] { throw std::runtime_error("boom"); });
    bool next = false;
    // Proves that the queue still works, and also ensures the throwing task is over before the
    // messages are read.
    queue->sync([&] { next = true; });
    EXPECT_TRUE(next);
    ASSERT_EQ(misuse.messages().size(), 1u);
    EXPECT_NE(misuse.messages()[0].find("boom"), std::string::npos);
}

TEST(DispatchQueue, ConcurrentQueueRunsTasksSideBySide) {
    auto queue = DispatchQueue::makeConcurrent("test.concurrent");
    // Each task waits for the other: this only ends when both run at once.
    Semaphore first;
    Semaphore second;
    DispatchGroup group;
    // Both tasks signal before they wait; waiting first would block them both even when they run
    // side by side.
    group.async(*queue, [&] {
        first.signal();
        second.wait();
    });
    group.async(*queue, [&] {
        second.signal();
        first.wait();
    });
    EXPECT_TRUE(group.wait());
}

TEST(DispatchQueue, ManySerialQueuesShareThePool) {
    constexpr int kQueues = 300;
    // Holds on to the queues until the group has finished.
    std::vector<std::shared_ptr<DispatchQueue>> queues;
    DispatchGroup group;
    std::atomic<int> ran{0};
    for (int i = 0; i < kQueues; ++i) {
        queues.push_back(DispatchQueue::makeSerial("test.many." + std::to_string(i)));
        group.async(*queues.back(), [&] { ++ran; });
    }
    EXPECT_TRUE(group.wait());
    EXPECT_EQ(ran, kQueues);
}

TEST(DispatchQueue, WaitingPoolTasksDoNotStarveThePool) {
    // More tasks than pool threads block until a later task releases them.
    const int blocked = static_cast<int>(DispatchThreadPool::shared().baseThreadCount()) + 2;
    Semaphore gate;
    DispatchGroup group;
    for (int i = 0; i < blocked; ++i)
        group.async(DispatchQueue::global(), [&] { gate.wait(); });
    // In the group too, so that the test's locals outlive its last signal.
    auto releaser = DispatchQueue::makeSerial("test.releaser");
    // The base threads may all be stuck in gate.wait by now, so the group only finishes if the
    // pool still finds a thread for this queue.
    group.async(*releaser, [&gate, blocked] {
        for (int i = 0; i < blocked; ++i)
            gate.signal();
    });
    EXPECT_TRUE(group.wait());
}

TEST(DispatchQueue, ReleasedQueueStillRunsItsPendingTasks) {
    std::promise<void> done;
    {
        auto queue = DispatchQueue::makeSerial("test.released");
        queue->async([&] { done.set_value(); });
    }
    // Would block for good if dropping the last handle discarded the pending task.
    done.get_future().get();
}

TEST(DispatchQueue, AfterUsesTheCurrentClock) {
    ScopedManualClock clock;
    auto queue = DispatchQueue::makeSerial("test.after");
    std::vector<std::string> order;
    queue->after(2s, [&] { order.push_back("2s a"); });
    queue->after(1s, [&] { order.push_back("1s"); });
    // Due at the same moment as "2s a", so this checks that ties run in posting order.
    queue->after(2s, [&] { order.push_back("2s b"); });

    clock.advance(1500ms);
    queue->sync([] {}); // anything due was queued before this
    EXPECT_EQ(order, std::vector<std::string>{"1s"});

    // Brings the total to exactly 2 s: a call is due when its deadline is reached, not only once
    // it has passed.
    clock.advance(500ms);
    queue->sync([] {});
    EXPECT_EQ(order, (std::vector<std::string>{"1s", "2s a", "2s b"}));

    // The main queue's delayed calls run on the main loop.
    bool mainRan = false;
    // The delay counts from the clock's present reading, so 2 s more is too early and the further
    // 1 s makes it due.
    DispatchQueue::main().after(3s, [&] { mainRan = RunLoop::isMainThread(); });
    clock.advance(2s);
    RunLoop::main().runUntilIdle();
    EXPECT_FALSE(mainRan);
    clock.advance(1s);
    RunLoop::main().runUntilIdle();
    EXPECT_TRUE(mainRan);
}

TEST(DispatchGroup, NotifyRunsOnceAfterAllTasks) {
    constexpr int kTasks = 50;
    DispatchGroup group;
    std::atomic<int> done{0};
    // Needs no atomic, as the notification runs on the main loop, which this thread drives.
    int notifications = 0;
    int doneWhenNotified = -1;
    for (int i = 0; i < kTasks; ++i)
        group.async(DispatchQueue::global(), [&] { ++done; });
    group.notify(DispatchQueue::main(), [&] {
        ++notifications;
        doneWhenNotified = done;
    });
    EXPECT_TRUE(spinMainUntil([&] { return notifications > 0; }));
    // Drains the loop once more, so that a wrongly repeated notification would be counted.
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(notifications, 1);
    EXPECT_EQ(doneWhenNotified, kTasks);

    // An empty group notifies at once.
    bool emptyNotified = false;
    // The group's earlier tasks are all done, so it counts as empty and can be used again.
    group.notify(DispatchQueue::main(), [&] { emptyNotified = true; });
    RunLoop::main().runUntilIdle();
    EXPECT_TRUE(emptyNotified);
}

TEST(DispatchGroup, EnterAndLeaveBalanceAndExtraLeavesAreIgnored) {
    MisuseRecorder misuse;
    DispatchGroup group;
    group.enter();
    group.enter();
    group.leave();
    // A zero timeout only polls. Two enters less one leave keep one open.
    EXPECT_FALSE(group.wait(0s));
    group.leave();
    EXPECT_TRUE(group.wait(0s));
    group.leave(); // no matching enter
    EXPECT_EQ(misuse.messages().size(), 1u);
    // Had the extra leave pushed the count to -1, this enter would bring it to 0 and the wait
    // below would wrongly succeed.
    group.enter();
    EXPECT_FALSE(group.wait(0s));
    group.leave();
    EXPECT_TRUE(group.wait(0s));
}

TEST(Semaphore, WaitTimesOutOnTheManualClock) {
    ScopedManualClock clock;
    Semaphore semaphore;
    EXPECT_FALSE(semaphore.wait(0s));

    // A waiter on another thread ends when the clock passes its deadline.
    const MonoTime deadline = Clock::current().monotonicNow() + 2s;
    auto timedOut = std::async(std::launch::async, [&] { return !semaphore.waitUntil(deadline); });
    clock.advance(1s);
    EXPECT_EQ(timedOut.wait_for(0s), std::future_status::timeout) << "ended before its deadline";
    clock.advance(1s);
    EXPECT_TRUE(timedOut.get());

    // With a relative timeout, time moves until the waiter gives up.
    std::atomic<bool> finished{false};
    // The 5 s count from whenever this thread gets to its wait, possibly after some advances, so
    // the loop below keeps moving time until it ends.
    std::thread waiter([&] {
        EXPECT_FALSE(semaphore.wait(5s));
        finished = true;
    });
    while (!finished) {
        clock.advance(1s);
        std::this_thread::yield();
    }
    waiter.join();
}

TEST(Semaphore, SignalBeforeTheTimeoutWakesTheWaiter) {
    ScopedManualClock clock;
    Semaphore semaphore;
    // The signal may come before or after this wait begins. The clock never moves here, so a
    // timeout cannot be what ends it.
    auto acquired = std::async(std::launch::async, [&] { return semaphore.wait(10s); });
    semaphore.signal();
    EXPECT_TRUE(acquired.get());

    // Units are counted.
    semaphore.signal();
    semaphore.signal();
    // Two signals pay for exactly two waits; the third finds nothing left, which also shows that
    // the first waiter used up its unit.
    EXPECT_TRUE(semaphore.wait(0s));
    EXPECT_TRUE(semaphore.wait(0s));
    EXPECT_FALSE(semaphore.wait(0s));
}

TEST(Semaphore, MayGoAsSoonAsItsWaitReturns) {
    // The usual hand-over: whoever waits owns the semaphore again once its
    // wait returns, even while the signalling thread is still inside signal().
    for (int round = 0; round < 2000; ++round) {
        // Repeated many times because the window between waking the waiter and leaving signal() is
        // narrow.
        auto semaphore = std::make_unique<Semaphore>();
        std::thread signaller([raw = semaphore.get()] { raw->signal(); });
        semaphore->wait();
        // Destroyed before the join on purpose: signal() must not touch the semaphore once the
        // waiter can proceed.
        semaphore.reset();
        signaller.join();
    }
}

TEST(DispatchGroup, WaitTimesOutOnTheManualClock) {
    ScopedManualClock clock;
    DispatchGroup group;
    group.enter();
    const MonoTime deadline = Clock::current().monotonicNow() + 3s;
    auto result = std::async(std::launch::async, [&] { return group.waitUntil(deadline); });
    clock.advance(3s);
    EXPECT_FALSE(result.get());
    group.leave();
    // The timed-out wait left the group's count alone, so this single leave completes it and the
    // wait returns without the clock moving.
    EXPECT_TRUE(group.wait(1s));
}
