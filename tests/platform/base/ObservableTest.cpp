/*
 * Checks a value holder that stores a write first and then hands each observer the old and the new
 * value. The cases cover which writes notify under the two policies, updates from several threads,
 * observers that change the list or write again while being called, and tokens that end after the
 * value. An observer lives as long as its token, so each test keeps the token in a local.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/Observable.h"

using namespace base;

TEST(Observable, PolicyDecidesWhetherSameValueWritesNotify) {
    struct Case {
        NotifyPolicy policy;
        std::vector<std::pair<int, int>> expected;
    };
    const std::vector<int> writes{1, 1, 2, 2, 0};
    for (const Case& c : {
             // The writes 1, 1, 2, 2, 0 on a start value of 0 give five pairs here, among them
             // (1,1) and (2,2), which the other policy drops to leave three.
             Case{NotifyPolicy::EverySet, {{0, 1}, {1, 1}, {1, 2}, {2, 2}, {2, 0}}},
             Case{NotifyPolicy::OnChange, {{0, 1}, {1, 2}, {2, 0}}},
         }) {
        SCOPED_TRACE(c.policy == NotifyPolicy::EverySet ? "every set" : "on change");
        Observable<int> value(0, c.policy);
        std::vector<std::pair<int, int>> seen;
        auto token = value.addObserver([&](const int& oldValue, const int& newValue) {
            EXPECT_EQ(value.get(), newValue); // stored before observers run
            seen.emplace_back(oldValue, newValue);
        });
        for (int w : writes)
            value.set(w);
        EXPECT_EQ(seen, c.expected);
    }
}

TEST(Observable, UpdateIsAtomicAcrossThreads) {
    Observable<int> counter(0, NotifyPolicy::OnChange);
    std::atomic<int> notifications{0};
    std::atomic<bool> badPair{false};
    auto token = counter.addObserver([&](const int& oldValue, const int& newValue) {
        ++notifications;
        // A lost update, or a pair built from a stale read, would break the step of exactly one.
        // The final count of 4 * 2000 = 8000 alone would not show a wrong pair.
        if (newValue != oldValue + 1)
            badPair = true;
    });
    constexpr int kThreads = 4;
    constexpr int kIncrements = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kIncrements; ++i)
                counter.update([](int& v) { ++v; });
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(counter.get(), kThreads * kIncrements);
    EXPECT_EQ(notifications, kThreads * kIncrements);
    EXPECT_FALSE(badPair);
}

TEST(Observable, ObserversMayRemoveThemselvesOrOthersAndWriteAgain) {
    Observable<std::string> state("idle");
    std::vector<std::string> calls;
    ObserverToken second;
    ObserverToken first = state.addObserver([&](const std::string&, const std::string& now) {
        calls.push_back("first:" + now);
        second.reset(); // removed before its turn in this delivery
        first.reset();
        if (now == "running")
            state.set("done"); // a write from inside an observer does not deadlock
    });
    second = state.addObserver([&](const std::string&, const std::string& now) { calls.push_back("second:" + now); });
    ObserverToken third = state.addObserver([&](const std::string&, const std::string& now) { calls.push_back("third:" + now); });

    state.set("running");
    // The write of "done" is delivered inside the delivery of "running". By then only the third
    // observer is left, so it hears "done" first and then still gets the older "running".
    EXPECT_EQ(calls, (std::vector<std::string>{"first:running", "third:done", "third:running"}));
    EXPECT_EQ(state.get(), "done");
    EXPECT_FALSE(first);
    EXPECT_TRUE(third);
}

TEST(Observable, TokenMayOutliveTheValue) {
    ObserverToken token;
    {
        Observable<int> value;
        token = value.addObserver([](const int&, const int&) {});
    }
    token.reset();
    EXPECT_FALSE(token);
}

TEST(Observable, ValuesWithoutEqualityNotifyEveryWrite) {
    struct Opaque {
        int n = 0;
    };
    // Opaque has no operator==, so there is nothing to compare with, and both equal writes count.
    Observable<Opaque> value({}, NotifyPolicy::OnChange);
    int calls = 0;
    auto token = value.addObserver([&](const Opaque&, const Opaque&) { ++calls; });
    value.set(Opaque{1});
    value.set(Opaque{1});
    EXPECT_EQ(calls, 2);
}
