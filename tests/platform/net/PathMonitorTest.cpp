/*
 * These tests drive a path monitor through a fake source whose state the test keeps hold of, then
 * look at which updates reach the handler. Setting a snapshot plays the part of a route event; the
 * monitor evaluates it and posts a path to the serial queue given to start(), where the handler
 * records it. Because delivery is asynchronous, the tests drain that queue before they judge what
 * arrived. The order of calls matters: handler first, then start(), then changes, and a cancelled
 * monitor cannot be started again. One further test runs against the real kernel listener.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <vector>

#include "FakePathSource.h"
#include "base/DispatchQueue.h"
#include "net/PathMonitor.h"

using namespace net;
using nettest::FakePathSource;
using nettest::setSnapshot;
using nettest::snapshotWithDefaultRoute;
using nettest::snapshotWithoutRoute;

namespace {

class PathMonitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The source itself is moved into the monitor, so this shared state is the test's
        // remaining way to change snapshots and to count starts and stops.
        shared = std::make_shared<FakePathSource::Shared>();
        monitor = std::make_unique<PathMonitor>(std::make_unique<FakePathSource>(shared));
        monitor->setUpdateHandler([this](const NetworkPath& path) {
            // The handler runs on the queue while the test body runs on its own thread, so both
            // vectors are guarded by the mutex.
            std::lock_guard lock(mutex);
            onQueue.push_back(queue->isCurrent());
            updates.push_back(path);
        });
    }
    // The handler writes the fixture's members: none may run once they go.
    void TearDown() override {
        // The monitor goes first so that it posts nothing more; the flush then waits out what is
        // already queued. The other way round, an update could slip in after the flush.
        monitor.reset();
        flush();
    }
    // Waits until every update posted so far has been handled.
    void flush() { queue->sync([] {}); }
    std::vector<NetworkPath> received() {
        // Flush before taking the mutex: the handler needs the same mutex, so waiting for the
        // queue while holding it would deadlock.
        flush();
        std::lock_guard lock(mutex);
        return updates;
    }

    std::shared_ptr<base::DispatchQueue> queue = base::DispatchQueue::makeSerial("PathMonitorTest");
    std::shared_ptr<FakePathSource::Shared> shared;
    std::unique_ptr<PathMonitor> monitor;
    std::mutex mutex;
    std::vector<NetworkPath> updates;
    std::vector<bool> onQueue;
};

TEST_F(PathMonitorTest, StartDeliversThePathOnTheQueueThenOnlyChanges) {
    shared->snapshot = snapshotWithDefaultRoute("eth0");
    ASSERT_TRUE(monitor->start(*queue).ok());
    EXPECT_TRUE(monitor->isRunning());

    setSnapshot(*shared, snapshotWithDefaultRoute("eth0")); // a route event that changes nothing
    setSnapshot(*shared, snapshotWithoutRoute());
    setSnapshot(*shared, snapshotWithoutRoute());
    setSnapshot(*shared, snapshotWithDefaultRoute("wlan0"));

    // One initial path and four snapshots give three updates: eth0, no route, wlan0. The repeated
    // eth0 and the repeated missing route evaluate to the path already reported and are dropped.
    const auto paths = received();
    ASSERT_EQ(paths.size(), 3u);
    EXPECT_EQ(paths[0].interfaceType, InterfaceType::WiredEthernet);
    EXPECT_FALSE(paths[1].isSatisfied());
    EXPECT_EQ(paths[2].interfaceType, InterfaceType::Wifi);
    EXPECT_EQ(monitor->currentPath(), paths[2]);
    for (bool wasOnQueue : onQueue) EXPECT_TRUE(wasOnQueue);
}

TEST_F(PathMonitorTest, CancelStopsUpdatesForGood) {
    // Hold the queue so that the first update is still waiting when the monitor is cancelled.
    std::promise<void> gate;
    // The future is shared because the queued block may need to be copyable, which a plain
    // std::future is not. If an assertion returns early, destroying the promise also ends the
    // wait, so TearDown() does not hang on its flush.
    queue->async([opened = gate.get_future().share()] { opened.wait(); });
    shared->snapshot = snapshotWithDefaultRoute("eth0");
    ASSERT_TRUE(monitor->start(*queue).ok());
    monitor->cancel();
    setSnapshot(*shared, snapshotWithoutRoute());
    gate.set_value();

    // The initial update was posted before the cancel, yet is not delivered after it.
    EXPECT_TRUE(received().empty());
    EXPECT_EQ(shared->stops, 1);
    EXPECT_FALSE(monitor->isRunning());
    // A refused restart must not reach the source either, hence the start count of 1 below.
    EXPECT_FALSE(monitor->start(*queue).ok());
    EXPECT_EQ(shared->starts, 1);
}

TEST_F(PathMonitorTest, StartingTwiceOrWithoutAListenerFails) {
    ASSERT_TRUE(monitor->start(*queue).ok());
    EXPECT_FALSE(monitor->start(*queue).ok());
    EXPECT_EQ(shared->starts, 1);

    auto failing = std::make_shared<FakePathSource::Shared>();
    failing->failStart = true;
    PathMonitor broken(std::make_unique<FakePathSource>(failing));
    EXPECT_FALSE(broken.start(*queue).ok());
    EXPECT_FALSE(broken.isRunning());
}

TEST_F(PathMonitorTest, IdleMonitorAnswersThePathNow) {
    shared->snapshot = snapshotWithDefaultRoute("wwan0");
    EXPECT_TRUE(monitor->currentPath().isCellular());
    // The snapshot is assigned directly, with no event sent. An idle monitor has no stored path to
    // fall back on and reads the source at each call, so the new state shows at once and an error
    // reads as unsatisfied.
    shared->snapshot = snapshotWithoutRoute();
    EXPECT_FALSE(monitor->currentPath().isSatisfied());
    shared->snapshot = base::Error("test", 2, "no /proc");
    EXPECT_FALSE(monitor->currentPath().isSatisfied());
    EXPECT_TRUE(received().empty());
}

TEST_F(PathMonitorTest, UnreadableSnapshotKeepsTheLastPath) {
    shared->snapshot = snapshotWithDefaultRoute("eth0");
    ASSERT_TRUE(monitor->start(*queue).ok());
    // Once running, a failed read is not taken for a lost connection: no second update is sent and
    // the eth0 path stays current.
    setSnapshot(*shared, base::Error("test", 2, "no /proc"));
    EXPECT_EQ(received().size(), 1u);
    EXPECT_TRUE(monitor->currentPath().isSatisfied());
}

TEST_F(PathMonitorTest, HandlerMayCancelFromItsOwnUpdate) {
    monitor->setUpdateHandler([this](const NetworkPath& path) {
        std::lock_guard lock(mutex);
        updates.push_back(path);
        monitor->cancel(); // would wait for itself if cancel did not know the queue
    });
    shared->snapshot = snapshotWithDefaultRoute("eth0");
    ASSERT_TRUE(monitor->start(*queue).ok());
    EXPECT_EQ(received().size(), 1u);
    setSnapshot(*shared, snapshotWithoutRoute());
    EXPECT_EQ(received().size(), 1u);
    EXPECT_FALSE(monitor->isRunning());
}

// The kernel listener: the first update is the path the route tables give.
TEST(KernelPathMonitor, FirstUpdateMatchesTheRouteTables) {
    auto queue = base::DispatchQueue::makeSerial("KernelPathMonitor");
    PathMonitor monitor;
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<NetworkPath> paths;
    monitor.setUpdateHandler([&](const NetworkPath& path) {
        std::lock_guard lock(mutex);
        paths.push_back(path);
        cv.notify_all();
    });
    auto started = monitor.start(*queue);
    if (!started) GTEST_SKIP() << "no rtnetlink here: " << started.error().debugDescription();
    {
        std::unique_lock lock(mutex);
        // The predicate is tested before the first wait, so an update that arrived between start()
        // and this line is not missed.
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return !paths.empty(); }));
    }
    auto snapshot = readNetworkSnapshot();
    ASSERT_TRUE(snapshot.ok());
    EXPECT_EQ(paths.front(), evaluatePath(*snapshot));
    // The handler refers to the mutex, the condition variable and the vector, which are declared
    // after the monitor and so destroyed before it. Cancelling here ends the updates while they
    // still exist.
    monitor.cancel();
}

} // namespace
