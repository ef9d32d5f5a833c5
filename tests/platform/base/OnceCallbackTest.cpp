#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "base/OnceCallback.h"

namespace {

static_assert(!std::is_copy_constructible_v<base::OnceCallback<void()>>);
static_assert(std::is_nothrow_move_constructible_v<base::OnceCallback<void()>>);

// A call hands its arguments over and lets go of what the callable held, at
// once, even one that only moves; moving passes the one call on.
TEST(OnceCallbackTest, RunsOnceWithItsArgumentsAndLetsGoOfItsCaptures) {
    auto held = std::make_shared<int>(7);
    std::weak_ptr<int> watched = held;
    auto owned = std::make_unique<std::string>("moved in");
    std::string seen;
    base::OnceCallback<void(int, std::unique_ptr<int>)> callback =
        [held = std::move(held), owned = std::move(owned), &seen](int a, std::unique_ptr<int> b) {
            seen = *owned + " " + std::to_string(a + *b + *held);
        };
    auto moved = std::move(callback);
    EXPECT_FALSE(callback);
    ASSERT_TRUE(moved);
    moved(1, std::make_unique<int>(2));
    EXPECT_EQ(seen, "moved in 10");
    EXPECT_FALSE(moved);
    EXPECT_TRUE(watched.expired()) << "the capture outlived the call";
}

TEST(OnceCallbackDeathTest, ASecondRunEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    int runs = 0;
    base::OnceCallback<void()> callback = [&runs] { ++runs; };
    callback();
    EXPECT_EQ(runs, 1);
    EXPECT_DEATH(callback(), "once-callback was run twice");
    base::OnceCallback<void()> empty;
    EXPECT_DEATH(empty(), "run twice, or run empty");
}

// A shared handle fits where a std::function is asked for; its copies are
// one callback, so a run through a second copy is the fault of a second run.
TEST(OnceCallbackDeathTest, SharedCopiesRunTheOneCallbackOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    int sum = 0;
    std::function<void(std::unique_ptr<int>)> first =
        base::shareOnce(base::OnceCallback<void(std::unique_ptr<int>)>([&sum](std::unique_ptr<int> v) { sum += *v; }));
    auto second = first;
    first(std::make_unique<int>(5));
    EXPECT_EQ(sum, 5);
    EXPECT_DEATH(second(std::make_unique<int>(1)), "once-callback was run twice");
}

// Where more than one call may come and the first counts, later calls
// through any copy are dropped, and the callback's captures go with the first.
TEST(OnceCallbackTest, FirstCallOnlyRunsTheFirstOfSeveralCalls) {
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> watched = held;
    std::vector<int> seen;
    std::function<void(int)> first = base::firstCallOnly(
        base::OnceCallback<void(int)>([held = std::move(held), &seen](int v) { seen.push_back(v + *held); }));
    auto second = first;
    first(1);
    second(2);
    first(3);
    EXPECT_EQ(seen, std::vector<int>{1});
    EXPECT_TRUE(watched.expired()) << "the capture outlived the call";
}

} // namespace
