/*
 * Checks how environment values are merged, looked up and turned into JSON text. Values come from
 * the app itself, from temporary entries set by links and pages, and from a server file: a plist
 * in the classic mode, a JSON file once OAuth is enabled. The fixture's helpers rewrite those
 * files in the middle of a test, and the next query must reflect the change. A file that cannot be
 * parsed leaves the values read before it in place.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "CRPreferencesTestSupport.h"
#include "base/TextEncoding.h"
#include "core/services/CREnvironmentVars.h"

namespace corvane {
namespace {
using base::Value;
using base::ValueDictionary;
using testing::PreferencesEnvironment;

class CREnvironmentVarsTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_prefs = m_env.start();
        m_vars = std::make_unique<CREnvironmentVars>(*m_prefs, m_env.paths());
    }
    // Clears the values of a test before the preferences and their folders are taken down.
    void TearDown() override { m_vars->resetEnvironmentVars(); }
    void useSecondGeneration() { m_prefs->setIsOAuthEnabled(true); }
    // Takes raw text and not a dictionary, so that tests can also write broken JSON. The plist
    // helper, by contrast, wraps its values in the "EnvironmentVars" element by itself.
    void writeJson(const std::string& text) {
        testsupport::writeFile(m_env.paths().corvaneEnvironmentVarsJSONFilePath(), text);
    }
    void writePlist(const ValueDictionary& vars) {
        m_env.writePlist(m_env.paths().corvaneEnvironmentVarsPlistFilePath(),
                         ValueDictionary{{"EnvironmentVars", vars}});
    }

    PreferencesEnvironment m_env;
    std::unique_ptr<CRPreferences> m_prefs;
    // Built from the preferences and the paths, so it is declared last and destroyed first.
    std::unique_ptr<CREnvironmentVars> m_vars;
};

TEST_F(CREnvironmentVarsTest, ClassicSetMergesAppTemporaryAndServerValues) {
    auto element = m_vars->environmentVarsElementDictionary();
    ASSERT_TRUE(element.has_value());
    const Value& app = element->at("CorvaneAppEnvironment");
    EXPECT_EQ(*app.find("DeviceID"), Value(m_prefs->deviceId()));
    EXPECT_TRUE(app.find("DeviceName"));
    // With nothing saved the temporary element is present but empty, not missing.
    EXPECT_EQ(element->at("TempEnvironment"), Value(ValueDictionary{}));

    m_vars->saveTempEnvironmentDictionaryForKey(Value("v"), "k");
    // The server's entry has the same key as the temporary element, and as it is merged last it
    // replaces the whole dictionary with "k" in it.
    writePlist({{"User", ValueDictionary{{"TLC", "ABC"}}}, {"TempEnvironment", "from server"}});
    element = m_vars->environmentVarsElementDictionary();
    EXPECT_EQ(element->at("TempEnvironment"), Value("from server")) << "server values come last";
    EXPECT_EQ(m_vars->tlc(), "ABC");
    // In the classic mode everything sits under the one key "EnvironmentVars".
    EXPECT_EQ(m_vars->environmentVarsDictionary().size(), 1u);
}

TEST_F(CREnvironmentVarsTest, SecondGenerationKeepsTemporaryValuesOutsideTheElement) {
    useSecondGeneration();
    writeJson(R"({"EnvironmentVars": {"User": {"TLC": "XYZ"}}, "Tenant": "t"})");
    m_vars->openResourceWithQueryDictionary("environment/flight", {{"no", "123"}, {"from", "abc"}});
    auto all = m_vars->environmentVarsDictionary();
    // Temporary values show up twice in this mode, once at the top level and once under
    // "TempEnvironment", beside the keys of the JSON file.
    EXPECT_EQ(all.at("flight"), Value(ValueDictionary{{"no", "123"}, {"from", "abc"}}));
    EXPECT_EQ(*all.at("TempEnvironment").find("flight"), all.at("flight"));
    EXPECT_EQ(all.at("Tenant"), Value("t"));
    // Path lookup searches inside the element, where "flight" is not found, while the JSON
    // expression starts at the whole set and finds it. A text result keeps its JSON quotes.
    EXPECT_FALSE(m_vars->environmentValueForDictionaryPath("flight").has_value());
    EXPECT_EQ(m_vars->jsonStringForEnvironmentVarsWithPath("$.flight.no"), "\"123\"");
    EXPECT_EQ(m_vars->tlc(), "XYZ");

    // This is well-formed JSON without an object at the top. Unlike a file that does not parse, it
    // does not keep the old values, so "Tenant" is gone.
    writeJson(R"(["not", "an object"])");
    EXPECT_FALSE(m_vars->environmentVarsDictionary().count("Tenant"));
}

// A path walks down dictionaries by key, and the result is a new dictionary holding the last key
// with its value: "User/TLC" gives {"TLC": "ABC"}. The leading "EnvironmentVars" may be left out.
// Keys are case-sensitive, a text cannot be entered any deeper, and a trailing slash asks for an
// empty key that does not exist.
TEST_F(CREnvironmentVarsTest, PathLookup) {
    writePlist({{"User", ValueDictionary{{"TLC", "ABC"}, {"Name", "N"}}}, {"Base", "b"}});
    struct Case {
        const char* path;
        std::optional<ValueDictionary> expected;
    } cases[] = {
        {"EnvironmentVars/User/TLC", ValueDictionary{{"TLC", "ABC"}}},
        {"User/TLC", ValueDictionary{{"TLC", "ABC"}}},
        {"User", ValueDictionary{{"User", ValueDictionary{{"TLC", "ABC"}, {"Name", "N"}}}}},
        {"Base", ValueDictionary{{"Base", "b"}}},
        {"User/TLC/more", std::nullopt},
        {"Base/x", std::nullopt},
        {"user/TLC", std::nullopt},
        {"Missing", std::nullopt},
        {"User/", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(m_vars->environmentVarsForDictionaryPath(c.path), c.expected) << c.path;
    }
    // An empty path stands for the whole set.
    EXPECT_EQ(m_vars->environmentVarsForDictionaryPath(""), m_vars->environmentVarsDictionary());
    EXPECT_EQ(m_vars->environmentValueForDictionaryPath("User/Name"), Value("N"));
    EXPECT_EQ(m_vars->environmentVarsForDictionaryPath("EnvironmentVars")->count("EnvironmentVars"), 1u);

    // An empty code counts as none, so callers need not test for an empty text.
    writePlist({{"User", ValueDictionary{{"TLC", ""}}}});
    EXPECT_FALSE(m_vars->tlc().has_value());
}

// A link sets a value when its resource has exactly two parts and the first is "environment" in
// any case; the key is lowercased, so "Environment/Crew" sets "crew". The rows run on the same
// object in order: the second "flight" link replaces the first, and "no" is gone. An empty query
// still sets an empty dictionary.
TEST_F(CREnvironmentVarsTest, TemporaryValuesFromLinksAndPages) {
    struct Case {
        const char* resource;
        std::map<std::string, std::string> query;
        const char* key;
        std::optional<Value> expected;
    } cases[] = {
        {"environment/flight", {{"no", "1"}}, "flight", Value(ValueDictionary{{"no", "1"}})},
        {"environment/flight", {{"from", "x"}}, "flight", Value(ValueDictionary{{"from", "x"}})},
        {"Environment/Crew", {}, "crew", Value(ValueDictionary{})},
        {"environment", {{"a", "b"}}, "environment", std::nullopt},
        {"environment/a/b", {{"a", "b"}}, "a", std::nullopt},
        {"config/x", {{"a", "b"}}, "x", std::nullopt},
    };
    for (const auto& c : cases) {
        m_vars->openResourceWithQueryDictionary(c.resource, c.query);
        // Kept in a local value because found points into it.
        const Value temp = m_vars->tempEnvironmentDictionary().at("TempEnvironment");
        const Value* found = temp.find(c.key);
        EXPECT_EQ(found ? std::optional<Value>(*found) : std::nullopt, c.expected) << c.resource;
    }
    EXPECT_TRUE(m_vars->saveEnvironmentValueForEnvironmentPath("42", "answer"));
    EXPECT_TRUE(m_vars->saveEnvironmentValueForEnvironmentPath(R"({"a":[1,true,null]})", "obj"));
    // Text that is not JSON is refused and the earlier 42 under the same key stays, as the check
    // below shows.
    EXPECT_FALSE(m_vars->saveEnvironmentValueForEnvironmentPath("{not json", "answer"));
    const Value temp = m_vars->tempEnvironmentDictionary().at("TempEnvironment");
    EXPECT_EQ(*temp.find("answer"), Value(42));
    EXPECT_EQ(*temp.find("obj")->find("a"), Value(base::ValueArray{1, true, Value()}));
    // Saving no value removes the key, which differs from storing a JSON null.
    m_vars->saveTempEnvironmentDictionaryForKey(std::nullopt, "answer");
    EXPECT_FALSE(m_vars->tempEnvironmentDictionary().at("TempEnvironment").find("answer"));
}

TEST_F(CREnvironmentVarsTest, JsonTextForExpressions) {
    writePlist({{"User", ValueDictionary{{"TLC", "ABC"}}},
                {"Crew", base::ValueArray{ValueDictionary{{"tlc", "A"}}, ValueDictionary{{"tlc", "B"}}}}});
    // An empty expression gives the whole set. A path to one place gives that value, and a search
    // with ".." gives a list of the matches, here "A" and "B"; the upper-case "TLC" does not match
    // "tlc". A broken expression and a path to nothing both give no text, but the broken one is
    // also logged.
    auto whole = m_vars->jsonStringForEnvironmentVarsWithPath("");
    ASSERT_TRUE(whole.has_value());
    EXPECT_NE(whole->find('\n'), std::string::npos) << "pretty-printed";
    EXPECT_EQ(nlohmann::json::parse(*whole)["EnvironmentVars"]["User"]["TLC"], "ABC");
    EXPECT_EQ(m_vars->jsonStringForEnvironmentVarsWithPath("$.EnvironmentVars.User.TLC"), "\"ABC\"");
    EXPECT_EQ(nlohmann::json::parse(*m_vars->jsonStringForEnvironmentVarsWithPath("$..tlc")),
              nlohmann::json::parse(R"(["A","B"])"));
    EXPECT_FALSE(m_vars->jsonStringForEnvironmentVarsWithPath("$.EnvironmentVars[").has_value());
    EXPECT_TRUE(m_env.log().contains("Expected"));
    EXPECT_FALSE(m_vars->jsonStringForEnvironmentVarsWithPath("$.EnvironmentVars.Nothing").has_value());
}

TEST_F(CREnvironmentVarsTest, MalformedFilesAreLoggedAndKeepThePreviousValues) {
    writePlist({{"User", ValueDictionary{{"TLC", "ABC"}}}});
    // This read is part of the test: it loads the values that must stay once the file is broken.
    ASSERT_EQ(m_vars->tlc(), "ABC");
    testsupport::writeFile(m_env.paths().corvaneEnvironmentVarsPlistFilePath(), "<plist><dict><key>Env");
    EXPECT_EQ(m_vars->tlc(), "ABC");
    EXPECT_TRUE(m_env.log().contains("the previous values stay"));

    // The JSON file of the other mode follows the same rule, with its own earlier values.
    useSecondGeneration();
    writeJson(R"({"EnvironmentVars": {"User": {"TLC": "JSN"}}})");
    ASSERT_EQ(m_vars->tlc(), "JSN");
    writeJson(R"({"EnvironmentVars": {"User": )");
    EXPECT_EQ(m_vars->tlc(), "JSN");
}

TEST_F(CREnvironmentVarsTest, DeeplyNestedJsonIsRefusedAndThePreviousValuesStay) {
    // The brackets balance, so the text is well-formed and depth alone can be the reason to refuse
    // it. A parser or destructor that recursed once per level could run out of stack here.
    const std::string deep = std::string(30'000, '[') + std::string(30'000, ']');
    useSecondGeneration();
    writeJson(R"({"EnvironmentVars": {"User": {"TLC": "JSN"}}})");
    ASSERT_EQ(m_vars->tlc(), "JSN");
    // The file is refused as a whole, so even the shallow "BAD" before the deep part must not be
    // taken over.
    writeJson(R"({"EnvironmentVars": {"User": {"TLC": "BAD"}}, "Deep": )" + deep + "}");
    // The second round shows that a refused file gives the same answer when it is asked for again.
    for (int read = 0; read < 2; ++read) {
        EXPECT_EQ(m_vars->tlc(), "JSN");
        EXPECT_TRUE(m_vars->jsonStringForEnvironmentVarsWithPath("").has_value());
    }
    EXPECT_TRUE(m_env.log().contains("nested more than 256 levels"));
    EXPECT_FALSE(m_vars->saveEnvironmentValueForEnvironmentPath(deep, "deep"));
    EXPECT_FALSE(m_vars->tempEnvironmentDictionary().at("TempEnvironment").find("deep"));

    // Values nested past any limit that reach the set another way are refused
    // when the set is written out, not crashed on.
    Value nested("leaf");
    for (int i = 0; i < 1000; ++i) {
        nested = Value(base::ValueArray{nested});
    }
    // Saving a ready value involves no parsing, so the limit on files does not apply. The depth is
    // checked when the text is made, and then the whole set gives no text.
    m_vars->saveTempEnvironmentDictionaryForKey(nested, "nested");
    EXPECT_FALSE(m_vars->jsonStringForEnvironmentVarsWithPath("").has_value());
    EXPECT_TRUE(m_env.log().contains("levels deep"));
}

TEST_F(CREnvironmentVarsTest, InvalidUtf8InKeysAndValuesLeavesAsValidJson) {
    using namespace std::string_literals;
    // Stray bytes enter through three ways, the plist, a link and a direct save, and in keys as
    // well as values. Each must come out as U+FFFD, the bytes EF BF BD, because JSON text has to
    // be valid UTF-8.
    testsupport::writeFile(m_env.paths().corvaneEnvironmentVarsPlistFilePath(),
                           "<plist><dict><key>EnvironmentVars</key><dict><key>User\xff</key>"
                           "<string>x\xfe</string></dict></dict></plist>"s);
    m_vars->openResourceWithQueryDictionary("environment/fl\xffight", {{"k\xc3", "v\xfe"}});
    m_vars->saveTempEnvironmentDictionaryForKey(Value("raw\xff"), "raw\xfe");
    for (const char* expr : {"", "$..*", "$.EnvironmentVars"}) {
        auto text = m_vars->jsonStringForEnvironmentVarsWithPath(expr);
        ASSERT_TRUE(text.has_value()) << expr;
        EXPECT_TRUE(base::TextEncoding::isValidUtf8(*text)) << expr;
        // Without exceptions, parse reports bad text by a discarded value, so a failure names its
        // expression and the loop goes on.
        EXPECT_FALSE(nlohmann::json::parse(*text, nullptr, false).is_discarded()) << expr;
    }
    auto element = nlohmann::json::parse(*m_vars->jsonStringForEnvironmentVarsWithPath("$.EnvironmentVars"));
    EXPECT_EQ(element["User\xEF\xBF\xBD"], "x\xEF\xBF\xBD");
    EXPECT_EQ(element["TempEnvironment"]["fl\xEF\xBF\xBDight"]["k\xEF\xBF\xBD"], "v\xEF\xBF\xBD");
}

// Both files and a temporary value are in place before the reset. Afterwards neither mode may find
// anything, or the next user would see the previous one's values.
TEST_F(CREnvironmentVarsTest, ResetForgetsTheSignedOutUsersValues) {
    writePlist({{"User", ValueDictionary{{"TLC", "ABC"}}}});
    writeJson(R"({"EnvironmentVars": {"User": {"TLC": "XYZ"}}})");
    m_vars->saveTempEnvironmentDictionaryForKey(Value("v"), "k");
    m_vars->resetEnvironmentVars();
    EXPECT_FALSE(m_vars->tlc().has_value());
    useSecondGeneration();
    EXPECT_FALSE(m_vars->tlc().has_value());
    EXPECT_TRUE(m_vars->environmentVarsDictionary().empty());
}

} // namespace
} // namespace corvane
