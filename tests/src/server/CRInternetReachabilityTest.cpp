/*
 * Feeds made-up network snapshots through a fake path source into CRInternetReachability and
 * checks what it answers and what it reports. The shared state stays with the test while the
 * monitor owns the source, so a test can change the network under a living object. Queries read
 * the snapshot of the moment even when the monitor does not run. Changes arrive at the handler on
 * the object's own queue, so a test drains that queue before it counts them.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "base/DispatchQueue.h"
#include "base/Localization.h"
#include "net/PathMonitor.h"
#include "platform/net/FakePathSource.h"
#include "server/CRInternetReachability.h"

using corvane::CRInternetReachability;
using corvane::CRInternetReachabilityStatus;
using nettest::FakePathSource;
using nettest::setSnapshot;
using nettest::snapshotWithDefaultRoute;
using nettest::snapshotWithoutRoute;

namespace {

// Keeps each status together with the label of the queue it came on. The handler holds the address
// of the recorder, so the recorder must be declared before the reachability object and so outlive
// it.
struct Recorder {
    std::mutex mutex;
    std::vector<CRInternetReachabilityStatus> statuses;
    std::vector<std::string> queueLabels;

    CRInternetReachability::ChangeHandler handler() {
        return [this](CRInternetReachabilityStatus status) {
            std::lock_guard lock(mutex);
            statuses.push_back(status);
            auto* queue = base::DispatchQueue::current();
            // current() may give null when the handler runs outside a dispatch queue; the empty
            // label then fails the comparison instead of crashing.
            queueLabels.push_back(queue ? queue->label() : "");
        };
    }
    std::vector<CRInternetReachabilityStatus> seen(CRInternetReachability& reachability) {
        // An empty block run with sync returns once the reports queued ahead of it are delivered.
        // The lock is taken only afterwards, because those reports need it themselves.
        reachability.queue().sync([] {});
        std::lock_guard lock(mutex);
        return statuses;
    }
};

std::unique_ptr<net::PathMonitor> fakeMonitor(const std::shared_ptr<FakePathSource::Shared>& shared) {
    return std::make_unique<net::PathMonitor>(std::make_unique<FakePathSource>(shared));
}

TEST(CRInternetReachability, QueriesDescribeThePathOfTheMoment) {
    // Both links have a default route here but wlan0 has no carrier, so the answer must come from
    // wwan0 and not from the first route in the list.
    net::NetworkSnapshot wifiLostToCellular = snapshotWithDefaultRoute("wlan0", false);
    wifiLostToCellular.interfaces.push_back({"wwan0", true, true, false, ""});
    wifiLostToCellular.defaultRoutes.push_back({"wwan0", 700, false});
    struct Case {
        const char* what;
        net::NetworkSnapshot snapshot;
        CRInternetReachabilityStatus status;
        bool cellular;
        bool expensive;
        const char* text;
    };
    const Case cases[] = {
        {"airplane mode", snapshotWithoutRoute(), CRInternetReachabilityStatus::NotReachable, false, false,
         "disconnected"},
        {"cellular only", snapshotWithDefaultRoute("wwan0"), CRInternetReachabilityStatus::Reachable, true, true,
         "cellular"},
        {"Wi-Fi", snapshotWithDefaultRoute("wlp3s0"), CRInternetReachabilityStatus::Reachable, false, false, "wifi"},
        {"wired counts as not cellular", snapshotWithDefaultRoute("eth0"), CRInternetReachabilityStatus::Reachable,
         false, false, "wifi"},
        {"Wi-Fi without carrier, cellular up", wifiLostToCellular, CRInternetReachabilityStatus::Reachable, true,
         true, "cellular"},
    };
    // Owners that never start the monitor (the classic status poller) read it too.
    auto shared = std::make_shared<FakePathSource::Shared>();
    // No handler is given, so the monitor is not started. One object serves all the cases, which
    // shows that no answer is kept from the case before.
    CRInternetReachability reachability(fakeMonitor(shared));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        shared->snapshot = c.snapshot;
        EXPECT_EQ(reachability.status(), c.status);
        EXPECT_EQ(reachability.isCellular(), c.cellular);
        EXPECT_EQ(reachability.isExpensive(), c.expensive);
        EXPECT_EQ(reachability.stringForReachability(), c.text);
    }
    EXPECT_FALSE(reachability.pathMonitor().isRunning());
    // The queries must not have started the source behind the owner's back either.
    EXPECT_EQ(shared->starts, 0);
}

TEST(CRInternetReachability, TheConnectionNamesItsLinkAndTheAddressOfItsInterface) {
    // Takes the snapshot by value and hands back the changed copy. Loopback is listed first, so
    // code that took the first address would answer 127.0.0.1.
    auto withAddress = [](net::NetworkSnapshot snapshot, const std::string& name, const std::string& address) {
        snapshot.addresses = {{"lo", "127.0.0.1", false, false}, {name, address, false, false}};
        return snapshot;
    };
    struct Case {
        const char* what;
        net::NetworkSnapshot snapshot;
        const char* type;
        const char* address;
        bool wifi;
    } cases[] = {
        {"wired", withAddress(snapshotWithDefaultRoute("eth0"), "eth0", "192.168.1.20"), "ethernet", "192.168.1.20", false},
        {"Wi-Fi", withAddress(snapshotWithDefaultRoute("wlan0"), "wlan0", "10.0.0.7"), "wifi", "10.0.0.7", true},
        {"cellular", withAddress(snapshotWithDefaultRoute("wwan0"), "wwan0", "100.64.0.9"), "cellular", "100.64.0.9", false},
        {"no route", withAddress(snapshotWithoutRoute(), "wlan0", "10.0.0.7"), "disconnected", "", false},
    };
    auto shared = std::make_shared<FakePathSource::Shared>();
    CRInternetReachability reachability(fakeMonitor(shared));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        shared->snapshot = c.snapshot;
        auto connection = reachability.currentConnection();
        EXPECT_EQ(connection.type, c.type);
        EXPECT_EQ(connection.address, c.address);
        EXPECT_EQ(connection.isWifi, c.wifi);
    }
}

TEST(CRInternetReachability, ConnectionTextGoesThroughTheStringsTable) {
    auto shared = std::make_shared<FakePathSource::Shared>();
    shared->snapshot = snapshotWithoutRoute();
    CRInternetReachability reachability(fakeMonitor(shared));
    // Set after the object was made, so the text must be looked up at the time of the call.
    base::setLocalizationTable(base::StringsTable{{"disconnected", "offline"}});
    EXPECT_EQ(reachability.stringForReachability(), "offline");
    // The table is shared by the whole process. Left in place, it would change the "disconnected"
    // that other tests expect.
    base::setLocalizationTable(base::StringsTable{});
}

TEST(CRInternetReachability, HandlerHearsEachPathChangeOnItsQueue) {
    auto shared = std::make_shared<FakePathSource::Shared>();
    shared->snapshot = snapshotWithDefaultRoute("wlan0");
    Recorder recorder;
    // Giving a handler to the constructor also starts the monitor.
    CRInternetReachability reachability(fakeMonitor(shared), recorder.handler());
    EXPECT_TRUE(reachability.pathMonitor().isRunning());

    setSnapshot(*shared, snapshotWithoutRoute());      // airplane mode on
    setSnapshot(*shared, snapshotWithoutRoute());      // nothing new
    setSnapshot(*shared, snapshotWithDefaultRoute("wwan0")); // cellular
    setSnapshot(*shared, snapshotWithDefaultRoute("wlan0")); // back on Wi-Fi: a change, still reachable

    using S = CRInternetReachabilityStatus;
    // Five snapshots give four reports: Wi-Fi at the start, the loss, cellular, and Wi-Fi again.
    // The repeated loss is dropped, while the last change is reported although the status stays
    // Reachable, because the path is another one.
    EXPECT_EQ(recorder.seen(reachability), (std::vector<S>{S::Reachable, S::NotReachable, S::Reachable, S::Reachable}));
    // Read without the lock: seen() has just drained the queue, and no further change is made.
    for (const auto& label : recorder.queueLabels) EXPECT_EQ(label, CRInternetReachability::kQueueLabel);
}

TEST(CRInternetReachability, NothingArrivesAfterStopMonitoring) {
    auto shared = std::make_shared<FakePathSource::Shared>();
    shared->snapshot = snapshotWithDefaultRoute("eth0");
    Recorder recorder;
    CRInternetReachability reachability(fakeMonitor(shared), recorder.handler());
    // Waits for the first report before stopping, so that it cannot be lost to the stop and the
    // count below is certain.
    ASSERT_EQ(recorder.seen(reachability).size(), 1u);

    reachability.stopMonitoring();
    setSnapshot(*shared, snapshotWithoutRoute());
    // Starting again does not bring the reports back; an owner that wants them needs a new object.
    reachability.startMonitoring(); // a cancelled monitor stays cancelled
    setSnapshot(*shared, snapshotWithDefaultRoute("wlan0"));
    EXPECT_EQ(recorder.seen(reachability).size(), 1u);
    EXPECT_FALSE(reachability.pathMonitor().isRunning());
    // Queries still answer.
    EXPECT_EQ(reachability.status(), CRInternetReachabilityStatus::Reachable);
}

TEST(CRInternetReachability, HandlerCanBeReplacedOrCleared) {
    auto shared = std::make_shared<FakePathSource::Shared>();
    shared->snapshot = snapshotWithDefaultRoute("eth0");
    Recorder first, second;
    CRInternetReachability reachability(fakeMonitor(shared), first.handler());
    // The report of the starting state must reach the first handler before it is replaced, or it
    // could go to the second one.
    ASSERT_EQ(first.seen(reachability).size(), 1u);

    reachability.setReachabilityChangeHandler(second.handler());
    setSnapshot(*shared, snapshotWithoutRoute());
    reachability.queue().sync([] {}); // delivered before the handler is cleared
    reachability.setReachabilityChangeHandler(nullptr);
    setSnapshot(*shared, snapshotWithDefaultRoute("wlan0"));

    EXPECT_EQ(first.seen(reachability).size(), 1u);
    // Only the loss is here: a new handler is not told the current state when it is set, and the
    // return to Wi-Fi came after it was cleared.
    EXPECT_EQ(second.seen(reachability), std::vector<CRInternetReachabilityStatus>{
                                             CRInternetReachabilityStatus::NotReachable});
    EXPECT_FALSE(reachability.reachabilityChangeHandler());
}

} // namespace
