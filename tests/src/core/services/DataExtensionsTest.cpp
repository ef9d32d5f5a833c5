/*
 * Checks the splitting of bytes at a separator, reported piece by piece through a callback, and
 * the MD5 digest as hex text and as raw bytes.
 */
#include "core/services/DataExtensions.h"

#include <gtest/gtest.h>

namespace {

using Calls = std::vector<std::pair<std::string, bool>>;

// Records the callback's calls in order. Each component becomes a string inside the callback, so
// the comparison does not depend on the view afterwards.
Calls split(std::string_view data, std::string_view separator) {
    Calls calls;
    corvane::enumerateComponentsSeparatedBy(
        base::byteView(data), base::byteView(separator),
        [&](base::ByteView component, bool last) { calls.emplace_back(base::stringFromData(component), last); });
    return calls;
}

// Just one call has the flag set, the final one, and it carries whatever follows the last
// separator, even if that is empty. Joining the components therefore gives the data back: "a," +
// "b," + "" is "a,b,". An empty separator splits nothing.
TEST(DataExtensionsTest, SplittingKeepsSeparatorsAndEndsWithTheRest) {
    struct Case {
        std::string data;
        std::string separator;
        Calls expected;
    };
    const Case cases[] = {
        {"a,b,", ",", {{"a,", false}, {"b,", false}, {"", true}}},
        {"a,b", ",", {{"a,", false}, {"b", true}}},
        {"abc", ",", {{"abc", true}}},
        {"", ",", {{"", true}}},
        {",,", ",", {{",", false}, {",", false}, {"", true}}},
        {"x\r\ny\r\n\r", "\r\n", {{"x\r\n", false}, {"y\r\n", false}, {"\r", true}}},
        {"aaa", "aa", {{"aa", false}, {"a", true}}}, // occurrences do not overlap
        {"abc", "", {{"abc", true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.data) + " at " + ::testing::PrintToString(c.separator));
        EXPECT_EQ(split(c.data, c.separator), c.expected);
    }
}

TEST(DataExtensionsTest, Md5OfTextAndData) {
    EXPECT_EQ(corvane::md5HexString(std::string_view("")), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(corvane::md5HexString(base::Data{}), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(corvane::md5HexString(std::string("abc")), "900150983cd24fb0d6963f7d28e17f72");
    base::Data bytes = corvane::md5Bytes(base::dataFromString("abc"));
    ASSERT_EQ(bytes.size(), 16u);
    // The first and last bytes match the first and last pairs of hex digits above, 90 and 72.
    EXPECT_EQ(bytes[0], 0x90);
    EXPECT_EQ(bytes[15], 0x72);
}

} // namespace
