#include <gtest/gtest.h>

#include <memory>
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
static_assert(!std::is_convertible_v<const char*, NotificationName<>>);
static_assert(!std::is_convertible_v<std::string, NotificationName<>>);
// Nor does a name of one payload type stand for another.
static_assert(!std::is_convertible_v<NotificationName<int>, NotificationName<>>);
static_assert(!std::is_convertible_v<NotificationName<>, NotificationName<int>>);

TEST(NotificationCenter, DeliversByNameAndSender) {
    NotificationCenter center;
    const int senderA = 0;
    const int senderB = 0;
    struct Observer {
        const char* label;
        NotificationName<void> name;
        const void* sender;
    };
    const std::vector<Observer> observers{
        {"any sync", NotificationName<void>("sync"), nullptr},
        {"sync from A", NotificationName<void>("sync"), &senderA},
        {"sync from B", NotificationName<void>("sync"), &senderB},
        {"everything", NotificationName<void>(), nullptr},
        {"anything from A", NotificationName<void>(), &senderA},
        {"other", NotificationName<void>("other"), nullptr},
    };
    std::vector<std::string> received;
    std::vector<ObserverToken> tokens;
    for (const auto& o : observers) {
        tokens.push_back(center.addObserver(o.name, o.sender, nullptr,
                                            [&, label = o.label]  { received.push_back(label); }));
    }

    struct Post {
        NotificationName<void> name;
        const void* sender;
        std::vector<std::string> expected;
    };
    for (const Post& post : {
             Post{NotificationName<void>("sync"), &senderA, {"any sync", "sync from A", "everything", "anything from A"}},
             Post{NotificationName<void>("sync"), &senderB, {"any sync", "sync from B", "everything"}},
             Post{NotificationName<void>("sync"), nullptr, {"any sync", "everything"}},
             Post{NotificationName<void>("unknown"), &senderA, {"everything", "anything from A"}},
         }) {
        SCOPED_TRACE(post.name.str());
        received.clear();
        center.post(post.name, post.sender);
        EXPECT_EQ(received, post.expected);
    }
}

namespace {

struct Progress {
    std::string document;
    double fraction = 0;
    bool done = false;
};
constexpr NotificationName<Progress> kProgress{"progress"};

} // namespace

TEST(NotificationCenter, CarriesTheNamesPayloadAndTheSender) {
    NotificationCenter center;
    std::vector<std::string> got;
    auto token = center.addObserver(kProgress, nullptr, nullptr, [&](const Progress& p) {
        got.push_back(p.document + " " + std::to_string(p.fraction) + (p.done ? " done" : " running"));
    });
    int sender = 0;
    const void* heardFrom = nullptr;
    auto withSender = center.addObserver(kProgress, nullptr, nullptr,
                                         [&](const Progress&, const void* from) { heardFrom = from; });
    center.post(kProgress, &sender, Progress{"doc-1", 0.5, false});
    EXPECT_EQ(got, std::vector<std::string>{"doc-1 0.500000 running"});
    EXPECT_EQ(heardFrom, &sender);

    // The same text with another payload type is another notification: its
    // observers never see a payload they do not expect.
    const NotificationName<int> sameTextOtherPayload("progress");
    const NotificationName<void> sameTextNoPayload("progress");
    int ints = 0;
    int bare = 0;
    auto intToken = center.addObserver(sameTextOtherPayload, nullptr, nullptr, [&](int) { ++ints; });
    auto bareToken = center.addObserver(sameTextNoPayload, nullptr, nullptr, [&] { ++bare; });
    center.post(sameTextOtherPayload, nullptr, 7);
    center.post(sameTextNoPayload);
    EXPECT_EQ(ints, 1);
    EXPECT_EQ(bare, 1);
    EXPECT_EQ(got.size(), 1u);
}

// A hop to an observer's queue carries its own reference to the payload, so
// it is intact however long after the post it runs.
TEST(NotificationCenter, PayloadOutlivesThePostForAHop) {
    NotificationCenter center;
    auto queue = DispatchQueue::makeSerial("test.payload");
    Semaphore hold;
    queue->async([&] { hold.wait(); });
    std::vector<std::string> got;
    auto token = center.addObserver(NotificationName<std::vector<std::string>>("list"), nullptr, queue.get(),
                                    [&](const std::vector<std::string>& list) { got = list; });
    {
        std::vector<std::string> posted{"a", "b"};
        center.post(NotificationName<std::vector<std::string>>("list"), nullptr, posted);
    }
    hold.signal();
    queue->sync([] {});
    EXPECT_EQ(got, (std::vector<std::string>{"a", "b"}));
}

TEST(NotificationCenter, ObserversMayRemoveThemselvesAndOthersDuringDelivery) {
    NotificationCenter center;
    std::vector<std::string> calls;
    bool added = false;
    ObserverToken second;
    ObserverToken first = center.addObserver(NotificationName<void>("n"), nullptr, nullptr, [&]() {
        calls.push_back("first");
        second.reset();
        first.reset();
    });
    second = center.addObserver(NotificationName<void>("n"), nullptr, nullptr, [&]() { calls.push_back("second"); });
    ObserverToken third = center.addObserver(NotificationName<void>("n"), nullptr, nullptr, [&]() {
        calls.push_back("third");
        // Registering during a delivery takes effect from the next post.
        if (!added) {
            added = true;
            center.addObserverForOwner(&calls, NotificationName<void>("n"), nullptr, nullptr,
                                       [&]() { calls.push_back("late"); });
        }
    });

    center.post(NotificationName<void>("n"));
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "third"}));
    calls.clear();
    center.post(NotificationName<void>("n"));
    EXPECT_EQ(calls, (std::vector<std::string>{"third", "late"}));
    center.removeObserver(&calls);
}

TEST(NotificationCenter, RemovesAllRegistrationsOfAnOwner) {
    NotificationCenter center;
    int owner = 0;
    int otherOwner = 0;
    std::vector<std::string> calls;
    center.addObserverForOwner(&owner, NotificationName<void>("a"), nullptr, nullptr, [&]() { calls.push_back("owner a"); });
    center.addObserverForOwner(&owner, NotificationName<void>("b"), nullptr, nullptr, [&]() { calls.push_back("owner b"); });
    center.addObserverForOwner(&otherOwner, NotificationName<void>("a"), nullptr, nullptr,
                               [&]() { calls.push_back("other a"); });

    center.removeObserver(&owner, NotificationName<void>("a"));
    center.post(NotificationName<void>("a"));
    center.post(NotificationName<void>("b"));
    EXPECT_EQ(calls, (std::vector<std::string>{"other a", "owner b"}));

    calls.clear();
    center.removeObserver(&owner);
    center.post(NotificationName<void>("a"));
    center.post(NotificationName<void>("b"));
    EXPECT_EQ(calls, std::vector<std::string>{"other a"});
    center.removeObserver(&otherOwner);
}

TEST(NotificationCenter, HopsToTheObserversQueue) {
    NotificationCenter center;
    auto queue = DispatchQueue::makeSerial("test.notifications");
    Semaphore delivered;
    std::atomic<bool> onQueue{false};
    auto token = center.addObserver(NotificationName<void>("hop"), nullptr, queue.get(), [&]() {
        onQueue = queue->isCurrent();
        delivered.signal();
    });
    center.post(NotificationName<void>("hop"));
    delivered.wait();
    EXPECT_TRUE(onQueue);

    // Posted from the observer's own queue: delivered at once.
    bool inline_ = false;
    queue->sync([&] {
        center.post(NotificationName<void>("hop"));
        inline_ = delivered.wait(0s);
    });
    EXPECT_TRUE(inline_);

    // Observers on the main queue hear posts from other threads on the main thread.
    std::atomic<bool> onMain{false};
    auto mainToken = center.addObserver(NotificationName<void>("to main"), nullptr, &DispatchQueue::main(),
                                        [&]() { onMain = RunLoop::isMainThread(); });
    std::thread poster([&] { center.post(NotificationName<void>("to main")); });
    poster.join();
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return onMain.load(); }, 30s));
}

TEST(NotificationCenter, ObserverRemovedBeforeAHopArrivesIsNotCalled) {
    NotificationCenter center;
    bool called = false;
    auto token = center.addObserver(NotificationName<void>("late"), nullptr, &DispatchQueue::main(), [&]() { called = true; });
    std::thread poster([&] { center.post(NotificationName<void>("late")); });
    poster.join();
    token.reset();
    RunLoop::main().runUntilIdle();
    EXPECT_FALSE(called);
}

TEST(NotificationCenter, TokensMayOutliveTheCenter) {
    ObserverToken token;
    {
        NotificationCenter center;
        token = center.addObserver(NotificationName<void>("x"), nullptr, nullptr, []() {});
    }
    token.reset();
    EXPECT_FALSE(token);
    // The shared center is always there.
    int calls = 0;
    auto shared = NotificationCenter::defaultCenter().addObserver(NotificationName<void>("shared.test"), nullptr, nullptr,
                                                                  [&]() { ++calls; });
    NotificationCenter::defaultCenter().post(NotificationName<void>("shared.test"));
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
        auto block = [&]() {
            steps.add("block starts");
            entered.signal();
            gate.wait();
            steps.add("block ends");
        };
        ObserverToken token;
        if (byToken) token = center.addObserver(NotificationName<void>("n"), nullptr, nullptr, block);
        else center.addObserverForOwner(&owner, NotificationName<void>("n"), nullptr, nullptr, block);
        center.setWillWaitForDeliveryHandlerForTesting([&] {
            steps.add("removal waits");
            gate.signal();
        });
        std::thread poster([&] { center.post(NotificationName<void>("n")); });
        entered.wait();
        if (byToken) token.reset();
        else center.removeObserver(&owner);
        steps.add("removal returned");
        gate.signal(); // for a removal that did not wait
        poster.join();
        EXPECT_EQ(steps.get(),
                  (std::vector<std::string>{"block starts", "removal waits", "block ends", "removal returned"}));
        // And it is not called again.
        center.post(NotificationName<void>("n"));
        EXPECT_EQ(steps.get().size(), 4u);
    }
}

// A delivery that hopped to the observer's queue is waited for the same way.
TEST(NotificationCenter, RemovalWaitsForADeliveryUnderWayOnTheObserversQueue) {
    NotificationCenter center;
    auto queue = DispatchQueue::makeSerial("test.removal");
    Steps steps;
    Semaphore entered, gate;
    auto token = center.addObserver(NotificationName<void>("n"), nullptr, queue.get(), [&]() {
        steps.add("block starts");
        entered.signal();
        gate.wait();
        steps.add("block ends");
    });
    center.setWillWaitForDeliveryHandlerForTesting([&] {
        steps.add("removal waits");
        gate.signal();
    });
    center.post(NotificationName<void>("n"));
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
    token = center.addObserver(NotificationName<void>("self"), nullptr, nullptr, [&]() {
        token.reset();
        steps.add("removed itself");
    });
    std::thread poster([&] { center.post(NotificationName<void>("self")); });
    poster.join();
    EXPECT_EQ(steps.get(), std::vector<std::string>{"removed itself"});

    // Two threads in one block; the first to be let go removes the observer
    // and so waits for the other, which is let go once that wait begins.
    Semaphore entered, first, second;
    int owner = 0;
    std::atomic<int> calls{0};
    center.addObserverForOwner(&owner, NotificationName<int>("both"), nullptr, nullptr, [&](int which) {
        const bool remover = which == 1;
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
    std::thread a([&] { center.post(NotificationName<int>("both"), nullptr, 1); });
    std::thread b([&] { center.post(NotificationName<int>("both"), nullptr, 2); });
    entered.wait();
    entered.wait();
    first.signal();
    a.join();
    second.signal(); // for a removal that did not wait
    b.join();
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(steps.get(), (std::vector<std::string>{"removed itself", "remover waits", "other ends", "remover returned"}));
}
