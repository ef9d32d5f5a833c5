/*
 * Compiles path expressions and reads them from one fixed document. Faults in the expression
 * itself surface in compile(), while a well-formed path that finds nothing surfaces in read(), and
 * the tests follow that split. Expected results are written as JSON and compared as parsed values,
 * so spacing and key order do not matter.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/JSONPath.h"

namespace {
using corvane::JSONPath;
using nlohmann::json;

// The second crew entry has no active key and the third has it set to false, which lets filters
// tell a missing key from a false one. TLC and tlc differ in case alone.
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

TEST(JSONPathTest, SelectsWhatTheExpressionNames) {
    // A plain path yields the value itself; wildcards, slices, unions, filters and recursive
    // descent yield an array, even for one match or none. The filter on @.active asks whether the
    // key exists, so it picks AAA and CCC although CCC holds false.
    struct Case {
        const char* expr;
        const char* expected;  // JSON of read()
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
    for (const auto& c : cases) {
        auto path = JSONPath::compile(c.expr);
        ASSERT_TRUE(path.ok()) << c.expr << ": " << path.error().debugDescription();
        auto value = path->read(kDoc);
        ASSERT_TRUE(value.ok()) << c.expr << ": " << value.error().debugDescription();
        // A null expectation stands for the whole document, which "$" selects.
        json expected = c.expected ? json::parse(c.expected) : kDoc;
        EXPECT_EQ(*value, expected) << c.expr;
    }
}

TEST(JSONPathTest, DefinitePathToNothingIsAnError) {
    // The paths fail on an absent key, on index 9 of a three-entry array and on a member of a
    // string. Being definite they give an error, where the wildcard over a missing key above gives
    // an empty array.
    for (const char* expr : {"$.EnvironmentVars.User.Missing", "$.EnvironmentVars.Crew[9]", "$.EnvironmentVars.User.TLC.more"}) {
        auto path = JSONPath::compile(expr);
        ASSERT_TRUE(path.ok()) << expr;
        EXPECT_TRUE(path->isDefinite()) << expr;
        auto value = path->read(kDoc);
        ASSERT_FALSE(value.ok()) << expr;
        EXPECT_EQ(value.error().code(), JSONPath::kNoResult) << expr;
    }
}

TEST(JSONPathTest, RefusesWhatItCannotEvaluate) {
    // Refusal comes at compile time, before a document is involved. A slice step of 0 is refused
    // as well as unclosed brackets, and so are script parts such as length().
    for (const char* expr : {"", "EnvironmentVars", "$.", "$[", "$['open", "$[1:2:0]", "$[?(@.a ==)]", "$[?(@.a", "$[?('x')]",
                             "$.a b", "$[?(@.length()>1)]", "$[(@.length-1)]", "$..", "$[a]"}) {
        auto path = JSONPath::compile(expr);
        ASSERT_FALSE(path.ok()) << expr;
        EXPECT_EQ(path.error().domain(), JSONPath::kErrorDomain) << expr;
        EXPECT_EQ(path.error().code(), JSONPath::kSyntaxError) << expr;
        EXPECT_FALSE(path.error().failureReason().empty()) << expr;
    }
}

} // namespace
