/*
 * Compares the depth-limited JSON parsers, one plain and one that keeps key order, with
 * nlohmann::json. Accepted text must give the library's own value. Refused text gives no value,
 * and the optional JSONRefusal tells whether it was nested too deeply or was not JSON at all.
 */
#include "base/JSON.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using base::JSONRefusal;

// The inner value adds no level, so nested(2) is "[[1]]" and has depth 2.
std::string nested(std::size_t depth, const char* inner = "1") {
    return std::string(depth, '[') + inner + std::string(depth, ']');
}

// The bounded builder must make exactly the value the library's own parser
// makes, whatever the shape.
TEST(JSON, BuildsWhatTheLibraryBuilds) {
    // The deepest of these texts has four levels, so the limit of 16 used below plays no part.
    // 18446744073709551615 is the largest unsigned 64-bit integer.
    const char* texts[] = {
        "null", "true", "false", "0", "-12", "18446744073709551615", "3.25e2", "\"t\\u00e9xt\"", "[]", "{}",
        "[1, [2, [3, {}]], {\"a\": [null, false]}]",
        "{\"a\": {\"b\": {\"c\": [1, 2.5, \"x\"]}}, \"d\": []}",
        " \n {\"k\": \"v\"} \t",
        "{\"twice\": 1, \"twice\": 2}",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        auto value = base::parseJSON(text, 16);
        ASSERT_TRUE(value.has_value());
        EXPECT_EQ(*value, nlohmann::json::parse(text));
        auto ordered = base::parseOrderedJSON(text, 16);
        ASSERT_TRUE(ordered.has_value());
        // Comparing the dumps makes key order count, and shows that a repeated key ends up in the
        // same place with the same value.
        EXPECT_EQ(ordered->dump(), nlohmann::ordered_json::parse(text).dump());
    }
}

TEST(JSON, OrderedValueKeepsTheTextsOrder) {
    // A plain nlohmann::json sorts its keys and would put "a" before "z" and "b" before "y".
    auto value = base::parseOrderedJSON("{\"z\": 1, \"a\": {\"y\": 2, \"b\": 3}}", 4);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(value->dump(), "{\"z\":1,\"a\":{\"y\":2,\"b\":3}}");
}

TEST(JSON, RefusesNestingPastTheLimit) {
    struct Case {
        std::string text;
        std::size_t maxDepth;
        bool accepted;
    };
    // An empty container counts as a level, so "[]" fails at limit 0 while the bare 7 passes. The
    // unclosed run of brackets is also bad JSON, but must be reported as too deep because the
    // limit is passed first.
    const Case cases[] = {
        {nested(8), 8, true},
        {nested(9), 8, false},
        {"{\"a\": {\"b\": {\"c\": 1}}}", 3, true},
        {"{\"a\": {\"b\": {\"c\": {}}}}", 3, false},
        // Siblings do not add up; only what encloses counts.
        {"[{}, [], {\"a\": 1}, [2]]", 2, true},
        {"[{}, {\"a\": []}]", 2, false},
        {"7", 0, true},
        {"[]", 0, false},
        // Refused as soon as the limit is passed, whatever follows.
        {std::string(200000, '['), 64, false},
        {std::string(200000, '[') + std::string(200000, ']'), 64, false},
    };
    for (const auto& c : cases) {
        // The cut to 40 characters keeps the 200000-bracket texts out of the failure output.
        SCOPED_TRACE(c.text.substr(0, 40) + " at " + std::to_string(c.maxDepth));
        JSONRefusal why;
        auto value = base::parseJSON(c.text, c.maxDepth, &why);
        EXPECT_EQ(value.has_value(), c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(why.kind, JSONRefusal::Kind::TooDeep);
            EXPECT_TRUE(why.message.empty());
        }
        EXPECT_EQ(base::parseOrderedJSON(c.text, c.maxDepth).has_value(), c.accepted);
    }
}

TEST(JSON, RefusesTextThatIsNotJSON) {
    // std::string with a length of 7 keeps the null byte inside the last text. The \xff entry is
    // refused because that byte never occurs in UTF-8.
    const std::string texts[] = {
        "", "   ", "{", "[1,]", "{\"a\" 1}", "{} x", "[1] [2]", "'single'", "NaN", "{\"a\": \"\xff\"}",
        std::string("[1,\0 2]", 7),
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        JSONRefusal why;
        // Starting from the wrong kind proves that the parser sets it, rather than leaving a
        // default that happens to match.
        why.kind = JSONRefusal::Kind::TooDeep;
        EXPECT_FALSE(base::parseJSON(text, 16, &why).has_value());
        EXPECT_EQ(why.kind, JSONRefusal::Kind::NotJSON);
        EXPECT_FALSE(why.message.empty());
        EXPECT_FALSE(base::parseOrderedJSON(text, 16).has_value());
    }
}

} // namespace
