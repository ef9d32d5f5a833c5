/*
 * Runs scripts in a context and checks what comes back: plain results become base::Value, and
 * failures come back as results holding an error. Each test makes its own context and runs its
 * scripts one after another on it, so state left by one script is there for the next. The order
 * matters: globals are set before they are read, and the endless loop runs before the script that
 * proves the context still works.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "web/JavaScriptContext.h"
#include "web/WebTypes.h"

using namespace std::chrono_literals;

TEST(JavaScriptContext, EvaluatesToValuesAndReadsGlobals) {
    auto js = web::JavaScriptContext::make();
    struct Case {
        const char* script;
        base::Value expected;
    };
    const Case cases[] = {
        {"1 + 2", base::Value(3LL)},
        {"'crew' + 1", base::Value("crew1")},
        {"undefined", base::Value()},
        {"null", base::Value()},
        {"[1, 'a', true]", base::Value(base::ValueArray{base::Value(1LL), base::Value("a"), base::Value(true)})},
        {"console.log('not shown'); console.error('nor this'); 7", base::Value(7LL)},
    };
    for (auto& c : cases) {
        auto result = js->evaluate(c.script);
        // The text after an assertion is built only when it fails, so error() is read only from a
        // result that holds one.
        ASSERT_TRUE(result.ok()) << c.script << ": " << result.error().debugDescription();
        EXPECT_EQ(*result, c.expected) << c.script;
    }
    // Two scripts share one global scope, as a definition's scripts do.
    ASSERT_TRUE(js->evaluate("var crConfiguration = { validate: true, retries: 3 };").ok());
    ASSERT_TRUE(js->evaluate("crConfiguration.name = 'forms';").ok());
    auto configuration = js->globalValue("crConfiguration");
    ASSERT_TRUE(configuration.ok());
    auto* dictionary = configuration->asDictionary();
    ASSERT_NE(dictionary, nullptr);
    EXPECT_EQ(dictionary->at("retries"), base::Value(3LL));
    EXPECT_EQ(dictionary->at("name"), base::Value("forms"));
    // A name that was never defined still gives an ok result, while text that is not a single name
    // gives an error.
    EXPECT_TRUE(js->globalValue("notThere").ok());
    EXPECT_FALSE(js->globalValue("a; b").ok());
}

TEST(JavaScriptContext, ExceptionsAndRunawayScriptsGiveErrorsAndTheContextGoesOn) {
    // The 200 ms cuts off the endless loop below, and the 2000 spaces, otherwise a valid empty
    // script, exceed the 1024.
    auto js = web::JavaScriptContext::make({200ms, 1024});
    auto thrown = js->evaluate("throw new TypeError('bad rule')");
    ASSERT_FALSE(thrown.ok());
    EXPECT_EQ(thrown.error().code(), web::kWebErrorJavaScriptExceptionOccurred);
    EXPECT_NE(thrown.error().localizedDescription().find("bad rule"), std::string::npos);

    EXPECT_FALSE(js->evaluate("function (").ok());
    EXPECT_FALSE(js->evaluate("(function () {})").ok()); // a function is no value
    EXPECT_FALSE(js->evaluate(std::string(2000, ' ')).ok());

    auto start = std::chrono::steady_clock::now();
    auto forever = js->evaluate("for (;;) {}");
    ASSERT_FALSE(forever.ok());
    EXPECT_EQ(forever.error().code(), web::kWebErrorTimedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    // Cut off once, the context still runs the next script.
    auto after = js->evaluate("40 + 2");
    ASSERT_TRUE(after.ok()) << after.error().debugDescription();
    EXPECT_EQ(*after, base::Value(42LL));
}
