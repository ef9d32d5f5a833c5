/*
 * Drives a concurrent operation from start to done and checks the order of its state changes and
 * delegate calls. A small operation subclass ends its work on a detached thread or inside start
 * itself, and a recording delegate writes down what it was told together with the finished flag at
 * that moment. Callbacks may arrive on the worker thread, so the records are guarded by mutexes
 * and the tests wait for the last delegate call before reading them.
 */
#include "core/services/CRBasicConcurrentOperation.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "base/OperationQueue.h"

namespace {

using corvane::CRBasicConcurrentOperation;
using corvane::CRBasicConcurrentOperationDelegate;

std::string stateName(base::Operation::State state) {
    switch (state) {
    case base::Operation::State::Executing: return "isExecuting";
    case base::Operation::State::Finished: return "isFinished";
    case base::Operation::State::Ready: return "isReady";
    case base::Operation::State::Cancelled: return "isCancelled";
    }
    return "?";
}

class RecordingDelegate : public CRBasicConcurrentOperationDelegate {
public:
    void willFinishOperation(CRBasicConcurrentOperation& operation) override {
        std::lock_guard lock(mutex);
        // The flag is read during the callback, so the text proves the order: the will call must
        // see 0 and the did call must see 1.
        events.push_back(std::string("will finished=") + (operation.isFinished() ? "1" : "0"));
    }
    void operationDidFinishWithError(CRBasicConcurrentOperation& operation,
                                     const std::optional<base::Error>& error) override {
        std::lock_guard lock(mutex);
        events.push_back(std::string("did finished=") + (operation.isFinished() ? "1" : "0") +
                         " error=" + (error ? std::to_string(error->code()) : "none"));
        finished.notify_all();
    }
    void waitForDidFinish() {
        std::unique_lock lock(mutex);
        // rfind with position 0 tests for the prefix "did" and nothing further in. Checking the
        // recorded events, and not the notification alone, also covers an operation that finished
        // before the wait began.
        finished.wait(lock, [&] { return !events.empty() && events.back().rfind("did", 0) == 0; });
    }
    std::mutex mutex;
    std::condition_variable finished;
    std::vector<std::string> events;
};

// Ends its work on another thread, or at once when told so.
class Work : public CRBasicConcurrentOperation {
public:
    explicit Work(bool endAtOnce = false, std::optional<base::Error> error = std::nullopt)
        : m_endAtOnce(endAtOnce), m_failure(std::move(error)) {}
    void executeOperationLogic() override {
        // Counted before either way of ending, so a test reading ran after the finish sees the
        // run.
        ++ran;
        if (m_endAtOnce) {
            done();
            return;
        }
        // The thread keeps the operation alive until it has ended it.
        std::thread([self = std::static_pointer_cast<Work>(shared_from_this())] {
            // The error has to be set before done, since done leads to the did call that reports
            // it.
            self->setError(self->m_failure);
            self->done();
        }).detach();
    }
    std::atomic<int> ran{0};

private:
    bool m_endAtOnce;
    std::optional<base::Error> m_failure;
};

TEST(CRBasicConcurrentOperationTest, CancelledOperationFinishesOnceWithoutRunningItsWork) {
    auto delegate = std::make_shared<RecordingDelegate>();
    auto work = std::make_shared<Work>();
    work->setDelegate(delegate);
    // Cancelled before it starts, the operation still has to go through finishing, because whoever
    // waits for it needs the finished state. The second start and the late cancelled call must add
    // no further events, so the delegate sees one will and one did.
    work->cancel();
    work->start();
    work->start();
    work->cancelled();
    EXPECT_EQ(work->ran, 0);
    EXPECT_TRUE(work->isFinished());
    EXPECT_FALSE(work->isExecuting());
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"will finished=0", "did finished=1 error=none"}));
}

TEST(CRBasicConcurrentOperationTest, WorkEndingLaterFinishesWithItsError) {
    auto delegate = std::make_shared<RecordingDelegate>();
    auto work = std::make_shared<Work>(false, base::Error("test", 7));
    work->setDelegate(delegate);
    std::vector<std::string> transitions;
    std::mutex transitionsMutex;
    auto token = work->addObserver([&](base::Operation::State state, bool, bool now) {
        std::lock_guard lock(transitionsMutex);
        transitions.push_back(stateName(state) + "=" + (now ? "1" : "0"));
    });
    work->start();
    // The did call is the last thing this test waits for, so the finished state and its transition
    // must already have been announced by then.
    delegate->waitForDidFinish();
    EXPECT_EQ(work->ran, 1);
    EXPECT_TRUE(work->isFinished());
    EXPECT_FALSE(work->isExecuting());
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"will finished=0", "did finished=1 error=7"}));
    // The observer may have written from the worker thread, so the list is read under the same
    // lock.
    std::lock_guard lock(transitionsMutex);
    EXPECT_EQ(transitions, (std::vector<std::string>{"isExecuting=1", "isExecuting=0", "isFinished=1"}));
}

// Here done runs inside executeOperationLogic, before start has returned. Start must not set the
// executing flag again afterwards, or the operation would be both finished and executing.
TEST(CRBasicConcurrentOperationTest, WorkEndingAtOnceLeavesTheOperationFinishedAndNotExecuting) {
    auto delegate = std::make_shared<RecordingDelegate>();
    auto work = std::make_shared<Work>(true);
    work->setDelegate(delegate);
    work->start();
    EXPECT_TRUE(work->isFinished());
    EXPECT_FALSE(work->isExecuting());
    EXPECT_EQ(delegate->events.size(), 2u);
}

TEST(CRBasicConcurrentOperationTest, SerialQueueWaitsForDoneBeforeTheNextOperation) {
    base::OperationQueue queue("test");
    queue.setMaxConcurrentOperationCount(1);
    auto first = std::make_shared<Work>();
    auto second = std::make_shared<Work>();
    std::atomic<bool> overlap{false};
    // The observer looks at the moment the second operation turns executing. With a limit of one,
    // the first must be finished by then, although its executeOperationLogic returned long before
    // its thread called done.
    auto token = second->addObserver([&](base::Operation::State state, bool, bool now) {
        if (state == base::Operation::State::Executing && now && !first->isFinished()) {
            overlap = true;
        }
    });
    queue.addOperation(first);
    queue.addOperation(second);
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(first->isFinished());
    EXPECT_TRUE(second->isFinished());
    EXPECT_FALSE(overlap);
}

TEST(CRBasicConcurrentOperationTest, ReleasedDelegateIsNotCalled) {
    auto work = std::make_shared<Work>(true);
    {
        auto delegate = std::make_shared<RecordingDelegate>();
        // The test's own reference to the delegate ends with this inner scope, before start, so
        // finishing has to cope with a delegate that may be gone.
        work->setDelegate(delegate);
    }
    work->start();
    EXPECT_TRUE(work->isFinished());
}

} // namespace
