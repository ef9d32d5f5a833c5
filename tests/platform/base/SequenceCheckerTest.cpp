#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/DispatchQueue.h"
#include "base/RunLoop.h"
#include "base/SequenceChecker.h"

namespace {

// Runs `work` on a thread of its own and waits for it: a thread that belongs
// to no queue, as a network callback's or a test's worker thread does.
template <typename Work>
void onWorkerThread(Work work) {
    std::thread worker(work);
    worker.join();
}

// The tests run with the checks on (a build without them builds no tests);
// these say that a check fires where the fault is, with the object's name.
TEST(SequenceCheckerDeathTest, MainQueueCheckEndsTheProcessOffTheMainThread) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_TRUE(base::SequenceChecker::kEnabled);
    base::RunLoop::main();
    base::SequenceChecker checker("CRExampleService");
    checker.check(); // on the main thread: passes
    EXPECT_DEATH(onWorkerThread([&] { checker.check(); }),
                 "fatal: CRExampleService used off its sequence \"main\"");
    // A task of a serial queue runs on a pool thread: not the main thread.
    auto queue = base::DispatchQueue::makeSerial("other");
    EXPECT_DEATH(
        {
            std::atomic<bool> done{false};
            queue->async([&] {
                checker.check();
                done = true;
            });
            while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        },
        "CRExampleService used off its sequence \"main\"");
}

TEST(SequenceCheckerDeathTest, SerialQueueCheckPassesOnItsTasksOnlyAndNamesTheQueue) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto queue = base::DispatchQueue::makeSerial("test.sequence");
    base::SequenceChecker checker("CRQueueOwner", *queue);
    std::atomic<bool> ran{false};
    queue->async([&] {
        checker.check();
        ran = true;
    });
    for (int i = 0; i < 500 && !ran; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(ran);
    // The main thread is not the queue's sequence, nor is a plain thread.
    EXPECT_DEATH(checker.check(), "CRQueueOwner used off its sequence \"test.sequence\"");
    EXPECT_DEATH(onWorkerThread([&] { checker.check(); }), "CRQueueOwner used off its sequence \"test.sequence\"");
}

} // namespace
