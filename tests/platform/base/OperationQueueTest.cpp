/*
 * Tests operations, which move through ready, executing, finished and cancelled, and the queue
 * that starts them within a width limit and in dependency order. Helper operations either record
 * their names or stay executing until told to finish, so a test can hold the queue at a known
 * point. Semaphores, suspension and a serial underlying queue stand in for sleeps. What blocks and
 * observers write is read back under a mutex, from atomics, or after waiting for the work to end.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/BlockOperation.h"
#include "base/ConcurrencyDiagnostics.h"
#include "base/DispatchQueue.h"
#include "base/Operation.h"
#include "base/OperationQueue.h"
#include "base/Semaphore.h"

using namespace base;

namespace {

// An operation that stays executing after main() until finishNow().
class ManualOperation : public Operation {
public:
    // With this true, returning from main() does not finish the operation; only finishNow() does,
    // and until then it keeps its place in a queue.
    bool isAsynchronous() const override { return true; }
    void main() override {
        ++mainRuns;
        started.signal();
    }
    // Executing is dropped before finished is set, so an observer of the finish finds the
    // operation no longer executing. Tests call this twice, and the second call must notify
    // nothing.
    void finishNow() {
        setExecuting(false);
        setFinished(true);
    }
    using Operation::setExecuting;
    using Operation::setFinished;

    std::atomic<int> mainRuns{0};
    Semaphore started;
};

// Counts state notifications per state, and checks each carries a real change.
class StateRecorder {
public:
    explicit StateRecorder(Operation& operation)
        : m_token(operation.addObserver([this](Operation::State key, bool oldValue, bool newValue) {
              std::lock_guard lock(m_mutex);
              ++m_counts[key];
              if (oldValue == newValue)
                  m_sameValue = true;
              m_last[key] = newValue;
          })) {}
    int count(Operation::State key) {
        std::lock_guard lock(m_mutex);
        // Indexing the map creates a zero for a state that was never notified, so asking for it is
        // valid and gives 0.
        return m_counts[key];
    }
    bool sawSameValue() {
        std::lock_guard lock(m_mutex);
        return m_sameValue;
    }

private:
    std::mutex m_mutex;
    std::map<Operation::State, int> m_counts;
    std::map<Operation::State, bool> m_last;
    bool m_sameValue = false;
    // Declared last, so the observer is registered after the mutex and maps it uses are built, and
    // its token is destroyed before them.
    ObserverToken m_token;
};

class Recorder {
public:
    void add(std::string step) {
        std::lock_guard lock(m_mutex);
        m_steps.push_back(std::move(step));
    }
    std::vector<std::string> steps() {
        std::lock_guard lock(m_mutex);
        return m_steps;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_steps;
};

// The recorder is captured by reference and must outlive the operation, while the name is copied
// into the block.
std::shared_ptr<BlockOperation> recording(Recorder& recorder, const std::string& name) {
    auto operation = BlockOperation::create([&recorder, name] { recorder.add(name); });
    operation->setName(name);
    return operation;
}

} // namespace

TEST(OperationQueue, WidthOneRunsOneAtATimeInDependencyOrder) {
    OperationQueue queue("test.width1");
    queue.setMaxConcurrentOperationCount(1);
    Recorder recorder;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    auto make = [&](const std::string& name) {
        auto operation = BlockOperation::create([&, name] {
            // fetch_add returns the count from before this block entered, so anything but 0 means
            // another block is still inside.
            if (inside.fetch_add(1) != 0)
                overlapped = true;
            recorder.add(name);
            inside.fetch_sub(1);
        });
        return operation;
    };
    auto a = make("a");
    auto b = make("b");
    auto c = make("c");
    auto d = make("d");
    c->addDependency(b);
    b->addDependency(a);

    // Suspending lets all four be added before any starts, which makes the order predictable.
    // Added as c, b, a, d, only a and d are ready at first, and a comes earlier. Its end readies
    // b, which was added before d, and b's end readies c, so d runs last.
    queue.setSuspended(true);
    queue.addOperations({c, b, a, d}, false);
    EXPECT_EQ(queue.operationCount(), 4u);
    queue.setSuspended(false);
    queue.waitUntilAllOperationsAreFinished();

    EXPECT_EQ(recorder.steps(), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(queue.operationCount(), 0u);
}

TEST(OperationQueue, NeverRunsMoreThanTheMaximumAtOnce) {
    OperationQueue queue;
    queue.setMaxConcurrentOperationCount(2);
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    // Each block signals bothIn on entry and then blocks on release, so the test knows how many
    // are inside and decides when one leaves.
    Semaphore bothIn;
    Semaphore release;
    for (int i = 0; i < 6; ++i) {
        queue.addOperationWithBlock([&] {
            int now = ++inside;
            int seen = most;
            // Raises the maximum without a lock. When another thread changed it first, the failed
            // exchange reloads seen, and the loop ends once the stored maximum is at least now.
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            bothIn.signal();
            release.wait();
            --inside;
        });
    }
    // Two run and hold their places; the rest follow one by one as places free up.
    bothIn.wait();
    bothIn.wait();
    // Two entries were awaited above, and each of these four rounds lets one block out and waits
    // for the next to enter, which makes six. The last two blocks are then released without a
    // further wait, as no more will enter.
    for (int i = 0; i < 4; ++i) {
        release.signal();
        bothIn.wait();
    }
    release.signal();
    release.signal();
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(most, 2);
}

TEST(OperationQueue, CancelledBeforeStartFinishesOnceWithoutRunning) {
    struct Case {
        const char* name;
        bool asynchronous;
    };
    for (const Case& c : {Case{"block operation", false}, Case{"asynchronous operation", true}}) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<Operation> operation;
        std::atomic<int> mainRuns{0};
        std::shared_ptr<ManualOperation> manual;
        if (c.asynchronous) {
            manual = std::make_shared<ManualOperation>();
            operation = manual;
        } else {
            operation = BlockOperation::create([&] { ++mainRuns; });
        }
        std::atomic<int> completions{0};
        operation->setCompletionBlock([&] { ++completions; });
        StateRecorder states(*operation);
        Recorder recorder;
        auto dependent = recording(recorder, "dependent");
        dependent->addDependency(operation);

        // The second cancel must change nothing, which the Cancelled count of 1 checks later.
        // Cancelling alone does not finish an operation; that happens when it is started.
        operation->cancel();
        operation->cancel();
        EXPECT_TRUE(operation->isCancelled());
        EXPECT_FALSE(operation->isFinished());

        OperationQueue queue;
        // The dependent is passed first on purpose: it has to wait for the cancelled operation,
        // whose finish must release it just as a normal one would.
        queue.addOperations({dependent, operation}, true);
        queue.waitUntilAllOperationsAreFinished();

        EXPECT_TRUE(operation->isFinished());
        EXPECT_FALSE(operation->isExecuting());
        // The block case counts in the local variable and the asynchronous case in the operation
        // itself, so the sum covers both.
        EXPECT_EQ(mainRuns + (manual ? manual->mainRuns.load() : 0), 0);
        EXPECT_EQ(completions, 1);
        EXPECT_EQ(states.count(Operation::State::Finished), 1);
        EXPECT_EQ(states.count(Operation::State::Executing), 0);
        EXPECT_EQ(states.count(Operation::State::Cancelled), 1);
        EXPECT_EQ(recorder.steps(), std::vector<std::string>{"dependent"});

        // Nothing runs or finishes again.
        operation->start();
        EXPECT_EQ(completions, 1);
        EXPECT_EQ(states.count(Operation::State::Finished), 1);
    }
}

TEST(OperationQueue, SuspendedQueueStartsNothingUntilResumed) {
    auto underlying = DispatchQueue::makeSerial("test.suspended");
    OperationQueue queue;
    queue.setUnderlyingQueue(*underlying);
    queue.setSuspended(true);
    EXPECT_TRUE(queue.isSuspended());
    std::atomic<int> ran{0};
    for (int i = 0; i < 3; ++i)
        queue.addOperationWithBlock([&] { ++ran; });
    // Anything the queue had started would have been queued before this.
    underlying->sync([] {});
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(queue.operationCount(), 3u);

    queue.setSuspended(false);
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(ran, 3);
}

TEST(OperationQueue, AsynchronousOperationHoldsItsPlaceUntilItFinishes) {
    auto underlying = DispatchQueue::makeSerial("test.async");
    OperationQueue queue;
    queue.setUnderlyingQueue(*underlying);
    queue.setMaxConcurrentOperationCount(1);
    auto first = std::make_shared<ManualOperation>();
    std::atomic<bool> secondRan{false};
    queue.addOperation(first);
    queue.addOperationWithBlock([&] { secondRan = true; });

    // The signal comes from inside main(), while start() may still be running on the underlying
    // queue. That queue is serial, so the empty sync below returns only after start() has.
    first->started.wait();
    underlying->sync([] {}); // start() has returned
    EXPECT_TRUE(first->isExecuting());
    // The width is 1, and the first operation is still executing though its start() has returned,
    // so the second must wait.
    EXPECT_FALSE(secondRan);
    EXPECT_EQ(queue.operationCount(), 2u);

    first->finishNow();
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(secondRan);
}

TEST(Operation, FinishesExactlyOnceAndNeverExecutesAfterwards) {
    auto operation = std::make_shared<ManualOperation>();
    int completions = 0;
    operation->setCompletionBlock([&] { ++completions; });
    StateRecorder states(*operation);

    operation->start();
    EXPECT_TRUE(operation->isExecuting());
    EXPECT_EQ(operation->mainRuns, 1);
    operation->start(); // a second start is ignored
    EXPECT_EQ(operation->mainRuns, 1);

    operation->finishNow();
    operation->finishNow();
    operation->setFinished(true);
    // Work that ended before its starter marked it executing stays finished only.
    operation->setExecuting(true);

    EXPECT_TRUE(operation->isFinished());
    EXPECT_FALSE(operation->isExecuting());
    EXPECT_EQ(completions, 1);
    // The two changes are false to true in start() and true to false in the first finishNow(). The
    // repeated finish and the late setExecuting(true) must add none.
    EXPECT_EQ(states.count(Operation::State::Executing), 2);
    EXPECT_EQ(states.count(Operation::State::Finished), 1);
    EXPECT_FALSE(states.sawSameValue());

    // A finished operation cannot be unfinished.
    std::vector<std::string> misuse;
    // The handler is process-wide and captures a local by reference, so the previous one is put
    // back before the local goes away.
    auto previous = setConcurrencyMisuseHandler([&](const std::string& m) { misuse.push_back(m); });
    operation->setFinished(false);
    setConcurrencyMisuseHandler(previous);
    EXPECT_TRUE(operation->isFinished());
    EXPECT_EQ(misuse.size(), 1u);
}

TEST(Operation, ReadinessFollowsDependenciesAndCancellation) {
    auto dependency = std::make_shared<ManualOperation>();
    auto other = std::make_shared<ManualOperation>();
    auto operation = BlockOperation::create([] {});
    StateRecorder states(*operation);
    EXPECT_TRUE(operation->isReady());

    operation->addDependency(dependency);
    operation->addDependency(dependency); // once only
    operation->addDependency(other);
    // Three calls name two distinct operations, so the duplicate is not stored.
    EXPECT_EQ(operation->dependencies().size(), 2u);
    EXPECT_FALSE(operation->isReady());

    dependency->start();
    dependency->finishNow();
    // One of the two dependencies has finished, but readiness needs both, so it changes only when
    // the other is removed.
    EXPECT_FALSE(operation->isReady());
    operation->removeDependency(other);
    EXPECT_TRUE(operation->isReady());
    // Adding the second dependency leaves the operation just as unready, so it must not notify
    // again.
    EXPECT_EQ(states.count(Operation::State::Ready), 2); // true->false, false->true

    // Cancelling makes an operation ready, so that a queue can finish it.
    auto blocked = BlockOperation::create([] {});
    blocked->addDependency(std::make_shared<ManualOperation>());
    EXPECT_FALSE(blocked->isReady());
    blocked->cancel();
    EXPECT_TRUE(blocked->isReady());
}

TEST(Operation, DependenciesOnOneAnotherDoNotDeadlock) {
    auto a = BlockOperation::create([] {});
    auto b = BlockOperation::create([] {});
    a->addDependency(b);
    b->addDependency(a);
    EXPECT_FALSE(a->isReady());
    EXPECT_FALSE(b->isReady());
    // Cancelling breaks the cycle and lets both finish.
    a->cancel();
    // The cancelled operation is ready despite its unfinished dependency, so start() finishes it
    // without running its block. That finish is what readies b, which was never cancelled and runs
    // normally.
    a->start();
    EXPECT_TRUE(b->isReady());
    b->start();
    EXPECT_TRUE(a->isFinished());
    EXPECT_TRUE(b->isFinished());
    a->removeDependency(b); // release the cycle
}

TEST(OperationQueue, CountIsObservable) {
    OperationQueue queue;
    // The count also changes as operations end on other threads, so the observer and the test
    // share the vector under this lock. Both are declared before the token, so they outlive the
    // observer.
    std::mutex mutex;
    std::vector<std::pair<size_t, size_t>> changes;
    auto token = queue.addOperationCountObserver([&](size_t oldCount, size_t newCount) {
        std::lock_guard lock(mutex);
        changes.emplace_back(oldCount, newCount);
    });
    queue.setSuspended(true);
    queue.addOperationWithBlock([] {});
    queue.addOperationWithBlock([] {});
    {
        // The inner scope releases the lock before the queue resumes. Holding it through the wait
        // below would block the observer on the first removal, and the queue could not empty.
        std::lock_guard lock(mutex);
        EXPECT_EQ(changes, (std::vector<std::pair<size_t, size_t>>{{0, 1}, {1, 2}}));
    }
    queue.setMaxConcurrentOperationCount(1); // one at a time: the order of removals is fixed
    queue.setSuspended(false);
    queue.waitUntilAllOperationsAreFinished();
    std::lock_guard lock(mutex);
    EXPECT_EQ(changes, (std::vector<std::pair<size_t, size_t>>{{0, 1}, {1, 2}, {2, 1}, {1, 0}}));
}

TEST(OperationQueue, CancelAllFinishesWaitingOperationsWithoutRunningThem) {
    OperationQueue queue;
    queue.setSuspended(true);
    std::atomic<int> ran{0};
    std::atomic<int> completions{0};
    for (int i = 0; i < 4; ++i) {
        auto operation = queue.addOperationWithBlock([&] { ++ran; });
        // The queue is suspended, so the operation cannot have finished before its completion
        // block is set.
        operation->setCompletionBlock([&] { ++completions; });
    }
    queue.cancelAllOperations();
    for (auto& operation : queue.operations())
        EXPECT_TRUE(operation->isCancelled());
    queue.setSuspended(false);
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(ran, 0);
    // Cancelled operations still go through finishing, so each completion block runs although no
    // work block did.
    EXPECT_EQ(completions, 4);
}

// An executing operation that ends as soon as it is cancelled (a transfer
// whose cancelled task reports at once) and, before its cancel returns,
// waits until the queue has dealt with the operation behind it.
class EndsWhenCancelled : public ManualOperation {
public:
    // Finishing first frees the only place in a queue of width 1, and the wait then gives the
    // queue time to fill it while cancelAllOperations() is still inside this call. An operation
    // behind this one that was not yet marked cancelled would run in that gap.
    void cancel() override {
        Operation::cancel();
        finishNow();
        if (auto next = behind.lock())
            next->waitUntilFinished();
    }
    // Does not keep the next operation alive; cancel() skips the wait if it is gone or was never
    // set.
    std::weak_ptr<Operation> behind;
};

TEST(OperationQueue, CancelAllStartsNothingInThePlaceOfAnOperationItCancels) {
    OperationQueue queue;
    queue.setMaxConcurrentOperationCount(1);
    auto executing = std::make_shared<EndsWhenCancelled>();
    queue.addOperation(executing);
    // The cancel must meet an operation that is already in main(), or it would be finished as one
    // that never started. The time limit turns a hang into a failure.
    ASSERT_TRUE(executing->started.wait(std::chrono::seconds(30)));
    std::atomic<int> ran{0};
    auto waiting = queue.addOperationWithBlock([&] { ++ran; });
    executing->behind = waiting;
    queue.cancelAllOperations();
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(ran, 0);
    EXPECT_TRUE(waiting->isCancelled());
}

TEST(OperationQueue, RefusesOperationsItCannotRun) {
    std::vector<std::string> misuse;
    std::mutex mutex;
    auto previous = setConcurrencyMisuseHandler([&](const std::string& m) {
        std::lock_guard lock(mutex);
        misuse.push_back(m);
    });
    OperationQueue queue;
    OperationQueue other;
    // Keeps the first operation waiting in the queue while the same one is offered again, here and
    // to another queue.
    queue.setSuspended(true);
    auto operation = BlockOperation::create([] {});
    EXPECT_TRUE(queue.addOperation(operation));
    EXPECT_FALSE(queue.addOperation(operation));
    EXPECT_FALSE(other.addOperation(operation));
    auto finished = BlockOperation::create([] {});
    // Run directly, without a queue, a block operation is finished when start() returns, so the
    // queue has to refuse it.
    finished->start();
    EXPECT_FALSE(queue.addOperation(finished));
    EXPECT_FALSE(queue.addOperation(nullptr));
    queue.setSuspended(false);
    queue.waitUntilAllOperationsAreFinished();
    setConcurrencyMisuseHandler(previous);
    // Four adds are refused but only three are reported as misuse.
    EXPECT_EQ(misuse.size(), 3u);
}

TEST(OperationQueue, AddOperationsCanWaitAndBlocksRunInOrder) {
    OperationQueue queue;
    Recorder recorder;
    auto multi = std::make_shared<BlockOperation>([&] { recorder.add("1"); });
    // The operation finishes only after its last block, so the dependent's step comes after "3".
    multi->addExecutionBlock([&] { recorder.add("2"); });
    multi->addExecutionBlock([&] { recorder.add("3"); });
    auto single = recording(recorder, "single");
    single->addDependency(multi);
    queue.addOperations({single, multi}, true);
    EXPECT_TRUE(single->isFinished());
    EXPECT_TRUE(multi->isFinished());
    EXPECT_EQ(recorder.steps(), (std::vector<std::string>{"1", "2", "3", "single"}));
}

TEST(OperationQueue, WorkGoesOnWhenTheQueueObjectIsGone) {
    auto first = std::make_shared<ManualOperation>();
    Recorder recorder;
    auto second = recording(recorder, "second");
    second->addDependency(first);
    {
        OperationQueue queue;
        queue.addOperations({first, second}, false);
        // The first operation must be executing before the queue object is destroyed. The second
        // is then still held back by its dependency.
        first->started.wait();
    }
    // The finish comes after the queue object is gone and must still start the second operation.
    // The recorder is declared outside the scope because that block writes to it.
    first->finishNow();
    second->waitUntilFinished();
    EXPECT_EQ(recorder.steps(), std::vector<std::string>{"second"});
}
