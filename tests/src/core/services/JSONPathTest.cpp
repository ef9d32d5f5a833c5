/*
 * Checks a JSONPath evaluator in its two stages: compile turns an expression into a path or a
 * syntax error, and read applies that path to a document and gives a value or an error of its own.
 * Most cases run against one constant document; the limit cases build deeply nested arrays and
 * long expressions instead. Errors are told apart by code, so a refused expression, a missing
 * value and an oversized evaluation stay distinct.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/services/JSONPath.h"

namespace {
using corvane::JSONPath;
using nlohmann::json;

// Keys differ by case on purpose of the lookups: TLC belongs to the user and tlc to the crew. BBB
// has no active key while CCC has it set to false, which separates a test for presence from a test
// for truth.
const json kDoc = json::parse(R"({
  "EnvironmentVars": {
    "User": {"TLC": "ABC", "Name": "Pilot One", "Roles": ["captain", "fo"]},
    "Crew": [
      {"tlc": "AAA", "age": 30, "active": true},
      {"tlc": "BBB", "age": 45},
      {"tlc": "CCC", "age": 52, "active": false}
    ],
    "odd key": 1
  },
  "TempEnvironment": {"flight": {"no": "123", "from": "abc"}}
})");

// A path that can name only one place gives the bare value. Wildcards, slices, unions, filters and
// ".." give an array in the order of selection, even for a single match, and an empty array when
// nothing matches.
TEST(JSONPathTest, SelectsWhatTheExpressionNames) {
    struct Case {
        const char* expr;
        const char* expected; // JSON of read()
    } cases[] = {
        {"$", nullptr},
        {"$.EnvironmentVars.User.TLC", R"("ABC")"},
        {"$['EnvironmentVars']['User']['TLC']", R"("ABC")"},
        {"$[\"EnvironmentVars\"]['odd key']", "1"},
        {"$.EnvironmentVars.Crew[1].tlc", R"("BBB")"},
        {"$.EnvironmentVars.Crew[-1].tlc", R"("CCC")"},
        {"$.EnvironmentVars.Crew[*].tlc", R"(["AAA","BBB","CCC"])"},
        {"$.EnvironmentVars.Crew[0,2].age", "[30,52]"},
        {"$.EnvironmentVars.Crew[1:].tlc", R"(["BBB","CCC"])"},
        {"$.EnvironmentVars.Crew[:2].tlc", R"(["AAA","BBB"])"},
        {"$.EnvironmentVars.Crew[::-1].tlc", R"(["CCC","BBB","AAA"])"},
        {"$..tlc", R"(["AAA","BBB","CCC"])"},
        {"$..TLC", R"(["ABC"])"},
        {"$.TempEnvironment.*", R"([{"from":"abc","no":"123"}])"},
        {"$.EnvironmentVars.User['TLC','Name']", R"(["ABC","Pilot One"])"},
        {"$.EnvironmentVars.Crew[?(@.age > 40)].tlc", R"(["BBB","CCC"])"},
        {"$.EnvironmentVars.Crew[?(@.age >= 30 && @.age < 50)].tlc", R"(["AAA","BBB"])"},
        {"$.EnvironmentVars.Crew[?(@.tlc == 'AAA' || @.tlc == \"CCC\")].age", "[30,52]"},
        {"$.EnvironmentVars.Crew[?(@.active)].tlc", R"(["AAA","CCC"])"},
        {"$.EnvironmentVars.Crew[?(!@.active)].tlc", R"(["BBB"])"},
        {"$.EnvironmentVars.Crew[?(@.active == true)].tlc", R"(["AAA"])"},
        {"$.EnvironmentVars.Crew[?(@.tlc == $.EnvironmentVars.User.TLC)]", "[]"},
        {"$.EnvironmentVars.Crew[?(@.age != 45)].tlc", R"(["AAA","CCC"])"},
        {"$.EnvironmentVars.Crew[?(@.tlc > 'B')].tlc", R"(["BBB","CCC"])"},
        {"$.EnvironmentVars.Missing[*]", "[]"},
        {"$.EnvironmentVars.Crew[7:9]", "[]"},
    };
    // In the filters, a bare @.active asks whether the key exists, so AAA and CCC pass despite
    // CCC's false, and the negated form leaves BBB. Comparing with true keeps AAA alone.
    for (const auto& c : cases) {
        auto path = JSONPath::compile(c.expr);
        ASSERT_TRUE(path.ok()) << c.expr << ": " << path.error().debugDescription();
        auto value = path->read(kDoc);
        ASSERT_TRUE(value.ok()) << c.expr << ": " << value.error().debugDescription();
        // A null expectation stands for the whole document, which is what "$" selects.
        json expected = c.expected ? json::parse(c.expected) : kDoc;
        EXPECT_EQ(*value, expected) << c.expr;
    }
}

// The three paths fail on an absent key, an index beyond the three crew members and a member of a
// string. They still compile, since only read sees the document. An indefinite path such as
// Missing[*] gives an empty array instead.
TEST(JSONPathTest, DefinitePathToNothingIsAnError) {
    for (const char* expr :
         {"$.EnvironmentVars.User.Missing", "$.EnvironmentVars.Crew[9]", "$.EnvironmentVars.User.TLC.more"}) {
        auto path = JSONPath::compile(expr);
        ASSERT_TRUE(path.ok()) << expr;
        EXPECT_TRUE(path->isDefinite()) << expr;
        auto value = path->read(kDoc);
        ASSERT_FALSE(value.ok()) << expr;
        EXPECT_EQ(value.error().code(), JSONPath::kNoResult) << expr;
    }
}

// Refusal comes from compile, before any document is involved. Besides broken syntax, the list
// holds well-formed pieces that are not supported: a zero slice step, a filter on a bare constant,
// function calls and script expressions.
TEST(JSONPathTest, RefusesWhatItCannotEvaluate) {
    for (const char* expr : {"", "EnvironmentVars", "$.", "$[", "$['open", "$[1:2:0]", "$[?(@.a ==)]", "$[?(@.a",
                             "$[?('x')]", "$.a b", "$[?(@.length()>1)]", "$[(@.length-1)]", "$..", "$[a]"}) {
        auto path = JSONPath::compile(expr);
        ASSERT_FALSE(path.ok()) << expr;
        EXPECT_EQ(path.error().domain(), JSONPath::kErrorDomain) << expr;
        EXPECT_EQ(path.error().code(), JSONPath::kSyntaxError) << expr;
        EXPECT_FALSE(path.error().failureReason().empty()) << expr;
    }
}

std::string repeated(const std::string& piece, std::size_t count) {
    std::string out;
    out.reserve(piece.size() * count);
    for (std::size_t i = 0; i < count; ++i) {
        out += piece;
    }
    return out;
}

// A depth of 3 gives [[[]]]: three arrays, the innermost empty.
json nestedArrays(std::size_t depth) { return json::parse(repeated("[", depth) + repeated("]", depth)); }

TEST(JSONPathTest, DeeplyNestedExpressionsAreRefused) {
    const std::string cases[] = {
        "$[?(" + repeated("!", 50'000) + "@.a)]",
        "$[?(" + repeated("(", 30'000) + "@.a" + repeated(")", 30'000) + ")]",
        "$" + repeated("[?(@", 20'000) + repeated(")]", 20'000),
    };
    for (const auto& expr : cases) {
        auto path = JSONPath::compile(expr);
        ASSERT_FALSE(path.ok()) << expr.substr(0, 20);
        EXPECT_EQ(path.error().code(), JSONPath::kSyntaxError);
        // The code is the same as for other syntax errors, so the word in the reason shows that
        // depth was the cause. Each expression is over 50,000 characters long, and the size bound
        // keeps the message from quoting it whole.
        EXPECT_NE(path.error().failureReason().find("Nested"), std::string::npos) << path.error().failureReason();
        EXPECT_LT(path.error().failureReason().size(), 400u);
    }
    // Reasonable nesting still compiles and answers.
    auto path = JSONPath::compile("$.EnvironmentVars.Crew[?(!(!(@.age > 40)) && ((@.tlc)))].tlc");
    ASSERT_TRUE(path.ok()) << path.error().debugDescription();
    // The two negations cancel out, leaving ages 45 and 52, and the bracketed @.tlc holds for
    // both.
    EXPECT_EQ(*path->read(kDoc), json::parse(R"(["BBB","CCC"])"));
}

TEST(JSONPathTest, DocumentsAndEvaluationsPastTheLimitsAreErrors) {
    struct Case {
        const char* expr;
        json doc;
    };
    // "$[0]" selects just one node, yet it must fail too: the depth of the document is limited
    // whatever the query asks for.
    const Case cases[] = {
        {"$..*", nestedArrays(30'000)},
        {"$..a", nestedArrays(30'000)},
        {"$[0]", nestedArrays(30'000)},
        // Each "..*" multiplies the selection by the depth: about 60^5 nodes.
        {"$..*..*..*..*..*", nestedArrays(60)},
        {"$..*..*..*..*..*..*..*", json::parse(repeated("[1,", 60) + "1" + repeated("]", 60))},
        // A filter that walks the whole document for every node.
        {"$..[?($..*..*..*..*)]", nestedArrays(60)},
    };
    for (const auto& c : cases) {
        // These expressions are short and valid, so compile accepts them; the cost shows only in
        // read.
        auto path = JSONPath::compile(c.expr);
        ASSERT_TRUE(path.ok()) << c.expr;
        auto value = path->read(c.doc);
        ASSERT_FALSE(value.ok()) << c.expr;
        EXPECT_EQ(value.error().code(), JSONPath::kTooLarge) << c.expr;
        EXPECT_FALSE(value.error().failureReason().empty());
    }
}

TEST(JSONPathTest, LargeButBoundedQueriesStillAnswer) {
    auto deep = nestedArrays(200);
    auto all = JSONPath::compile("$..*")->read(deep);
    ASSERT_TRUE(all.ok()) << all.error().debugDescription();
    // Of the 200 arrays, the root is not its own descendant, which leaves 199.
    EXPECT_EQ(all->size(), 199u);

    json wide = json::array();
    for (int i = 0; i < 10; ++i) {
        wide.push_back(i);
    }
    // The step fits in 64 bits but not in 32. After index 1 the next one lies far past the end, so
    // one element is selected. The negative step below mirrors this from index 8.
    auto stepped = JSONPath::compile("$[1:10:999999999999999999]")->read(wide);
    ASSERT_TRUE(stepped.ok());
    EXPECT_EQ(*stepped, json::parse("[1]"));
    auto backwards = JSONPath::compile("$[8::-999999999999999999]")->read(wide);
    ASSERT_TRUE(backwards.ok());
    EXPECT_EQ(*backwards, json::parse("[8]"));
}

} // namespace
