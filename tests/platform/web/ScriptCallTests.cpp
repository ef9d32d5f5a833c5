/*
 * Checks how values are written as JavaScript literals and function calls, and how a custom-scheme
 * address is turned into an https one and back. Whole strings are compared, so a change in
 * escaping or spacing shows.
 */
#include <gtest/gtest.h>

#include "web/ScriptCall.h"
#include "web/internal/HeadlessWebView.h"

namespace {

TEST(ScriptCall, LiteralsStaySafeInsideScriptElements) {
    struct Case {
        base::Value value;
        std::string literal;
    };
    // A raw "</script" would end the element even inside a string, so "</" becomes "<\/", while
    // the slash in "a/b" stays. Broken UTF-8 turns into U+FFFD: one for the cut-off C3, three for
    // ED A0 80. The NUL is appended separately because a C string ends at it.
    const Case cases[] = {
        {base::Value("</script><script>alert(1)</script>"), R"("<\/script><script>alert(1)<\/script>")"},
        {base::Value("a\xE2\x80\xA8" "b\xE2\x80\xA9" "c"), R"("a\u2028b\u2029c")"},
        {base::Value("quote \" back \\ nl \n tab \t nul " + std::string(1, '\0')), R"("quote \" back \\ nl \n tab \t nul \u0000")"},
        {base::Value("bad \xC3 utf8 \xED\xA0\x80"), R"("bad \ufffd utf8 \ufffd\ufffd\ufffd")"},
        {base::Value("a/b"), R"("a/b")"},
        {base::Value(), "null"},
        {base::Value(true), "true"},
        {base::Value(-42), "-42"},
        {base::Value(0.5), "0.5"},
        {base::Value(std::numeric_limits<double>::infinity()), "null"},
        {base::Value(base::ValueArray{1, "x", base::Value()}), R"([1,"x",null])"},
        {base::Value(base::ValueDictionary{{"k</", base::Value(1)}}), R"({"k<\/":1})"},
    };
    for (const auto& c : cases) EXPECT_EQ(web::ScriptCall::literal(c.value), c.literal) << c.literal;
}

TEST(ScriptCall, CallsOnlyPlainFunctionPaths) {
    auto call = web::ScriptCall::make("window.app.show", {base::Value("x"), base::Value(2)});
    ASSERT_TRUE(call.ok());
    EXPECT_EQ(*call, R"(window.app.show("x",2);)");
    // Each part between the dots must be a plain name, so an empty part, a leading digit, a
    // bracket or a space refuses the whole call.
    for (const char* bad : {"", "a.", ".a", "1a", "a;alert(1)", "a(b)", "a[0]", "a b"})
        EXPECT_FALSE(web::ScriptCall::make(bad, {}).ok()) << bad;
}

TEST(CustomSchemeTransport, RoundTripsAndRejectsForeignHosts) {
    using web::internal::schemeURLToTransport;
    using web::internal::transportURLToScheme;
    // The host comes out in lower case, and so stays "docs" on the way back.
    EXPECT_EQ(schemeURLToTransport("app-doc://Docs/a/b.html?x=1#f"),
              "https://docs.app-doc.corvane-scheme.invalid/a/b.html?x=1#f");
    EXPECT_EQ(transportURLToScheme("https://docs.app-doc.corvane-scheme.invalid/a/b.html?x=1#f"),
              "app-doc://docs/a/b.html?x=1#f");
    // A missing path returns as "/".
    EXPECT_EQ(transportURLToScheme(schemeURLToTransport("app://host")), "app://host/");
    EXPECT_EQ(transportURLToScheme("https://example.com/a"), std::nullopt);
    // The right suffix is not enough: "https" cannot stand as the custom scheme.
    EXPECT_EQ(transportURLToScheme("https://x.https.corvane-scheme.invalid/"), std::nullopt);
    EXPECT_FALSE(web::internal::isValidCustomScheme("http"));
    EXPECT_FALSE(web::internal::isValidCustomScheme("a.b"));
    EXPECT_TRUE(web::internal::isValidCustomScheme("corvane-test"));
}

} // namespace
