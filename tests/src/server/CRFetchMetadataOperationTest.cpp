/*
 * Drives the fetch operation with a fake synchroniser whose completion the test holds back, fires
 * inside the call or never gets. Between them the tests show that the operation stays executing
 * until that completion arrives, takes over its error, and still finishes when it is cancelled
 * early or has no synchroniser. Some tests call start() directly, so that its effects can be read
 * on the next line; others go through a queue to show that waiting for it ends.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "server/CRFetchMetadataOperation.h"
#include "base/BlockOperation.h"
#include "base/OperationQueue.h"

using corvane::CRFetchMetadataOperation;
using corvane::CRSynchronizer;
using corvane::CRSynchronizerCompletionHandler;
using corvane::CRSynchronizerProgressHandler;

namespace {

// A synchroniser whose fetch ends when the test says so.
class FakeSynchronizer : public CRSynchronizer {
public:
    FakeSynchronizer() : CRSynchronizer(nullptr, corvane::CRTransferServices{}) {}
    void fetchMetadataWithProgressHandlerCompletionHandler(CRSynchronizerProgressHandler progress,
                                                           CRSynchronizerCompletionHandler completion) override {
        ++fetches;
        if (progress) progress("fetching");
        // Reports before start() has returned. With errorToReport left empty this is a success.
        if (completeAtOnce) {
            completion(errorToReport);
            return;
        }
        // With a queue the fetch can run on another thread than the test, so the held completion
        // is guarded and the counters are atomic.
        std::lock_guard lock(mutex);
        pending = std::move(completion);
    }
    void checkChanges(corvane::CRCheckChangesCompletion completion) override { completion(true); }
    void stop() override { ++stops; }

    // Ends the fetch under way. Asked again, it has nothing left to call: a
    // completion runs once, so a second call back cannot reach the operation.
    void complete(std::optional<base::Error> error) {
        // Moved out under the lock and called after it is released, so whatever the completion
        // sets off does not run with the mutex held.
        CRSynchronizerCompletionHandler completion;
        {
            std::lock_guard lock(mutex);
            completion = std::move(pending);
            if (!completion && completed) return;
            if (completion) completed = true;
        }
        // Reached with nothing held only when no fetch has been ended yet: the test asked too
        // early, and that is reported as a failure.
        ASSERT_TRUE(completion);
        completion(std::move(error));
    }

    std::atomic<int> fetches{0};
    std::atomic<int> stops{0};
    bool completeAtOnce = false;
    std::optional<base::Error> errorToReport;
    std::mutex mutex;
    // Kept for a second call, unlike a real synchroniser's; it holds the
    // operation, which holds this synchroniser, so a test lets go of it.
    CRSynchronizerCompletionHandler pending;
    bool completed = false;
};

// Counts how often an operation enters Finished. The observer holds the address of this object, so
// the counter must stay where it was made. The order of the members matters too: finished is ready
// before the observer is registered, and the token goes away before the number it counts into.
struct FinishCounter {
    explicit FinishCounter(base::Operation& operation)
        : token(operation.addObserver([this](base::Operation::State state, bool, bool now) {
              if (state == base::Operation::State::Finished && now) ++finished;
          })) {}
    std::atomic<int> finished{0};
    base::ObserverToken token;
};

TEST(CRFetchMetadataOperation, FinishesOnlyWhenTheFetchCompletes) {
    struct Case {
        const char* what;
        std::optional<base::Error> error;
    };
    const Case cases[] = {{"success", std::nullopt}, {"failure", base::Error("sync", 7, "no metadata")}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto synchronizer = std::make_shared<FakeSynchronizer>();
        auto operation = CRFetchMetadataOperation::create(synchronizer);
        FinishCounter counter(*operation);
        operation->start();
        EXPECT_EQ(synchronizer->fetches, 1);
        EXPECT_TRUE(operation->isExecuting());
        EXPECT_FALSE(operation->isFinished());

        // The end comes from here alone: start() has returned long since and left the operation
        // executing.
        synchronizer->complete(c.error);
        EXPECT_TRUE(operation->isFinished());
        EXPECT_FALSE(operation->isExecuting());
        ASSERT_EQ(operation->error().has_value(), c.error.has_value());
        if (c.error) {
            EXPECT_EQ(operation->error()->code(), 7);
        }
        // Calling back again changes nothing more.
        synchronizer->complete(std::nullopt);
        EXPECT_EQ(counter.finished, 1);
        // The operation reports no times, even after a complete run.
        EXPECT_FALSE(operation->startTime());
        EXPECT_FALSE(operation->endTime());
        synchronizer->pending = nullptr;
    }
}

TEST(CRFetchMetadataOperation, FetchCompletingInsideTheCallStillFinishes) {
    auto synchronizer = std::make_shared<FakeSynchronizer>();
    synchronizer->completeAtOnce = true;
    synchronizer->errorToReport = base::Error("sync", 3, "offline");
    auto operation = CRFetchMetadataOperation::create(synchronizer);
    base::OperationQueue queue("fetch");
    queue.addOperation(operation);
    // Would wait for ever if an end reported from inside main were lost.
    operation->waitUntilFinished();
    ASSERT_TRUE(operation->error());
    EXPECT_EQ(operation->error()->code(), 3);
}

TEST(CRFetchMetadataOperation, CancelWhileFetchingStopsTheSynchronizerAndWaitsForItsCompletion) {
    auto synchronizer = std::make_shared<FakeSynchronizer>();
    auto operation = CRFetchMetadataOperation::create(synchronizer);
    operation->start();
    operation->cancel();
    // Cancelling passes the stop on at once but does not end the operation. That waits for the
    // synchroniser to report, so nothing that follows can begin while a fetch is still winding
    // down.
    EXPECT_EQ(synchronizer->stops, 1);
    EXPECT_TRUE(operation->isCancelled());
    EXPECT_FALSE(operation->isFinished());
    synchronizer->complete(base::Error("sync", 4, "stopped"));
    EXPECT_TRUE(operation->isFinished());
    synchronizer->pending = nullptr;
}

TEST(CRFetchMetadataOperation, CancelledBeforeItRunsNeverFetchesAndLetsDependentsRun) {
    auto synchronizer = std::make_shared<FakeSynchronizer>();
    auto operation = CRFetchMetadataOperation::create(synchronizer);
    std::atomic<bool> dependentRan{false};
    auto finishOperation = std::make_shared<base::BlockOperation>([&] { dependentRan = true; });
    // The dependent waits for the end of the operation, not for its success, so a cancelled
    // operation must still finish or the queue below would never empty.
    finishOperation->addDependency(operation);
    operation->cancel();
    // The stop is sent even though no fetch was started.
    EXPECT_EQ(synchronizer->stops, 1);

    base::OperationQueue queue("fetch");
    queue.addOperation(operation);
    queue.addOperation(finishOperation);
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(operation->isFinished());
    EXPECT_TRUE(dependentRan);
    EXPECT_EQ(synchronizer->fetches, 0);
}

TEST(CRFetchMetadataOperation, CancelBetweenStartAndMainStillFinishes) {
    auto synchronizer = std::make_shared<FakeSynchronizer>();
    auto operation = CRFetchMetadataOperation::create(synchronizer);
    // Cancel the moment start() marks it executing, before main() looks.
    auto token = operation->addObserver([&](base::Operation::State state, bool, bool now) {
        // The observer runs inside start(), so the cancel lands after the state change and before
        // the fetch. No completion will ever come here, so the operation has to finish by itself.
        if (state == base::Operation::State::Executing && now) operation->cancel();
    });
    operation->start();
    EXPECT_EQ(synchronizer->fetches, 0);
    EXPECT_TRUE(operation->isFinished());
}

TEST(CRFetchMetadataOperation, WithoutSynchronizerEndsWithAnError) {
    auto operation = CRFetchMetadataOperation::create(nullptr);
    operation->start();
    EXPECT_TRUE(operation->isFinished());
    // Checked before the domain is read, since reading an empty optional is undefined.
    ASSERT_TRUE(operation->error());
    EXPECT_EQ(operation->error()->domain(), CRFetchMetadataOperation::kErrorDomain);
    operation->cancel(); // nothing to stop, nothing breaks
}

} // namespace
