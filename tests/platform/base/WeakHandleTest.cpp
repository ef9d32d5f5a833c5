/*
 * Checks that work posted through a WeakHandle runs on the sequence the handle is bound to, and
 * only while its owner lives. Without a queue argument that sequence is the main thread's run
 * loop, which the test must turn itself; with one it is the given serial queue, which runs by
 * itself while the test waits.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/DispatchQueue.h"
#include "base/RunLoop.h"
#include "base/SequenceChecker.h"
#include "base/WeakHandle.h"

namespace {

struct Owner {
    int calls = 0;
    std::thread::id ranOn;
};

// The time limit turns a lost task into a failed expectation instead of a hang.
void pump(const std::function<bool()>& done) {
    base::RunLoop::main().runUntil(done, std::chrono::seconds(5));
}

TEST(WeakHandleTest, WorkRunsOnTheBoundSequenceOnlyWhileTheOwnerLives) {
    base::RunLoop::main();
    auto owner = std::make_shared<Owner>();
    base::WeakHandle<Owner> handle(owner);

    // Posted from another thread: it runs on the main thread.
    std::thread([handle] { handle.post([](Owner& o) {
                               ++o.calls;
                               o.ranOn = std::this_thread::get_id();
                           }); })
        .join();
    // The join only proves that the work was posted; it runs once this thread turns the loop.
    pump([&] { return owner->calls == 1; });
    EXPECT_EQ(owner->calls, 1);
    EXPECT_EQ(owner->ranOn, std::this_thread::get_id());

    // On the sequence itself `post` runs at once, `postLater` on a later turn.
    handle.post([](Owner& o) { ++o.calls; });
    EXPECT_EQ(owner->calls, 2);
    handle.postLater([](Owner& o) { ++o.calls; });
    EXPECT_EQ(owner->calls, 2);
    base::RunLoop::main().runUntilIdle();
    EXPECT_EQ(owner->calls, 3);

    // Once the owner is gone, queued work does nothing and nothing keeps it alive.
    std::weak_ptr<Owner> watch = owner;
    bool ran = false;
    handle.postLater([&](Owner&) { ran = true; });
    // This drops the last strong reference while a task is still queued, so expiry right here
    // shows that the queue holds none.
    owner.reset();
    EXPECT_TRUE(watch.expired());
    base::RunLoop::main().runUntilIdle();
    EXPECT_FALSE(ran);
    EXPECT_TRUE(handle.expired());
}

TEST(WeakHandleTest, ASerialQueueIsASequenceToo) {
    auto queue = base::DispatchQueue::makeSerial("weak-handle-test");
    auto owner = std::make_shared<Owner>();
    base::WeakHandle<Owner> handle(owner, queue);
    std::atomic<bool> onQueue{false};
    std::atomic<bool> done{false};
    base::SequenceChecker checker("Owner", *queue);
    EXPECT_FALSE(checker.isOnSequence());
    handle.post([&](Owner&) {
        // Stored before done, so a test thread that sees done also sees this result.
        onQueue = checker.isOnSequence();
        done = true;
    });
    // Waits at most 500 times 10 ms, about five seconds.
    for (int i = 0; i < 500 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(done);
    EXPECT_TRUE(onQueue);
    EXPECT_TRUE(base::SequenceChecker("main").isOnSequence());
}

} // namespace
