/*
 * Exercises the sign-in code with no network and no browser: form encoding of token requests,
 * parsing of token replies and discovery documents, the authorization URL, and the sessions that
 * wait for a redirect. The session tests follow one path: a request is presented through a
 * RecordingAgent, which keeps the URL instead of opening it, then a redirect or a cancel is fed to
 * the session and the callback's result is read from an Outcome. None of them runs an event loop,
 * so they hold only while errors and logout results reach the callback before the call under test
 * returns.
 */
#include <gtest/gtest.h>

#include <set>

#include "base/URLComponents.h"
#include "oidc/AuthorizationService.h"
#include "oidc/OIDCErrors.h"

namespace {

using namespace oidc;

// The hosts lie under .test, a top-level name reserved for testing, so no real server is ever
// named. Each call builds a new value, which leaves a test free to change its copy.
ServiceConfiguration configuration() {
    ServiceConfiguration c;
    c.authorizationEndpoint = "https://idp.test/realms/crew/protocol/openid-connect/auth";
    c.tokenEndpoint = "https://idp.test/realms/crew/protocol/openid-connect/token";
    c.endSessionEndpoint = "https://idp.test/realms/crew/protocol/openid-connect/logout";
    return c;
}

// Splits a URL's query into decoded names and values. The URL has to be one that URLComponents can
// parse. A name without a value is stored as an empty string, and of two items with the same name
// the later one wins.
std::map<std::string, std::string> queryOf(const std::string& url) {
    std::map<std::string, std::string> q;
    auto c = base::URLComponents::fromString(url);
    for (const auto& item : c->queryItems().value_or(std::vector<base::URLQueryItem>{})) q[item.name] = item.value.value_or("");
    return q;
}

// Records what would be shown in the browser.
class RecordingAgent : public ExternalUserAgent {
public:
    base::Result<void> presentURL(const std::string& url) override {
        // Recorded before the failure is looked at, so a URL the agent refuses to open still
        // counts as presented.
        presented.push_back(url);
        if (failToOpen) return generalError(GeneralErrorCode::kBrowserOpenError, "no browser");
        return {};
    }
    void dismiss() override { ++dismissed; }
    std::vector<std::string> presented;
    // A count rather than a flag, so that a second dismissal of the same flow would show.
    int dismissed = 0;
    // May be set between two presentations; it affects those that come after.
    bool failToOpen = false;
};

TEST(TokenRequestTest, FormEncodingKeepsEveryValueIntactAfterDecoding) {
    struct Case {
        std::string value;
        std::string encoded;
    };
    // Letters, digits and -._~ pass unchanged, and everything else is escaped byte by byte: Ü is
    // the two UTF-8 bytes C3 9C and so becomes %C3%9C. A space becomes %20 and a real plus %2B,
    // because a form decoder reads a bare + as a space.
    const Case cases[] = {
        {"plain-._~Az09", "plain-._~Az09"},
        {"a b", "a%20b"},
        {"p&ss=w+rd%", "p%26ss%3Dw%2Brd%25"},
        {"Ümlaut", "%C3%9Cmlaut"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(TokenRequest::formURLEncode(c.value), c.encoded) << c.value;

    // The password holds the characters that carry meaning in a form body. Left raw, its & would
    // end the value at "p" and start another pair named "ss".
    auto grant = TokenRequest::passwordGrant(configuration(), "crew-app", "first.officer", "p&ss=w+rd% x");
    auto request = grant.urlRequest();
    EXPECT_EQ(request.url(), configuration().tokenEndpoint);
    EXPECT_EQ(request.httpMethod(), "POST");
    EXPECT_EQ(request.valueForHTTPHeaderField("content-type"), std::optional<std::string>("application/x-www-form-urlencoded"));
    std::string body = base::stringFromData(*request.httpBody());
    // Decoded the way a server does, every pair is back as it was.
    auto decoded = queryOf("x://h/?" + body);
    EXPECT_EQ(decoded["grant_type"], "password");
    EXPECT_EQ(decoded["client_id"], "crew-app");
    EXPECT_EQ(decoded["username"], "first.officer");
    EXPECT_EQ(decoded["password"], "p&ss=w+rd% x");
    // Exactly grant_type, client_id, username and password: a value that had leaked out of its
    // pair would add a fifth name.
    EXPECT_EQ(decoded.size(), 4u);

    auto refresh = TokenRequest::refreshGrant(configuration(), "crew-app", "r1");
    auto pairs = refresh.bodyParameters();
    // Collected in a set, so the order of the pairs is left open while a missing or additional
    // name fails.
    std::set<std::string> keys;
    for (const auto& [k, v] : pairs) keys.insert(k);
    EXPECT_EQ(keys, (std::set<std::string>{"grant_type", "client_id", "refresh_token"}));
}

TEST(TokenResponseTest, ReadsTokensAndOAuthErrors) {
    auto ok = TokenResponse::fromJSON(R"({"access_token":"a","refresh_token":"r","id_token":"i","expires_in":300,"token_type":"Bearer"})");
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(ok->accessToken, std::optional<std::string>("a"));
    EXPECT_EQ(ok->refreshToken, std::optional<std::string>("r"));
    EXPECT_EQ(ok->idToken, std::optional<std::string>("i"));
    EXPECT_EQ(ok->expiresIn, std::optional<double>(300));

    // A refresh token of the wrong JSON type counts as absent and does not spoil the rest of the
    // reply. The ID token, which is missing altogether, reads the same way.
    auto partial = TokenResponse::fromJSON(R"({"access_token":"a","refresh_token":17})");
    ASSERT_TRUE(partial.ok());
    EXPECT_FALSE(partial->refreshToken.has_value());
    EXPECT_FALSE(partial->idToken.has_value());

    struct ErrorCase {
        const char* json;
        const char* domain;
        long code;
    };
    // Nested far past any reply's shape: refused rather than built.
    const std::string deep = R"({"access_token":"a","x":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
    // A reply with an "error" member lands in the OAuth token domain, and a code the parser does
    // not know becomes kOther instead of a parse failure. Text that is not a JSON object lands in
    // the general domain, and that includes "[1,2]", which is valid JSON but an array. One entry
    // points into deep, so that string has to outlive this table.
    const ErrorCase errors[] = {
        {R"({"error":"invalid_grant","error_description":"Token is not active"})", kOAuthTokenErrorDomain, OAuthErrorCode::kInvalidGrant},
        {R"({"error":"invalid_client"})", kOAuthTokenErrorDomain, OAuthErrorCode::kInvalidClient},
        {R"({"error":"something_new"})", kOAuthTokenErrorDomain, OAuthErrorCode::kOther},
        {"not json", kGeneralErrorDomain, GeneralErrorCode::kJSONDeserializationError},
        {"[1,2]", kGeneralErrorDomain, GeneralErrorCode::kJSONDeserializationError},
        {deep.c_str(), kGeneralErrorDomain, GeneralErrorCode::kJSONDeserializationError},
    };
    for (const auto& e : errors) {
        auto r = TokenResponse::fromJSON(e.json);
        ASSERT_FALSE(r.ok()) << e.json;
        EXPECT_EQ(r.error().domain(), e.domain) << e.json;
        EXPECT_EQ(r.error().code(), e.code) << e.json;
    }
}

TEST(ServiceConfigurationTest, DiscoveryDocumentNeedsAbsoluteEndpoints) {
    // The issuer ends in a slash here, and the result must not contain a double one before
    // .well-known.
    EXPECT_EQ(ServiceConfiguration::discoveryURLForIssuer("https://idp.test/realms/crew/"),
              "https://idp.test/realms/crew/.well-known/openid-configuration");
    auto c = ServiceConfiguration::fromDiscoveryDocument(
        R"({"issuer":"https://idp.test","authorization_endpoint":"https://idp.test/auth","token_endpoint":"https://idp.test/token","end_session_endpoint":"https://idp.test/logout"})");
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(c->endSessionEndpoint, std::optional<std::string>("https://idp.test/logout"));
    // In turn: no token endpoint at all, an endpoint that is only a path, one whose scheme is not
    // that of a web address, and JSON that ends after its first brace.
    for (const char* bad : {R"({"authorization_endpoint":"https://idp.test/auth"})",
                            R"({"authorization_endpoint":"/auth","token_endpoint":"https://idp.test/token"})",
                            R"({"authorization_endpoint":"javascript:x","token_endpoint":"https://idp.test/token"})", "{"}) {
        EXPECT_FALSE(ServiceConfiguration::fromDiscoveryDocument(bad).ok()) << bad;
    }
    // Both endpoints are in order here, so the nesting alone can be the reason for the refusal.
    const std::string deep = R"({"authorization_endpoint":"https://idp.test/auth","token_endpoint":"https://idp.test/token","x":)" +
                             std::string(100000, '[') + std::string(100000, ']') + "}";
    EXPECT_FALSE(ServiceConfiguration::fromDiscoveryDocument(deep).ok());
}

TEST(AuthorizationRequestTest, CarriesPKCEStateAndTheGivenParameters) {
    // Pins the S256 transform to a fixed pair: the challenge is the SHA-256 of the verifier's text
    // in base64url without padding, so 32 bytes come out as 43 characters.
    EXPECT_EQ(AuthorizationRequest::codeChallengeS256("dBjftJeZ4CVP-mJ0kcrdpe6cJx8qkzN5jqyOvXCDv7A"),
              "cefR-steImwXJIaUFEbcF7HDaJwvzYSlRZzB7APVtNg");
    auto a = AuthorizationRequest::make(configuration(), "crew-app", {"openid", "profile", "email"}, "corvane://keycloak",
                                        {{"prompt", "login"}});
    auto b = AuthorizationRequest::make(configuration(), "crew-app", {"openid"}, "corvane://keycloak");
    ASSERT_TRUE(a.ok() && b.ok());
    // PKCE allows verifiers of 43 to 128 characters, so one character less would be out of range.
    EXPECT_EQ(a->codeVerifier.size(), 43u);
    // State and verifier must be fresh for each request. If they repeated, a redirect meant for
    // one sign-in would fit another.
    EXPECT_NE(a->state, b->state);
    EXPECT_NE(a->codeVerifier, b->codeVerifier);

    auto q = queryOf(a->authorizationRequestURL());
    EXPECT_EQ(q["response_type"], "code");
    EXPECT_EQ(q["client_id"], "crew-app");
    EXPECT_EQ(q["redirect_uri"], "corvane://keycloak");
    // The scopes are joined by single spaces in the order they were given.
    EXPECT_EQ(q["scope"], "openid profile email");
    EXPECT_EQ(q["state"], a->state);
    // Computed again from the verifier kept in the request, because the token endpoint makes the
    // same comparison when the code is redeemed.
    EXPECT_EQ(q["code_challenge"], AuthorizationRequest::codeChallengeS256(a->codeVerifier));
    EXPECT_EQ(q["code_challenge_method"], "S256");
    EXPECT_EQ(q["prompt"], "login");
    EXPECT_EQ(q.count("code_verifier"), 0u);  // the verifier never goes to the browser
}

// What a session's callback reported. The calls are counted because several events can try to end
// a flow, and the callback may run for the first of them only.
struct Outcome {
    int calls = 0;
    std::optional<base::Error> error;
};

TEST(AuthorizationSessionTest, RedirectsThatDoNotFitEndTheFlowWithAnErrorOnce) {
    auto request = AuthorizationRequest::make(configuration(), "crew-app", {"openid"}, "corvane://keycloak");
    ASSERT_TRUE(request.ok());
    struct Case {
        std::string redirect;
        const char* domain;
        long code;
    };
    // The first two carry a code, yet a wrong or absent state is reported before the code is used.
    // The third shows that case and a trailing slash do not matter when the address is matched.
    // The fourth has the right state but neither a code nor an error.
    const Case cases[] = {
        {"corvane://keycloak?code=abc&state=forged", kGeneralErrorDomain, GeneralErrorCode::kStateMismatch},
        {"corvane://keycloak?code=abc", kGeneralErrorDomain, GeneralErrorCode::kStateMismatch},
        {"CORVANE://Keycloak/?error=access_denied&state=" + request->state, kOAuthAuthorizationErrorDomain,
         OAuthErrorCode::kAccessDenied},
        {"corvane://keycloak?state=" + request->state, kGeneralErrorDomain, GeneralErrorCode::kTokenResponseConstructionError},
    };
    for (const auto& c : cases) {
        // A new agent and Outcome for each case let the counts start at zero. The request is
        // shared, since the redirects above were built with its state.
        auto agent = std::make_shared<RecordingAgent>();
        Outcome outcome;
        auto session = AuthorizationService::presentAuthorizationRequest(
            *request, agent, [&](std::optional<AuthState> state, std::optional<base::Error> error) {
                ++outcome.calls;
                EXPECT_FALSE(state.has_value());
                outcome.error = error;
            });
        ASSERT_EQ(agent->presented.size(), 1u);
        EXPECT_EQ(agent->presented[0], request->authorizationRequestURL());
        // Other app links are not this flow's.
        EXPECT_FALSE(session->resumeExternalUserAgentFlowWithURL("corvane://favorites/?crUUID=1"));
        // This host begins with the expected one, so comparing only the start of the address would
        // wrongly take it.
        EXPECT_FALSE(session->resumeExternalUserAgentFlowWithURL("corvane://keycloak2?code=x"));
        // An address that is not the flow's must leave it waiting, not end it with an error.
        EXPECT_EQ(outcome.calls, 0);
        EXPECT_TRUE(session->resumeExternalUserAgentFlowWithURL(c.redirect)) << c.redirect;
        // The redirect has already ended the flow. Neither this cancel nor the repeated redirect
        // may reach the callback or dismiss the browser again, which is why both counts stay at 1.
        session->cancel();
        EXPECT_FALSE(session->resumeExternalUserAgentFlowWithURL(c.redirect));
        EXPECT_EQ(outcome.calls, 1) << c.redirect;
        ASSERT_TRUE(outcome.error.has_value());
        EXPECT_EQ(outcome.error->domain(), c.domain) << c.redirect;
        EXPECT_EQ(outcome.error->code(), c.code) << c.redirect;
        EXPECT_EQ(agent->dismissed, 1);
    }
}

TEST(AuthorizationSessionTest, CancelAndUnopenableBrowserAreReported) {
    auto request = AuthorizationRequest::make(configuration(), "crew-app", {"openid"}, "corvane://keycloak");
    ASSERT_TRUE(request.ok());
    auto agent = std::make_shared<RecordingAgent>();
    Outcome cancelled;
    auto session = AuthorizationService::presentAuthorizationRequest(*request, agent, [&](auto, std::optional<base::Error> e) {
        ++cancelled.calls;
        cancelled.error = e;
    });
    session->cancel();
    // The second cancel finds the flow finished and must change nothing.
    session->cancel();
    EXPECT_EQ(cancelled.calls, 1);
    ASSERT_TRUE(cancelled.error);
    EXPECT_TRUE(cancelled.error->is(kGeneralErrorDomain, GeneralErrorCode::kUserCanceledAuthorizationFlow));

    agent->failToOpen = true;
    Outcome failed;
    // The returned session is not kept, and the result is checked at once: a browser that does not
    // open has to be reported during this call.
    AuthorizationService::presentAuthorizationRequest(*request, agent, [&](auto, std::optional<base::Error> e) {
        ++failed.calls;
        failed.error = e;
    });
    EXPECT_EQ(failed.calls, 1);
    ASSERT_TRUE(failed.error);
    EXPECT_EQ(failed.error->code(), GeneralErrorCode::kBrowserOpenError);
}

TEST(EndSessionTest, SendsTheIdTokenHintAndEndsOnTheRedirect) {
    // Filled by position: the configuration, the ID token, the address to return to and the state,
    // as the query below shows.
    EndSessionRequest request{configuration(), "id.token.value", "corvane://keycloak", "st4te", {}};
    auto q = queryOf(*request.endSessionRequestURL());
    EXPECT_EQ(q["id_token_hint"], "id.token.value");
    EXPECT_EQ(q["post_logout_redirect_uri"], "corvane://keycloak");
    EXPECT_EQ(q["state"], "st4te");

    auto agent = std::make_shared<RecordingAgent>();
    Outcome outcome;
    auto session = AuthorizationService::presentEndSessionRequest(request, agent, [&](std::optional<base::Error> e) {
        ++outcome.calls;
        outcome.error = e;
    });
    EXPECT_EQ(agent->presented.size(), 1u);
    // A logout redirect brings no code, so the matching state is enough to end the flow without an
    // error.
    EXPECT_TRUE(session->resumeExternalUserAgentFlowWithURL("corvane://keycloak?state=st4te"));
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_FALSE(outcome.error.has_value());

    // Works on a copy with the logout endpoint taken out. The problem must arrive through the
    // callback like other errors, during the call itself.
    auto noEndpoint = request;
    noEndpoint.configuration.endSessionEndpoint.reset();
    Outcome missing;
    AuthorizationService::presentEndSessionRequest(noEndpoint, agent, [&](std::optional<base::Error> e) {
        ++missing.calls;
        missing.error = e;
    });
    EXPECT_EQ(missing.calls, 1);
    ASSERT_TRUE(missing.error);
    EXPECT_EQ(missing.error->code(), GeneralErrorCode::kInvalidConfiguration);
}

} // namespace
