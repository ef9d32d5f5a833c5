#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "base/OperationQueue.h"
#include "server/CRAsynchronousOperation.h"

using corvane::CRAsynchronousOperation;

namespace {

// Work that ends only when told: its main starts nothing.
class PendingWork : public CRAsynchronousOperation {
public:
    std::function<void(PendingWork&)> onMain;
    std::atomic<int> mainRuns{0};

protected:
    void main() override {
        ++mainRuns;
        if (onMain) onMain(*this);
    }
};

// An end reported around the start, as a transfer task cancelled while its
// operation is being started reports it from the session's queue.
TEST(CRAsynchronousOperationTest, AnEndReportedAroundTheStartEndsTheOperationOnce) {
    struct Case {
        const char* name;
        bool cancelFirst;
        bool finishBeforeStart;
        bool finishInMain;
        int mainRuns;
    };
    for (const Case& c : {Case{"end before the start", false, true, false, 1},
                          Case{"end from main", false, false, true, 1},
                          Case{"cancelled, its end reported before the start", true, true, false, 0}}) {
        SCOPED_TRACE(c.name);
        auto work = std::make_shared<PendingWork>();
        std::atomic<int> finishedReports{0};
        auto token = work->addObserver([&](base::Operation::State state, bool, bool now) {
            if (state == base::Operation::State::Finished && now) ++finishedReports;
        });
        if (c.finishInMain) work->onMain = [](PendingWork& self) { self.finish(); };
        if (c.cancelFirst) work->cancel();
        if (c.finishBeforeStart) work->finish();
        EXPECT_FALSE(work->isFinished());
        work->start();
        EXPECT_TRUE(work->isFinished());
        EXPECT_FALSE(work->isExecuting());
        EXPECT_EQ(work->mainRuns, c.mainRuns);
        work->finish(); // a late second report changes nothing
        EXPECT_EQ(finishedReports, 1);
    }
}

// A serial queue whose first operation's end came too early still runs the rest.
TEST(CRAsynchronousOperationTest, ASerialQueueGoesOnAfterAnEarlyEnd) {
    base::OperationQueue queue;
    queue.setMaxConcurrentOperationCount(1);
    queue.setSuspended(true);
    auto first = std::make_shared<PendingWork>();
    auto second = std::make_shared<PendingWork>();
    second->onMain = [](PendingWork& self) { self.finish(); };
    first->finish();
    queue.addOperation(first);
    queue.addOperation(second);
    queue.setSuspended(false);
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(first->isFinished());
    EXPECT_TRUE(second->isFinished());
}

} // namespace
