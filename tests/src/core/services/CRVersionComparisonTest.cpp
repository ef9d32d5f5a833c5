#include "core/services/CRVersionComparison.h"

#include <gtest/gtest.h>

namespace {

using corvane::CRVersionComparison;

TEST(CRVersionComparisonTest, CompareVersions) {
    struct Case {
        const char* first;
        const char* second;
        int expected;
    };
    const Case cases[] = {
        {"1.0", "1.0.0", -1}, // a longer numeric tail is newer
        {"1.0", "1.0b1", 1},  // a text tail is a pre-release
        {"1.0a", "1.0b", -1}, // text parts compare as text
        {"1.a", "1.1", -1},   // text is older than a number
        {"2.01", "2.1", 0},   // numbers compare by value
        {"10.0", "9.9", 1},   // not as text
        {"1.10", "1.9", 1},   {"1.0b2", "1.0b10", -1},
        {"1.0B", "1.0a", -1}, // case-sensitive
        {"1-2", "1.2", 0},    // separators are equal to each other
        {"1.2", "1..2", 1},   // a number is newer than a separator
        {"", "", 0},          {"", "1", -1},
        {"a", "", -1},                                                            // the only extra part is text: older
        {"5.0", "5.0", 0},    {"99999999999999999999", "9223372036854775807", 0}, // saturates, never wraps
    };
    CRVersionComparison comparison;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " vs " + c.second);
        EXPECT_EQ(comparison.compareVersionToVersion(c.first, c.second), c.expected);
        EXPECT_EQ(comparison.compareVersionToVersion(c.second, c.first), -c.expected);
    }
}

TEST(CRVersionComparisonTest, SplitsIntoRunsAndSingleSeparators) {
    CRVersionComparison comparison;
    using Parts = std::vector<std::string>;
    EXPECT_EQ(comparison.splitVersionString("1.10b2"), (Parts{"1", ".", "10", "b", "2"}));
    EXPECT_EQ(comparison.splitVersionString("1..2 rc"), (Parts{"1", ".", ".", "2", " ", "rc"}));
    EXPECT_EQ(comparison.splitVersionString("beta+3"), (Parts{"beta+", "3"})); // "+" is a symbol, not punctuation
    EXPECT_TRUE(comparison.splitVersionString("").empty());

    using Kind = CRVersionComparison::PartKind;
    EXPECT_EQ(comparison.typeOfCharacter("."), Kind::Separator);
    EXPECT_EQ(comparison.typeOfCharacter("\n"), Kind::Separator);
    EXPECT_EQ(comparison.typeOfCharacter("_"), Kind::Separator);
    EXPECT_EQ(comparison.typeOfCharacter("42"), Kind::Number);
    EXPECT_EQ(comparison.typeOfCharacter("b1"), Kind::String);
    EXPECT_EQ(comparison.typeOfCharacter("\xC3\xA4"), Kind::String);
}

} // namespace
