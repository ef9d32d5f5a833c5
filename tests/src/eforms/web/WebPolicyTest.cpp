/*
 * Table-driven checks of the decisions made around embedded web pages: where a navigation may go,
 * how an authentication challenge is answered, how text enters a page script and which service
 * login is used. The policy tests feed plain facts to a decision function and compare the result
 * with the expected one by its printed name. No fixture is shared, so each test can run alone.
 * Only the script test carries state from one input to the next, in its JavaScript context.
 */
#include <gtest/gtest.h>

#include "eforms/web/CRPassportWebFormViewController.h"
#include "eforms/web/CRWebChallengePolicy.h"
#include "eforms/web/CRWebNavigationPolicy.h"
#include "web/JavaScriptContext.h"
#include "web/ScriptCall.h"

using namespace corvane;
using web::NavigationType;
using D = CRNavigationDecision;
using A = CRChallengeAnswer;

namespace {

// Lets a failed EXPECT_STREQ show a word instead of a number. Each enumerator used in a table
// needs its own case, because two values that both fall through to "?" would compare equal and
// hide a mismatch.
const char* name(D d) {
    switch (d) {
    case D::Load: return "Load";
    case D::Refuse: return "Refuse";
    case D::AppLink: return "AppLink";
    case D::OpenOutside: return "OpenOutside";
    case D::AskBeforeOpening: return "AskBeforeOpening";
    case D::SubmitForm: return "SubmitForm";
    }
    return "?";
}

const char* name(A a) {
    switch (a) {
    case A::AskUser: return "AskUser";
    case A::UseServiceCredential: return "UseServiceCredential";
    case A::Reject: return "Reject";
    case A::DefaultHandling: return "DefaultHandling";
    }
    return "?";
}

} // namespace

// Readability of the file is a column of the table, so no row depends on files on disk.
// Neighbouring rows often differ in one fact: the POST to /forms/a.html gives SubmitForm as a
// main-frame submission, Refuse in a subframe and Load as a reload.
TEST(WebNavigationPolicy, OneRowPerCase) {
    struct Row {
        const char* url;
        NavigationType type;
        bool mainFrame;
        const char* method;
        bool fileReadable;
        D expected;
    };
    // Being in this list is what separates "maps:", opened outside directly, from "otherapp:",
    // which needs a question first.
    const std::vector<std::string> systemSchemes = {"maps"};
    const Row rows[] = {
        {"corvane://documentation/viewer/?x=1", NavigationType::LinkActivated, true, "GET", true, D::AppLink},
        {"CORVANE://x?corvrpc=1&method=getEnvironment", NavigationType::Other, true, "GET", true, D::AppLink},
        // A frame inside the page (another site's, perhaps) does not speak for the app.
        {"corvane://documentation/viewer/", NavigationType::LinkActivated, false, "GET", true, D::Refuse},
        {"mailto:crew@example.org", NavigationType::LinkActivated, true, "GET", true, D::OpenOutside},
        {"sms:+4100", NavigationType::LinkActivated, true, "GET", true, D::OpenOutside},
        {"tel:+4100", NavigationType::LinkActivated, true, "GET", true, D::OpenOutside},
        {"maps:q=ZRH", NavigationType::LinkActivated, true, "GET", true, D::OpenOutside},
        {"tel:+4100", NavigationType::LinkActivated, false, "GET", true, D::Refuse},
        {"file:///forms/a.html", NavigationType::LinkActivated, true, "GET", true, D::Load},
        {"file:///forms/a.html", NavigationType::FormSubmitted, true, "POST", true, D::SubmitForm},
        {"file:///forms/a.html", NavigationType::FormSubmitted, true, "post", true, D::SubmitForm},
        {"file:///forms/a.html", NavigationType::FormSubmitted, false, "POST", true, D::Refuse},
        {"file:///forms/a.html", NavigationType::Reload, true, "POST", true, D::Load},
        // A reload of a deleted file is not loaded.
        {"file:///forms/gone.html", NavigationType::Reload, true, "GET", false, D::Refuse},
        {"file:///forms/gone.html", NavigationType::LinkActivated, true, "GET", false, D::Refuse},
        {"https://ops.example.org/form", NavigationType::FormSubmitted, true, "POST", true, D::Load},
        {"http://ops.example.org/", NavigationType::Other, false, "GET", true, D::Load},
        {"about:blank", NavigationType::Other, false, "GET", true, D::Load},
        {"javascript:alert(1)", NavigationType::LinkActivated, true, "GET", true, D::Refuse},
        {"no scheme at all", NavigationType::LinkActivated, true, "GET", true, D::Refuse},
        {"otherapp://open", NavigationType::LinkActivated, true, "GET", true, D::AskBeforeOpening},
        {"otherapp://open", NavigationType::Other, false, "GET", true, D::Refuse},
    };
    for (const auto& row : rows) {
        web::NavigationAction action;
        action.url = row.url;
        action.navigationType = row.type;
        action.isMainFrame = row.mainFrame;
        action.httpMethod = row.method;
        auto decided = decideNavigation(navigationFacts(action, row.fileReadable), "corvane", systemSchemes);
        // EXPECT does not stop the loop, so the URL, method and frame are streamed to tell which
        // row failed.
        EXPECT_STREQ(name(decided), name(row.expected)) << row.url << " " << row.method << " main " << row.mainFrame;
    }
}

TEST(WebNavigationPolicy, HostsAndLoopback) {
    for (auto [url, host] : std::vector<std::pair<std::string, std::string>>{
             {"https://User:pw@Ops.Example.org:8443/a?b#c", "ops.example.org"},
             {"http://[::1]:8080/", "::1"},
             {"http://127.0.0.1", "127.0.0.1"},
             {"file:///etc/passwd", ""},
             {"mailto:a@b", ""},
             {"", ""}})
        EXPECT_EQ(hostOfURL(url), host) << url;
    // An empty result means there is no usable local path. Query and fragment are dropped and
    // escapes decoded, so "a%20b" becomes "a b", while a stray "%" at the end stays as it is. A
    // file URL may name no host or localhost, an encoded NUL voids the path, and a bare path must
    // be absolute.
    for (auto [url, path] : std::vector<std::pair<std::string, std::string>>{
             {"file:///forms/a%20b/index.html?x=1#top", "/forms/a b/index.html"},
             {"file://localhost/forms/a.html", "/forms/a.html"},
             {"/forms/a.html", "/forms/a.html"},
             {"file://evil.example.org/forms/a.html", ""},
             {"file:///forms/%00.html", ""},
             {"file:///forms/100%", "/forms/100%"},
             {"https://example.org/a", ""},
             {"forms/a.html", ""}})
        EXPECT_EQ(filePathOfURL(url), path) << url;
    for (auto [host, loopback] : std::vector<std::pair<std::string, bool>>{{"localhost", true},
                                                                           {"view7.localhost", true},
                                                                           {"127.0.0.1", true},
                                                                           {"127.255.3.4", true},
                                                                           {"::1", true},
                                                                           {"[::1]", true},
                                                                           {"127.0.0.1.example.org", false},
                                                                           {"127.0.0.256", false},
                                                                           {"localhost.example.org", false},
                                                                           {"10.0.0.1", false},
                                                                           {"", false}})
        EXPECT_EQ(isLoopbackHost(host), loopback) << host;
}

TEST(WebChallengePolicy, EveryPageAsksOnlyForLogins) {
    using M = web::AuthenticationMethod;
    struct Row {
        M method;
        // Tells apart the two rows with method Other: without it the challenge is rejected, with
        // it the platform's default handling applies.
        bool serverTrust;
        A expected;
    };
    for (auto row : {Row{M::HTTPBasic, false, A::AskUser}, Row{M::HTTPDigest, false, A::AskUser},
                     Row{M::NTLM, false, A::AskUser}, Row{M::Negotiate, false, A::Reject},
                     Row{M::Other, false, A::Reject}, Row{M::Other, true, A::DefaultHandling}}) {
        CRChallengeFacts facts;
        facts.method = row.method;
        facts.isServerTrust = row.serverTrust;
        facts.protocol = "https";
        facts.host = "ops.example.org";
        EXPECT_STREQ(name(decideHostChallenge(facts)), name(row.expected)) << int(row.method);
    }
}

// The first row is the accepted baseline, and each rejected row changes exactly one field of it,
// so a failure points at one condition. Plain http is accepted only for the loopback rows.
TEST(WebChallengePolicy, PassportAnswersOnlyItsOwnHostOnceOverTLS) {
    using M = web::AuthenticationMethod;
    struct Row {
        const char* what;
        M method;
        bool serverTrust;
        const char* protocol;
        const char* host;
        bool proxy;
        int failures;
        // Passed beside the challenge rather than in it, since the challenge's own failure count
        // can be 0 again in a new load. The row with 0 failures and this flag set must still be
        // rejected.
        bool alreadyFailed;
        // Compared without regard to case or IPv6 brackets: "SSO.example.org" matches
        // "sso.example.org" and "[::1]" matches "::1". An empty value matches no host.
        const char* linkHost;
        A expected;
    };
    const Row rows[] = {
        {"basic, own host, TLS", M::HTTPBasic, false, "https", "sso.example.org", false, 0, false, "sso.example.org",
         A::UseServiceCredential},
        {"digest", M::HTTPDigest, false, "https", "sso.example.org", false, 0, false, "SSO.example.org",
         A::UseServiceCredential},
        {"ntlm", M::NTLM, false, "https", "sso.example.org", false, 0, false, "sso.example.org",
         A::UseServiceCredential},
        {"plain http to loopback", M::HTTPBasic, false, "http", "127.0.0.1", false, 0, false, "127.0.0.1",
         A::UseServiceCredential},
        {"plain http to ipv6 loopback", M::HTTPBasic, false, "http", "::1", false, 0, false, "[::1]",
         A::UseServiceCredential},
        {"plain http elsewhere", M::HTTPBasic, false, "http", "sso.example.org", false, 0, false, "sso.example.org",
         A::Reject},
        {"another host", M::HTTPBasic, false, "https", "evil.example.org", false, 0, false, "sso.example.org",
         A::Reject},
        {"a sub-domain is another host", M::HTTPBasic, false, "https", "a.sso.example.org", false, 0, false,
         "sso.example.org", A::Reject},
        {"a proxy", M::HTTPBasic, false, "https", "sso.example.org", true, 0, false, "sso.example.org", A::Reject},
        {"after one refusal", M::HTTPBasic, false, "https", "sso.example.org", false, 1, false, "sso.example.org",
         A::Reject},
        {"after a refusal in an earlier load", M::HTTPBasic, false, "https", "sso.example.org", false, 0, true,
         "sso.example.org", A::Reject},
        {"negotiate", M::Negotiate, false, "https", "sso.example.org", false, 0, false, "sso.example.org", A::Reject},
        {"client certificate and the like", M::Other, false, "https", "sso.example.org", false, 0, false,
         "sso.example.org", A::Reject},
        {"server trust", M::Other, true, "https", "sso.example.org", false, 0, false, "sso.example.org",
         A::DefaultHandling},
        {"no link host", M::HTTPBasic, false, "https", "sso.example.org", false, 0, false, "", A::Reject},
    };
    for (const auto& row : rows) {
        web::AuthenticationChallenge challenge;
        challenge.protectionSpace.authenticationMethod = row.method;
        challenge.protectionSpace.protocol = row.protocol;
        challenge.protectionSpace.host = row.host;
        challenge.protectionSpace.isProxy = row.proxy;
        challenge.previousFailureCount = row.failures;
        auto facts = challengeFacts(challenge);
        // Must follow challengeFacts, whose result would otherwise replace it; the table sets this
        // flag directly instead of deriving it from the challenge.
        facts.isServerTrust = row.serverTrust;
        EXPECT_STREQ(name(decidePassportChallenge(facts, row.linkHost, row.alreadyFailed)), name(row.expected))
            << row.what;
    }
}

// Search text reaches the page through the one script-call builder: hostile
// text arrives as the same text and leaves the page's script intact.
TEST(WebScriptCalls, SearchTextArrivesUnchanged) {
    auto js = web::JavaScriptContext::make();
    ASSERT_TRUE(js);
    // The stub records its argument in "seen", and "ran" turns true only if some input escapes its
    // string literal and executes. Both are globals of one context used for all inputs, so once
    // "ran" is set, the later inputs fail too.
    ASSERT_TRUE(
        js->evaluate("var seen = null, ran = false; function CRJS_HighlightAllOccurencesOfString(s) { seen = s; }")
            .ok());
    // Each text targets a different way out of a literal: quotes, a final backslash that would
    // escape the closing quote, a closing script tag, the separators U+2028 and U+2029 in UTF-8,
    // code that ends the call early, and control characters.
    for (std::string text :
         {std::string("it's \"quoted\""), std::string("back\\slash\\"),
          std::string("</script><script>ran = true</script>"), std::string("line\xE2\x80\xA8sep"),
          std::string("para\xE2\x80\xA9sep"), std::string("'); ran = true; ('"), std::string("\n\t\r\x01")}) {
        auto call = web::ScriptCall::make("CRJS_HighlightAllOccurencesOfString", {base::Value(text)});
        ASSERT_TRUE(call.ok());
        // An HTML parser ends a script element at a closing tag even inside a string literal, so
        // the sequence must not appear in the generated call, although the function still has to
        // receive it.
        EXPECT_EQ(call->find("</"), std::string::npos) << *call;
        // Before ES2019 a raw U+2028 counted as a line end and broke a string literal, so it has
        // to be escaped.
        EXPECT_EQ(call->find("\xE2\x80\xA8"), std::string::npos);
        ASSERT_TRUE(js->evaluate(*call).ok()) << *call;
        auto seen = js->globalValue("seen");
        ASSERT_TRUE(seen.ok());
        // The fallback matches none of the inputs, so a "seen" that holds no string shows up as a
        // mismatch.
        EXPECT_EQ(seen->stringValue().value_or("<none>"), text);
        EXPECT_FALSE(js->globalValue("ran")->boolValue());
    }
}

// User and password fall back separately, and an empty stored value counts as unset. With
// "crew-svc" and "" stored, the result is the stored user with the default password "Default12".
TEST(PassportCredential, StoredValuesWinOnlyWhereTheyAreSet) {
    struct Row {
        std::optional<std::string> user, password;
        const char* expectedUser;
        const char* expectedPassword;
    };
    for (const auto& row : std::vector<Row>{{std::nullopt, std::nullopt, "DOMAIN\\svc", "Default12"},
                                            {"crew-svc", "s3cret", "crew-svc", "s3cret"},
                                            {"crew-svc", "", "crew-svc", "Default12"},
                                            {"", "s3cret", "DOMAIN\\svc", "s3cret"}}) {
        auto credential =
            CRPassportWebFormViewController::serviceCredential(row.user, row.password, "DOMAIN\\svc", "Default12");
        EXPECT_EQ(credential.user, row.expectedUser);
        EXPECT_EQ(credential.password, row.expectedPassword);
    }
}
