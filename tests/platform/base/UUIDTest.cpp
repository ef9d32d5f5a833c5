#include <gtest/gtest.h>

#include <set>

#include "base/UUID.h"

using namespace base;

TEST(UUID, RandomIdentifiersAreVersion4UpperCaseAndDistinct) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        UUID id = UUID::random();
        std::string text = id.uuidString();
        ASSERT_EQ(text.size(), 36u);
        EXPECT_EQ(text[14], '4');
        EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos) << text;
        for (char c : text)
            EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || c == '-') << text;
        EXPECT_EQ(UUID::fromString(text), id);
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), 100u);
}

TEST(UUID, ParsesEitherCaseAndRefusesOtherShapes) {
    auto parsed = UUID::fromString("123e4567-e89b-12d3-a456-426614174000");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->uuidString(), "123E4567-E89B-12D3-A456-426614174000");
    for (const char* bad : {"", "123e4567e89b12d3a456426614174000", "{123e4567-e89b-12d3-a456-426614174000}",
                            "123e4567-e89b-12d3-a456-42661417400g", "123e4567-e89b-12d3-a456_426614174000",
                            "123e4567-e89b-12d3-a456-4266141740001"})
        EXPECT_FALSE(UUID::fromString(bad)) << bad;
}
