#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "base/RequiredMembers.h"

namespace {

struct Sample {
    std::function<void()> step;
    std::shared_ptr<int> owner;
    int* pointer = nullptr;
};

base::Result<void> check(const Sample& sample) {
    return base::RequiredMembers("Sample", "The sample was made without")
        .require(sample.step, "step")
        .require(sample.owner, "owner")
        .require(sample.pointer, "pointer")
        .result();
}

TEST(RequiredMembersTest, NamesEveryMissingMemberInOrderInOneError) {
    int value = 0;
    const struct {
        Sample sample;
        const char* expected; // empty: complete
    } cases[] = {
        {{[] {}, std::make_shared<int>(1), &value}, ""},
        {{nullptr, std::make_shared<int>(1), &value}, "The sample was made without: step"},
        {{[] {}, nullptr, nullptr}, "The sample was made without: owner, pointer"},
        {{}, "The sample was made without: step, owner, pointer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        auto result = check(c.sample);
        if (!*c.expected) {
            EXPECT_TRUE(result);
            continue;
        }
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().domain(), "Sample");
        EXPECT_EQ(result.error().code(), 1);
        EXPECT_EQ(result.error().localizedDescription(), c.expected);
    }
}

TEST(RequiredMembersTest, ANestedStructIsNamedWithItsOwnMissingMembers) {
    Sample inner;
    inner.step = [] {};
    auto result = base::RequiredMembers("Outer", "The outer was made without")
                      .requireThat(true, "flag")
                      .include(check(inner), "inner")
                      .include(base::Result<void>(), "complete")
                      .result();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().localizedDescription(),
              "The outer was made without: inner (The sample was made without: owner, pointer)");
}

} // namespace
