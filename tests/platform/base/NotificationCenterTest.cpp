#include <gtest/gtest.h>

#include <any>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "base/DispatchQueue.h"
#include "base/NotificationCenter.h"
#include "base/RunLoop.h"
#include "base/Semaphore.h"

using namespace base;
using namespace std::chrono_literals;

// A name comes only from a declared constant: text does not become one by
// itself, so a misspelt string cannot be posted or observed.
static_assert(!std::is_convertible_v<const char*, NotificationName>);
static_assert(!std::is_convertible_v<std::string, NotificationName>);

TEST(NotificationCenter, DeliversByNameAndSender) {
    NotificationCenter center;
    const int senderA = 0;
    const int senderB = 0;
    struct Observer {
        const char* label;
        NotificationName name;
        const void* sender;
    };
    const std::vector<Observer> observers{
        {"any sync", NotificationName("sync"), nullptr},
        {"sync from A", NotificationName("sync"), &senderA},
        {"sync from B", NotificationName("sync"), &senderB},
        {"everything", NotificationName(), nullptr},
        {"anything from A", NotificationName(), &senderA},
        {"other", NotificationName("other"), nullptr},
    };
    std::vector<std::string> received;
    std::vector<ObserverToken> tokens;
    for (const auto& o : observers) {
        tokens.push_back(center.addObserver(o.name, o.sender, nullptr,
                                            [&, label = o.label](const Notification&) { received.push_back(label); }));
    }

    struct Post {
        NotificationName name;
        const void* sender;
        std::vector<std::string> expected;
    };
    for (const Post& post : {
             Post{NotificationName("sync"), &senderA, {"any sync", "sync from A", "everything", "anything from A"}},
             Post{NotificationName("sync"), &senderB, {"any sync", "sync from B", "everything"}},
             Post{NotificationName("sync"), nullptr, {"any sync", "everything"}},
             Post{NotificationName("unknown"), &senderA, {"everything", "anything from A"}},
         }) {
        SCOPED_TRACE(post.name.str());
        received.clear();
        center.post(post.name, post.sender);
        EXPECT_EQ(received, post.expected);
    }
}

TEST(NotificationCenter, CarriesObjectAndUserInfo) {
    NotificationCenter center;
    Notification got;
    auto token = center.addObserver(NotificationName("progress"), nullptr, nullptr, [&](const Notification& n) { got = n; });
    int sender = 0;
    center.post(NotificationName("progress"), &sender, std::string("doc-1"), {{"fraction", 0.5}, {"done", false}});
    EXPECT_EQ(got.name, "progress");
    EXPECT_EQ(got.sender, &sender);
    EXPECT_EQ(std::any_cast<std::string>(got.object), "doc-1");
    EXPECT_DOUBLE_EQ(std::any_cast<double>(got.userInfo.at("fraction")), 0.5);
    EXPECT_FALSE(std::any_cast<bool>(got.userInfo.at("done")));
}

TEST(NotificationCenter, ObserversMayRemoveThemselvesAndOthersDuringDelivery) {
    NotificationCenter center;
    std::vector<std::string> calls;
    bool added = false;
    ObserverToken second;
    ObserverToken first = center.addObserver(NotificationName("n"), nullptr, nullptr, [&](const Notification&) {
        calls.push_back("first");
        second.reset();
        first.reset();
    });
    second = center.addObserver(NotificationName("n"), nullptr, nullptr, [&](const Notification&) { calls.push_back("second"); });
    ObserverToken third = center.addObserver(NotificationName("n"), nullptr, nullptr, [&](const Notification&) {
        calls.push_back("third");
        // Registering during a delivery takes effect from the next post.
        if (!added) {
            added = true;
            center.addObserverForOwner(&calls, NotificationName("n"), nullptr, nullptr,
                                       [&](const Notification&) { calls.push_back("late"); });
        }
    });

    center.post(NotificationName("n"));
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "third"}));
    calls.clear();
    center.post(NotificationName("n"));
    EXPECT_EQ(calls, (std::vector<std::string>{"third", "late"}));
    center.removeObserver(&calls);
}

TEST(NotificationCenter, RemovesAllRegistrationsOfAnOwner) {
    NotificationCenter center;
    int owner = 0;
    int otherOwner = 0;
    std::vector<std::string> calls;
    center.addObserverForOwner(&owner, NotificationName("a"), nullptr, nullptr, [&](const Notification&) { calls.push_back("owner a"); });
    center.addObserverForOwner(&owner, NotificationName("b"), nullptr, nullptr, [&](const Notification&) { calls.push_back("owner b"); });
    center.addObserverForOwner(&otherOwner, NotificationName("a"), nullptr, nullptr,
                               [&](const Notification&) { calls.push_back("other a"); });

    center.removeObserver(&owner, NotificationName("a"));
    center.post(NotificationName("a"));
    center.post(NotificationName("b"));
    EXPECT_EQ(calls, (std::vector<std::string>{"other a", "owner b"}));

    calls.clear();
    center.removeObserver(&owner);
    center.post(NotificationName("a"));
    center.post(NotificationName("b"));
    EXPECT_EQ(calls, std::vector<std::string>{"other a"});
    center.removeObserver(&otherOwner);
}

TEST(NotificationCenter, HopsToTheObserversQueue) {
    NotificationCenter center;
    auto queue = DispatchQueue::makeSerial("test.notifications");
    Semaphore delivered;
    std::atomic<bool> onQueue{false};
    auto token = center.addObserver(NotificationName("hop"), nullptr, queue.get(), [&](const Notification&) {
        onQueue = queue->isCurrent();
        delivered.signal();
    });
    center.post(NotificationName("hop"));
    delivered.wait();
    EXPECT_TRUE(onQueue);

    // Posted from the observer's own queue: delivered at once.
    bool inline_ = false;
    queue->sync([&] {
        center.post(NotificationName("hop"));
        inline_ = delivered.wait(0s);
    });
    EXPECT_TRUE(inline_);

    // Observers on the main queue hear posts from other threads on the main thread.
    std::atomic<bool> onMain{false};
    auto mainToken = center.addObserver(NotificationName("to main"), nullptr, &DispatchQueue::main(),
                                        [&](const Notification&) { onMain = RunLoop::isMainThread(); });
    std::thread poster([&] { center.post(NotificationName("to main")); });
    poster.join();
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return onMain.load(); }, 30s));
}

TEST(NotificationCenter, ObserverRemovedBeforeAHopArrivesIsNotCalled) {
    NotificationCenter center;
    bool called = false;
    auto token = center.addObserver(NotificationName("late"), nullptr, &DispatchQueue::main(), [&](const Notification&) { called = true; });
    std::thread poster([&] { center.post(NotificationName("late")); });
    poster.join();
    token.reset();
    RunLoop::main().runUntilIdle();
    EXPECT_FALSE(called);
}

TEST(NotificationCenter, TokensMayOutliveTheCenter) {
    ObserverToken token;
    {
        NotificationCenter center;
        token = center.addObserver(NotificationName("x"), nullptr, nullptr, [](const Notification&) {});
    }
    token.reset();
    EXPECT_FALSE(token);
    // The shared center is always there.
    int calls = 0;
    auto shared = NotificationCenter::defaultCenter().addObserver(NotificationName("shared.test"), nullptr, nullptr,
                                                                  [&](const Notification&) { ++calls; });
    NotificationCenter::defaultCenter().post(NotificationName("shared.test"));
    EXPECT_EQ(calls, 1);
}

namespace {

// What happened, in order, across threads.
struct Steps {
    std::mutex mutex;
    std::vector<std::string> list;
    void add(const std::string& step) {
        std::lock_guard lock(mutex);
        list.push_back(step);
    }
    std::vector<std::string> get() {
        std::lock_guard lock(mutex);
        return list;
    }
};

} // namespace

// A delivery on another thread is under way when the observer is removed: the
// removal returns only once that call has ended. The block waits for a gate
// that the center opens when the removal starts to wait (or, if it never
// waits, the test opens after the removal returned), so the order below is
// the same on every run.
TEST(NotificationCenter, RemovalWaitsForADeliveryUnderWayOnAnotherThread) {
    for (bool byToken : {true, false}) {
        SCOPED_TRACE(byToken ? "token" : "owner");
        NotificationCenter center;
        Steps steps;
        Semaphore entered, gate;
        int owner = 0;
        auto block = [&](const Notification&) {
            steps.add("block starts");
            entered.signal();
            gate.wait();
            steps.add("block ends");
        };
        ObserverToken token;
        if (byToken) token = center.addObserver(NotificationName("n"), nullptr, nullptr, block);
        else center.addObserverForOwner(&owner, NotificationName("n"), nullptr, nullptr, block);
        center.setWillWaitForDeliveryHandlerForTesting([&] {
            steps.add("removal waits");
            gate.signal();
        });
        std::thread poster([&] { center.post(NotificationName("n")); });
        entered.wait();
        if (byToken) token.reset();
        else center.removeObserver(&owner);
        steps.add("removal returned");
        gate.signal(); // for a removal that did not wait
        poster.join();
        EXPECT_EQ(steps.get(),
                  (std::vector<std::string>{"block starts", "removal waits", "block ends", "removal returned"}));
        // And it is not called again.
        center.post(NotificationName("n"));
        EXPECT_EQ(steps.get().size(), 4u);
    }
}

// A delivery that hopped to the observer's queue is waited for the same way.
TEST(NotificationCenter, RemovalWaitsForADeliveryUnderWayOnTheObserversQueue) {
    NotificationCenter center;
    auto queue = DispatchQueue::makeSerial("test.removal");
    Steps steps;
    Semaphore entered, gate;
    auto token = center.addObserver(NotificationName("n"), nullptr, queue.get(), [&](const Notification&) {
        steps.add("block starts");
        entered.signal();
        gate.wait();
        steps.add("block ends");
    });
    center.setWillWaitForDeliveryHandlerForTesting([&] {
        steps.add("removal waits");
        gate.signal();
    });
    center.post(NotificationName("n"));
    entered.wait();
    token.reset();
    steps.add("removal returned");
    gate.signal();
    queue->sync([] {});
    EXPECT_EQ(steps.get(), (std::vector<std::string>{"block starts", "removal waits", "block ends", "removal returned"}));
}

// Removing from inside the delivery itself does not wait for itself, on any
// thread, also while another thread is in the same observer's block.
TEST(NotificationCenter, RemovalFromInsideItsOwnDeliveryDoesNotWaitForItself) {
    NotificationCenter center;
    Steps steps;
    ObserverToken token;
    token = center.addObserver(NotificationName("self"), nullptr, nullptr, [&](const Notification&) {
        token.reset();
        steps.add("removed itself");
    });
    std::thread poster([&] { center.post(NotificationName("self")); });
    poster.join();
    EXPECT_EQ(steps.get(), std::vector<std::string>{"removed itself"});

    // Two threads in one block; the first to be let go removes the observer
    // and so waits for the other, which is let go once that wait begins.
    Semaphore entered, first, second;
    int owner = 0;
    std::atomic<int> calls{0};
    center.addObserverForOwner(&owner, NotificationName("both"), nullptr, nullptr, [&](const Notification& n) {
        const bool remover = std::any_cast<int>(n.object) == 1;
        ++calls;
        entered.signal();
        if (remover) {
            first.wait();
            center.removeObserver(&owner);
            steps.add("remover returned");
        } else {
            second.wait();
            steps.add("other ends");
        }
    });
    center.setWillWaitForDeliveryHandlerForTesting([&] {
        steps.add("remover waits");
        second.signal();
    });
    std::thread a([&] { center.post(NotificationName("both"), nullptr, 1); });
    std::thread b([&] { center.post(NotificationName("both"), nullptr, 2); });
    entered.wait();
    entered.wait();
    first.signal();
    a.join();
    second.signal(); // for a removal that did not wait
    b.join();
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(steps.get(), (std::vector<std::string>{"removed itself", "remover waits", "other ends", "remover returned"}));
}
