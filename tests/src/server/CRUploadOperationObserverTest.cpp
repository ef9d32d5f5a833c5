#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "base/OperationQueue.h"
#include "base/RunLoop.h"
#include "server/CRUploadOperation.h"
#include "src/server/ServerTestSupport.h"

namespace corvane {
namespace {

bool pumpUntil(const std::function<bool()>& condition) {
    base::RunLoop::main().runUntil(condition, std::chrono::seconds(10));
    return condition();
}

// Lets go of the observer from inside its report, as an owner that closes
// while an upload ends would.
class ReleasingDelegate : public CRUploadOperationObserverDelegate {
public:
    explicit ReleasingDelegate(std::unique_ptr<CRUploadOperationObserver>& observer) : m_observer(observer) {}
    void didFinishOperationWithError(CRUploadOperation&, const std::optional<base::Error>& error) override {
        ++finished;
        failed = failed && error.has_value();
        m_observer.reset();
    }
    void didFinishLastOperation() override { ++last; }

    int finished = 0;
    int last = 0;
    bool failed = true;

private:
    std::unique_ptr<CRUploadOperationObserver>& m_observer;
};

// An upload of a file that is not there ends at once, without the network.
std::shared_ptr<CRUploadOperation> missingFileUpload(testing::ServerPreferences& preferences) {
    auto object = std::make_shared<CRUploadObject>("x.bin", "/nonexistent/corvane-upload-test/x.bin");
    return CRUploadOperation::initWithUrlAndUploadObject("http://server.example:8080/CorvaneDownload/PutData",
                                                         object, preferences.get(), preferences.endpoint());
}

// The report that destroys the observer still finishes, on state the report
// holds (a sanitizer build sees any use of the destroyed observer), and the
// operations still watched report to nobody afterwards.
TEST(CRUploadOperationObserverTest, ObserverDestroyedDuringAReportIsNotUsedAfterwards) {
    testing::ServerPreferences preferences;
    auto observer = std::make_unique<CRUploadOperationObserver>();
    auto delegate = std::make_shared<ReleasingDelegate>(observer);
    observer->setUploadOperationObserverDelegate(delegate);
    auto first = missingFileUpload(preferences);
    auto second = missingFileUpload(preferences);
    observer->addObserverForOperation(first);
    observer->addObserverForOperation(second);

    base::OperationQueue queue;
    queue.addOperation(first);
    ASSERT_TRUE(pumpUntil([&] { return first->isFinished() && delegate->finished > 0; }));
    EXPECT_FALSE(observer);
    EXPECT_EQ(delegate->finished, 1);

    queue.addOperation(second);
    ASSERT_TRUE(pumpUntil([&] { return second->isFinished(); }));
    base::RunLoop::main().runUntilIdle();
    EXPECT_EQ(delegate->finished, 1);
    EXPECT_EQ(delegate->last, 0);
    EXPECT_TRUE(delegate->failed);
    EXPECT_TRUE(first->error());
}

// The delegate hears each finished operation once and the last one after all.
TEST(CRUploadOperationObserverTest, ReportsEachOperationAndTheLastOnce) {
    struct Recorder : CRUploadOperationObserverDelegate {
        void didFinishOperationWithError(CRUploadOperation&, const std::optional<base::Error>&) override { ++finished; }
        void didFinishLastOperation() override { lastAfter = finished; }
        int finished = 0;
        int lastAfter = -1;
    };
    testing::ServerPreferences preferences;
    CRUploadOperationObserver observer;
    auto recorder = std::make_shared<Recorder>();
    observer.setUploadOperationObserverDelegate(recorder);
    std::vector<std::shared_ptr<CRUploadOperation>> operations;
    for (int i = 0; i < 3; ++i) operations.push_back(missingFileUpload(preferences));
    for (const auto& op : operations) observer.addObserverForOperation(op);
    base::OperationQueue queue;
    for (const auto& op : operations) queue.addOperation(op);
    ASSERT_TRUE(pumpUntil([&] { return recorder->lastAfter >= 0; }));
    base::RunLoop::main().runUntilIdle();
    EXPECT_EQ(recorder->finished, 3);
    EXPECT_EQ(recorder->lastAfter, 3);
}

} // namespace
} // namespace corvane
