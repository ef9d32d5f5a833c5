/*
 * Drives CRAuthenticationController through password and browser sign-in, token renewal and logout
 * against a fake back end and identity provider. FakeServer fills in the controller's service
 * callbacks: it answers requests at once from a queue and can hold the provider probe until a test
 * releases it. The base fixture joins the controller to its own preferences, keychain, clock and
 * current server, and BrowserSignInTest adds a browser that stays silent. A test sets preferences
 * and queues replies, calls the controller, then checks the completion, the recorded requests and
 * the stored values.
 */
#include <gtest/gtest.h>

#include <any>

#include "base/Clock.h"
#include "base/NotificationCenter.h"
#include "base/RunLoop.h"
#include "base/URLComponents.h"
#include "oidc/AuthorizationSession.h"
#include "oidc/ExternalUserAgent.h"
#include "oidc/OIDCErrors.h"
#include "net/HTTPURLResponse.h"
#include "server/CRCurrentServer.h"
#include "server/CRRequestBuilder.h"
#include "server/CRResponse.h"
#include "server/CRSessionNotifications.h"
#include "signin/services/CRAuthenticationController.h"
#include "signin/services/CRFirstGenAuthentication.h"
#include "src/signin/services/SigninTestSupport.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

// Answers requests with fixed replies and records them.
struct FakeServer {
    struct Reply {
        int status = 200;
        std::string body;
    };
    // Every request in the order sent. Nothing clears the list between steps, so a test that
    // counts has to clear it or allow for the earlier ones.
    std::vector<net::URLRequest> requests;
    // Used from the front, one for each request.
    std::vector<Reply> replies;
    int probes = 0;
    // Probe callbacks kept while holdProbes is set; calling one with true or false plays the
    // provider's answer.
    std::vector<std::function<void(bool)>> pendingProbes;
    bool holdProbes = false;

    // The callbacks refer to this object, so it must outlive every controller that uses them. The
    // current server, the keychain and the clock are left for the caller to add.
    CRAuthenticationController::Services services() {
        CRAuthenticationController::Services s;
        s.isNetworkAvailable = [] { return true; };
        // No error means that the back-end check passed; it leaves the current server as it is.
        s.configureBackend = [](auto completion) { completion(std::nullopt); };
        // Unless probes are held, the provider is reported as unavailable at once.
        s.probeOpenIDConfiguration = [this](const std::string&, std::function<void(bool)> done) {
            ++probes;
            if (holdProbes)
                pendingProbes.push_back(done);
            else
                done(false);
        };
        // The completion runs inside the call, which is why many tests read a result straight
        // after calling the controller.
        s.sendRequest = [this](const net::URLRequest& request,
                               CRAuthenticationController::ResponseCompletion completion) {
            requests.push_back(request);
            // A request nobody queued a reply for gets a 500 without a body, so an unexpected
            // request shows up as a failure.
            Reply r = replies.empty() ? Reply{500, ""} : replies.front();
            // The reply is taken off before the completion runs, because the completion may send
            // the next request from inside it and must then get the following reply.
            if (!replies.empty()) replies.erase(replies.begin());
            auto head =
                std::make_shared<net::HTTPURLResponse>(request.url(), r.status, std::map<std::string, std::string>{},
                                                       static_cast<std::int64_t>(r.body.size()));
            completion(std::make_shared<CRResponse>(request, head, base::dataFromString(r.body), std::nullopt));
        };
        return s;
    }
};

class CRAuthenticationControllerTest : public ::testing::Test {
protected:
    // Some tests call this again to get a fresh controller halfway through. It resets only what it
    // sets here: the other preferences and the fake server's records and queue carry over.
    void SetUp() override {
        prefs().setDefaultServerUrl(std::string("https://crew.example.test"));
        prefs().setKeycloakBaseURL(std::string("https://idp.example.test/realms/crew/protocol/openid-connect"));
        prefs().setOAuthClientID(std::string("crew-app"));
        currentServer = std::make_shared<CRCurrentServer>(prefs());
        // Puts a current server in place directly, so tests need no back-end check before their
        // first request.
        currentServer->setEndpoint(CRServerEndpoint{"https://crew.example.test"});
        auto services = server.services();
        services.currentServer = currentServer;
        services.clock = clock;
        services.keychain = env.keychain();
        controller = CRAuthenticationController::create(prefs(), services);
    }
    CRPreferences& prefs() { return *env.prefs; }
    // Gives up after five seconds, so callers check the awaited result again afterwards.
    void runMainUntil(const std::function<bool()>& done) { base::RunLoop::main().runUntil(done, 5s); }

    // Members are destroyed in reverse order: the controller goes first, then the clock, the
    // current server, the fake server and the preferences it was given.
    testing::SigninEnvironment env;
    FakeServer server;
    std::shared_ptr<CRCurrentServer> currentServer;
    // The controller's time: now, until a test moves it.
    std::shared_ptr<base::ManualClock> clock = std::make_shared<base::ManualClock>(base::Date::now());
    std::shared_ptr<CRAuthenticationController> controller;
};

TEST_F(CRAuthenticationControllerTest, JWTPayloadDecoding) {
    using testing::jwtWithPayload;
    // The error code is compared only where `ok` is false.
    struct Case {
        std::string token;
        bool ok;
        long code; // when not ok
    };
    // "?>?" encodes to "Pz4_" in Base64URL: "_" and "-" must be mapped back.
    const Case cases[] = {
        {jwtWithPayload(R"({"exp":1700000000,"n":"?>?"})"), true, 0},
        {jwtWithPayload(R"({"a":1})"), true, 0},  // 4n+3 characters: one "=" added
        {jwtWithPayload(R"({"ab":1})"), true, 0}, // 4n+2 characters: "==" added
        {"no-dots-at-all", false, CRAuthenticationController::kBadToken},
        {"a.!!!!.c", false, CRAuthenticationController::kBadToken},
        {jwtWithPayload("[1,2]"), false, CRAuthenticationController::kOther},
    };
    for (const auto& c : cases) {
        auto r = CRAuthenticationController::decodeWithJwtToken(c.token);
        EXPECT_EQ(r.ok(), c.ok) << c.token;
        // The second condition keeps the test from reading an error off a result that succeeded;
        // the line above has reported that mismatch already.
        if (!c.ok && !r.ok()) {
            EXPECT_EQ(r.error().code(), c.code) << c.token;
        }
    }
    // The convenience form gives the values or nothing, without the reason.
    auto values = CRAuthenticationController::readValuesWithToken(jwtWithPayload(R"({"exp":5,"n":"?>?"})"));
    ASSERT_TRUE(values);
    // The characters must survive the Base64URL alphabet unchanged.
    EXPECT_EQ(*values->at("n").asString(), "?>?");
    EXPECT_FALSE(CRAuthenticationController::readValuesWithToken(jwtWithPayload("not json")).has_value());
}

TEST_F(CRAuthenticationControllerTest, ExpiryCountsFromAnHourBeforeExp) {
    // The controller reads this same clock, which stands still, so the limit can be tested to the
    // second.
    const double now = clock->now().timeIntervalSince1970();
    struct Case {
        std::string payload;
        bool expired;
    };
    // The limit is exp minus 3600 seconds. An exp of now + 3601 leaves one second and is valid,
    // while now + 3599 passed the limit a second ago. Rounding to whole seconds shifts exp by at
    // most half a second, too little to turn either row. A missing exp or one given as a string
    // counts as expired.
    const Case cases[] = {
        {base::format("{\"exp\":%.0f}", now + 3601), false},
        {base::format("{\"exp\":%.0f}", now + 3599), true},
        {"{}", true},
        {"{\"exp\":\"9999999999\"}", true},
    };
    for (const auto& c : cases) {
        controller->setToken(testing::jwtWithPayload(c.payload));
        EXPECT_EQ(controller->isAccessTokenExpired(), c.expired) << c.payload;
    }
    // A token that cannot be decoded has no readable expiry and counts as expired, so it would be
    // renewed rather than sent.
    controller->setToken(std::string("opaque"));
    EXPECT_TRUE(controller->isAccessTokenExpired());
}

TEST_F(CRAuthenticationControllerTest, HasCredentialsFollowsTheMode) {
    struct Case {
        bool oauth, keycloak;
        const char* user;
        const char* signedIn;
        bool expected;
    };
    // With both flags off, the stored user and password decide. With OAuth alone, the signed-in
    // user decides. With both flags on, the user and password decide again, so "Pilot" being
    // signed in is not enough there.
    const Case cases[] = {
        {false, false, "fo", nullptr, true}, {false, false, "", nullptr, false}, {true, false, "", "Pilot", true},
        {true, false, "", nullptr, false},   {true, true, "", "Pilot", false},   {true, true, "fo", "Pilot", true},
    };
    for (const auto& c : cases) {
        prefs().setIsOAuthEnabled(c.oauth);
        prefs().setIsKeycloakAuthEnabled(c.keycloak);
        controller->setUser(std::string(c.user));
        // The password is present exactly when the user is, so each row has either a full pair or
        // none.
        controller->setPassword(std::string(*c.user ? "pw" : ""));
        prefs().setSignedInUser(c.signedIn ? std::optional<std::string>(c.signedIn) : std::nullopt);
        EXPECT_EQ(controller->hasCredentials(), c.expected) << c.oauth << c.keycloak << c.user;
    }
}

TEST_F(CRAuthenticationControllerTest, ClassicCheckStoresTheUserOnlyAfterSuccess) {
    prefs().setIsOAuthEnabled(false);
    controller->setUser(std::string("fo"));
    controller->setPassword(std::string("pw"));
    int logins = 0;
    // The returned token keeps the observer registered, so it has to live until the end of the
    // test.
    auto token = base::NotificationCenter::defaultCenter().addObserver(kUserDidLoginNotification, nullptr, nullptr,
                                                                       [&](const auto&) { ++logins; });

    // A 200 alone is no success: without a body the check fails and no user is stored.
    server.replies = {{200, ""}}; // no body
    std::optional<std::pair<bool, std::optional<base::Error>>> result;
    controller->authenticateWithUserPasswordTenantCompletionHandler("fo", "other", "t", [&](bool ok, auto e) {
        result = {ok, e};
    });
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->first);
    EXPECT_FALSE(prefs().signedInUser().has_value());
    ASSERT_EQ(server.requests.size(), 1u);
    // The request goes to the current server's address followed by the service path.
    EXPECT_EQ(server.requests[0].url(), "https://crew.example.test" + CRPreferences::iPadManagementServicePathNew());

    server.replies = {{200, "<ok/>"}};
    // Reset so that the assertion below proves the second call answered, not the first.
    result.reset();
    controller->authenticateWithUserPasswordTenantCompletionHandler("fo", "other", "t", [&](bool ok, auto e) {
        result = {ok, e};
    });
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->first);
    EXPECT_EQ(prefs().signedInUser(), std::optional<std::string>("fo"));
    // The login notification may come later than the completion, so the loop runs until it has
    // been counted.
    runMainUntil([&] { return logins == 1; });
    EXPECT_EQ(logins, 1);
}

// A sign-in at a server the back-end check accepted asks that server, and it
// becomes the current one only when the sign-in succeeds.
TEST_F(CRAuthenticationControllerTest, ASignInAtACheckedServerMakesItCurrentOnlyOnSuccess) {
    prefs().setIsOAuthEnabled(false);
    controller->setUser(std::string("fo"));
    controller->setPassword(std::string("pw"));
    // Its version differs from the current server's, which carries none. The header check below
    // depends on that.
    CRServerEndpoint checked{"https://other.example.test", "default", std::string("5.0")};
    struct Row {
        const char* name;
        FakeServer::Reply reply;
        bool success;
        std::string current;
    };
    // The order matters: both failures come first and must leave the old server current, and only
    // the last row moves it.
    const Row rows[] = {
        {"refused", {401, ""}, false, "https://crew.example.test"},
        {"no answer body", {200, ""}, false, "https://crew.example.test"},
        {"accepted", {200, "<ok/>"}, true, "https://other.example.test"},
    };
    for (const auto& row : rows) {
        // Cleared for each row so that index 0 is this row's own request.
        server.requests.clear();
        server.replies = {row.reply};
        std::optional<bool> result;
        controller->authenticateAtEndpointWithUserPasswordTenantCompletionHandler(checked, "fo", "pw", "default",
                                                                                  [&](bool ok, auto) { result = ok; });
        ASSERT_TRUE(result) << row.name;
        EXPECT_EQ(*result, row.success) << row.name;
        ASSERT_EQ(server.requests.size(), 1u) << row.name;
        // The request goes to the checked server even while the other one is still current.
        EXPECT_EQ(server.requests[0].url(),
                  "https://other.example.test" + CRPreferences::iPadManagementServicePathNew())
            << row.name;
        // The checked server's version names the function, not the current one's.
        EXPECT_NE(server.requests[0].valueForHTTPHeaderField("Soapaction").value_or("").find("CheckUser_Tenant"),
                  std::string::npos)
            << row.name;
        // The owner's endpoint and the stored address must agree after every row, whether the
        // sign-in failed or succeeded.
        EXPECT_EQ(currentServer->currentEndpoint().baseURL, row.current) << row.name;
        EXPECT_EQ(prefs().stringForKey("lastValidServerUrl"), std::optional<std::string>(row.current)) << row.name;
    }
    // The version moves along with the address when the checked server becomes current.
    EXPECT_EQ(currentServer->currentEndpoint().backendVersion, std::optional<std::string>("5.0"));
}

// The second generation's own back-end check tries the address the user
// chose and makes it the current server; the requests that follow go where
// the owner says, whatever the settings hold by then. A check that refuses
// the address leaves the current server and asks nothing.
TEST_F(CRAuthenticationControllerTest, TheBackEndCheckMakesTheChosenServerCurrentAndRequestsFollowTheOwner) {
    auto services = server.services();
    // With no callback given, the controller runs its own check on the address in the preferences.
    services.configureBackend = nullptr; // the controller's own check
    services.currentServer = currentServer;
    services.keychain = env.keychain();
    controller = CRAuthenticationController::create(prefs(), services);
    prefs().setIsOAuthEnabled(true);
    const std::string userDetails = R"({"guid":"0f1e","name":"Test Pilot"})";
    struct Row {
        const char* name;
        std::string chosen;
        bool accepted;
        std::string current;
    };
    // An address without a scheme is refused before anything is sent. The accepted row follows it,
    // so the first row still finds the original server.
    const Row rows[] = {
        {"no scheme", "other.example.test", false, "https://crew.example.test"},
        {"accepted", "https://other.example.test", true, "https://other.example.test"},
    };
    for (const auto& row : rows) {
        server.requests.clear();
        server.replies = {{200, userDetails}};
        prefs().setDefaultServerUrl(row.chosen);
        // The outer optional tells whether the completion ran, the inner one whether it brought an
        // error.
        std::optional<std::optional<base::Error>> result;
        controller->updateUserDetailsWithAccessTokenCompletionHandler("a1", [&](auto e) { result = e; });
        ASSERT_TRUE(result) << row.name;
        EXPECT_EQ(!result->has_value(), row.accepted) << row.name;
        EXPECT_EQ(currentServer->currentEndpoint().baseURL, row.current) << row.name;
        // The check itself sends nothing through sendRequest; the one request of the accepted row
        // is for the user details.
        EXPECT_EQ(server.requests.size(), row.accepted ? 1u : 0u) << row.name;
    }
    EXPECT_EQ(prefs().stringForKey("lastValidServerUrl"), std::optional<std::string>("https://other.example.test"));
    // The accepted server told no version, which is stored as an empty string and not as a missing
    // one.
    EXPECT_EQ(prefs().stringForKey("backendVersion"), std::optional<std::string>(""));

    // A stale write behind the owner's back moves no request.
    prefs().setStringForKey(std::string("https://stale.example.test"), "lastValidServerUrl");
    server.requests.clear();
    server.replies = {{200, userDetails}};
    bool done = false;
    controller->fetchUserDetails("a1", std::nullopt, [&](auto) { done = true; });
    ASSERT_TRUE(done);
    ASSERT_EQ(server.requests.size(), 1u);
    EXPECT_EQ(server.requests[0].url(), "https://identity.default.other.example.test/users/me");
}

// The controller never makes an owner of its own: made without one, it says
// so, and every sign-in fails instead of signing in at a server nobody keeps.
TEST_F(CRAuthenticationControllerTest, WithoutTheCurrentServerItRefusesRatherThanKeepAServerOfItsOwn) {
    EXPECT_TRUE(controller->verify());
    // Made from the plain fake services, which name no current server.
    auto unwired = CRAuthenticationController::create(prefs(), server.services());
    auto verified = unwired->verify();
    ASSERT_FALSE(verified);
    // The message has to name the missing part, so that whoever wires up the app can find it.
    EXPECT_NE(verified.error().localizedDescription().find("current server"), std::string::npos);
    EXPECT_FALSE(unwired->currentServer());

    prefs().setIsOAuthEnabled(false);
    // A reply that would count as a success is waiting, so the failures below come from the
    // missing owner and not from the server.
    server.replies = {{200, "<ok/>"}};
    std::optional<bool> signedIn;
    unwired->authenticateAtEndpointWithUserPasswordTenantCompletionHandler(
        CRServerEndpoint{"https://other.example.test"}, "fo", "pw", "default", [&](bool ok, auto) { signedIn = ok; });
    // Comparing the optional with false also fails when the completion was never called, because
    // an empty optional does not equal false.
    EXPECT_EQ(signedIn, false);
    signedIn.reset();
    unwired->authenticateWithUserPasswordTenantCompletionHandler("fo", "pw", "default",
                                                                 [&](bool ok, auto) { signedIn = ok; });
    EXPECT_EQ(signedIn, false);
    std::optional<std::optional<base::Error>> details;
    unwired->fetchUserDetails("a1", std::nullopt, [&](auto e) { details = e; });
    ASSERT_TRUE(details);
    EXPECT_TRUE(details->has_value());
    // The refusals come before any request, so the queued reply is still unused.
    EXPECT_TRUE(server.requests.empty());
    EXPECT_FALSE(prefs().signedInUser());
    // Logging out without an owner must neither crash nor clear the server that the app's own
    // owner holds.
    unwired->logout();
    // The app's own owner still holds its server.
    EXPECT_EQ(currentServer->currentEndpoint().baseURL, "https://crew.example.test");
}

TEST_F(CRAuthenticationControllerTest, PasswordGrantRepliesAreJudgedLikeTheServersReplies) {
    // An empty title means that only the code is compared for that row.
    struct Case {
        const char* name;
        FakeServer::Reply reply;
        std::string title, text;
        long code;
        long underlyingCode; // 0: none
    };
    // A SOAP fault that carries its code in the body, to be sent with an HTTP status of 200.
    const std::string fault906 =
        R"(<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"><s:Body><f><ErrorCode>906</ErrorCode></f></s:Body></s:Envelope>)";
    // A code found in the body goes before the HTTP status: the fault in a 200 reply ends as 906,
    // and "[4711]" in a 400 reply ends as 4711 with 400 kept as the underlying error. Without such
    // a code the status itself is the error, as with 401. The last row nests 200000 brackets,
    // which a parser that recursed without a limit could not take without exhausting the stack.
    const Case cases[] = {
        {"empty body", {200, ""}, "Error", "no token", -1, 0},
        {"401 without body", {401, ""}, "Error", "HTTP Error: 401", 401, 0},
        // The text names the stored first-generation user, whoever that is here.
        {"unknown user", {905, ""}, "User Error", "User does not Exist: '", 905, 0},
        {"wrong password", {906, ""}, "Password Error", "Wrong Password \n", 906, 0},
        {"content release",
         {951, ""},
         "Server busy",
         "Content release in progress. \n Synchronization will be aborted. \n Please try again later \n",
         951,
         0},
        {"fault code in a 200 body", {200, fault906}, "Password Error", "Wrong Password \n", 906, 0},
        {"bracketed code in the body", {400, "Account locked [4711]"}, "Error", "Account locked [4711]", 4711, 400},
        {"not JSON", {200, "<html>"}, "", "", 3840, 0},
        {"no access token", {200, R"({"refresh_token":"r2"})"}, "Error", "Access token is empty", -1, 0},
        {"deeply nested",
         {200, std::string(200000, '[') + std::string(200000, ']')},
         "Error",
         "Access token is empty",
         -1,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.requests.clear();
        server.replies = {c.reply};
        // An older token is stored first, so a refused grant that handed that one back would be
        // noticed.
        controller->setToken(std::string("older"));
        std::optional<std::pair<std::optional<std::string>, std::optional<base::Error>>> result;
        controller->acquireKeycloakAuthTokenWithUserPasswordCompletionHandler("pilot", "s3cret",
                                                                              [&](auto token, auto e) {
                                                                                  result = {token, e};
                                                                              });
        ASSERT_TRUE(result);
        EXPECT_FALSE(result->first);
        ASSERT_TRUE(result->second);
        const auto& error = *result->second;
        EXPECT_EQ(error.code(), c.code);
        if (!c.title.empty()) {
            EXPECT_EQ(error.localizedDescription(), c.title);
            // The 905 text goes on with a stored user name, so only its beginning is compared;
            // rfind from position 0 returns 0 exactly when the text starts that way.
            if (c.code == 905) {
                EXPECT_EQ(error.failureReason().rfind(c.text, 0), 0u) << error.failureReason();
            } else {
                EXPECT_EQ(error.failureReason(), c.text);
            }
        }
        if (c.underlyingCode) {
            ASSERT_TRUE(error.underlyingError());
            EXPECT_EQ(error.underlyingError()->code(), c.underlyingCode);
        }
        // Nothing of a refused grant signs anybody in.
        EXPECT_FALSE(prefs().signedInUser());
        // The one request is the grant itself.
        ASSERT_EQ(server.requests.size(), 1u) << "no user details after a refused grant";
    }

    // The request is the form POST of the four pairs to the token endpoint.
    const auto& request = server.requests.front();
    EXPECT_EQ(request.url(), "https://idp.example.test/realms/crew/protocol/openid-connect/token");
    EXPECT_EQ(request.httpMethod(), "POST");
    EXPECT_EQ(request.valueForHTTPHeaderField("Content-Type"),
              std::optional<std::string>("application/x-www-form-urlencoded"));
    const std::string body = base::stringFromData(request.httpBody().value_or(base::Data{}));
    // Each pair is searched for by itself, so the order in the body is left open.
    for (const char* pair : {"grant_type=password", "client_id=crew-app", "username=pilot", "password=s3cret"}) {
        EXPECT_NE(body.find(pair), std::string::npos) << body;
    }
}

TEST_F(CRAuthenticationControllerTest, PasswordGrantStoresTheTokensThenFetchesTheUser) {
    // Stored beforehand to show that a reply without a refresh token does not wipe the one already
    // held.
    controller->setRefreshToken(std::string("kept"));
    // The first reply answers the grant, the second the user details that the controller asks for
    // by itself.
    server.replies = {{200, R"({"access_token":"a1","token_type":"Bearer"})"},
                      {200, R"({"guid":"0f1e","name":"Test Pilot"})"}};
    std::optional<std::pair<std::optional<std::string>, std::optional<base::Error>>> result;
    controller->acquireKeycloakAuthTokenWithUserPasswordCompletionHandler("pilot", "pw", [&](auto token, auto e) {
        result = {token, e};
    });
    runMainUntil([&] { return result.has_value(); });
    ASSERT_TRUE(result);
    // Googletest evaluates the streamed text only on failure, so the error is not read when there
    // is none.
    EXPECT_FALSE(result->second) << result->second->failureReason();
    EXPECT_EQ(result->first, std::optional<std::string>("a1"));
    EXPECT_EQ(controller->token(), std::optional<std::string>("a1"));
    EXPECT_EQ(controller->refreshToken(), std::optional<std::string>("kept")); // the reply carried none
    // The name comes from the user details and not from the login name "pilot" that was typed in.
    EXPECT_EQ(prefs().signedInUser(), std::optional<std::string>("Test Pilot"));
    ASSERT_EQ(server.requests.size(), 2u);
    // The second request already carries the token from the first reply.
    EXPECT_EQ(server.requests[1].valueForHTTPHeaderField("Authorization"), std::optional<std::string>("Bearer a1"));
}

TEST_F(CRAuthenticationControllerTest, AcquisitionChecksInOrderAndConcurrentCallsShareOneRun) {
    struct Case {
        std::function<void()> setup;
        std::string text;
    };
    // Each setup runs after SetUp and breaks one condition: no provider address, then OAuth
    // switched off, then everything set but a provider probe that answers false.
    std::vector<Case> cases = {
        {[&] { prefs().setKeycloakBaseURL(std::nullopt); }, "Authorization URL is not set"},
        {[&] { prefs().setIsOAuthEnabled(false); }, "oAuth authentication is not activated"},
        {[&] { prefs().setIsOAuthEnabled(true); }, "Service is unavailable"},
    };
    for (auto& c : cases) {
        // Puts back the provider address that the first row removed and gives the row a controller
        // without a run in progress.
        SetUp();
        c.setup();
        std::optional<base::Error> error;
        bool called = false;
        controller->acquireTokenWithCompletionHandler([&](auto token, auto e) {
            called = true;
            EXPECT_FALSE(token);
            error = e;
        });
        ASSERT_TRUE(called) << c.text;
        ASSERT_TRUE(error) << c.text;
        EXPECT_NE(error->failureReason().find(c.text), std::string::npos) << error->failureReason();
    }

    // While the provider probe runs, later callers wait for the same outcome.
    SetUp();
    prefs().setIsOAuthEnabled(true);
    // The rows above may have probed already, so the count starts again from zero.
    server.probes = 0;
    server.holdProbes = true;
    int answers = 0;
    // Three calls while the first is still waiting: they must join its run instead of starting
    // their own.
    for (int i = 0; i < 3; ++i)
        controller->acquireTokenWithCompletionHandler([&](auto, auto e) { answers += e ? 1 : 0; });
    EXPECT_EQ(server.probes, 1);
    ASSERT_EQ(server.pendingProbes.size(), 1u);
    // One answer releases all three callers, each with the same failure, so the count goes from 0
    // to 3 inside this call.
    server.pendingProbes[0](false);
    EXPECT_EQ(answers, 3);
    // The next call starts a new run.
    controller->acquireTokenWithCompletionHandler([&](auto, auto) {});
    // The finished run leaves nothing behind that later callers would wait for.
    EXPECT_EQ(server.probes, 2);
}

// What a request costs before it is built: a token that has not expired is
// handed over at once (no provider probe, no request, nothing written); an
// expired one is renewed first, and the request carries the new one.
TEST_F(CRAuthenticationControllerTest, ARequestTakesAValidTokenAtOnceAndRenewsAnExpiredOneFirst) {
    const double now = clock->now().timeIntervalSince1970();
    // A day ahead is well past the hour that the expiry check takes off. The renewed token gets
    // two days, which makes it a different string from this one.
    const std::string valid = testing::jwtWithPayload(base::format("{\"exp\":%.0f}", now + 86400));
    const std::string expired = testing::jwtWithPayload("{\"exp\":1000}");
    const std::string renewed = testing::jwtWithPayload(base::format("{\"exp\":%.0f}", now + 2 * 86400));
    struct Row {
        const char* name;
        bool keycloak;
        std::string stored;
        std::optional<std::string> idToken;
        int probes;
        std::size_t requests; // at the provider and the back end, before the request itself
        std::string bearer;
    };
    // Both kinds of sign-in hand over a valid token untouched. The expired row costs one probe and
    // two requests: the new grant, then the user details.
    const Row rows[] = {
        {"browser sign-in, valid", false, valid, "id", 0, 0, valid},
        {"password grant, valid", true, valid, std::nullopt, 0, 0, valid},
        {"password grant, expired: a new grant and the user first", true, expired, std::nullopt, 1, 2, renewed},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        prefs().setIsOAuthEnabled(true);
        prefs().setIsKeycloakAuthEnabled(row.keycloak);
        controller->setUser(std::string("pilot"));
        controller->setPassword(std::string("pw"));
        controller->setToken(row.stored);
        controller->setIdToken(row.idToken);
        prefs().setSignedInUser(std::string("Before"));
        server.probes = 0;
        // The default probe answers false, which would end the renewal. Holding it lets the test
        // answer true below.
        server.holdProbes = true;
        // Queued for every row; the rows with a valid token must leave both replies unused.
        server.replies = {{200, R"({"access_token":")" + renewed + R"("})"},
                          {200, R"({"guid":"0f1e","name":"Test Pilot"})"}};
        std::optional<base::Result<std::string>> answer;
        CRAccessTokenSource::tokenForRequest(controller, [&](base::Result<std::string> token) { answer = token; });
        // Does nothing for the rows with a valid token, where no probe is waiting.
        for (auto& probe : server.pendingProbes) probe(true);
        runMainUntil([&] { return answer.has_value(); });
        ASSERT_TRUE(answer);
        ASSERT_TRUE(answer->ok()) << answer->error().failureReason();
        // Read before the request is built. The recorded requests are not cleared between rows, so
        // the count holds because the one row that sends any comes last.
        const std::size_t before = server.requests.size();
        // The first star opens the optional, the second the result inside it.
        auto request = CRRequestBuilder::getBaseRequestWithToken(**answer);
        EXPECT_EQ(request.valueForHTTPHeaderField("Authorization"), std::optional<std::string>("Bearer " + row.bearer));
        EXPECT_EQ(server.probes, row.probes);
        EXPECT_EQ(before, row.requests);
        if (row.requests == 0) {
            // The name set before the call is still there, so no user details were fetched or
            // stored.
            EXPECT_EQ(prefs().signedInUser(), std::optional<std::string>("Before"));
        }
        // Dropped so that the next row does not answer a probe that belongs to this row's
        // controller.
        server.pendingProbes.clear();
    }
}

// Without a token there is no request to build: the caller hears why.
TEST_F(CRAuthenticationControllerTest, ARequestWithoutATokenSourceOrTokenHearsWhy) {
    std::optional<base::Result<std::string>> answer;
    // Without a source the caller still gets an answer, inside the call, instead of waiting for
    // one.
    CRAccessTokenSource::tokenForRequest(nullptr, [&](base::Result<std::string> token) { answer = token; });
    ASSERT_TRUE(answer);
    ASSERT_FALSE(answer->ok());
    EXPECT_EQ(answer->error().code(), CRAccessTokenSource::unavailableError().code());
    answer.reset();
    prefs().setIsOAuthEnabled(false);
    CRAccessTokenSource::tokenForRequest(controller, [&](base::Result<std::string> token) { answer = token; });
    ASSERT_TRUE(answer);
    ASSERT_FALSE(answer->ok());
    // With a source at hand, its own error reaches the caller unchanged in meaning, not the
    // general one from above.
    EXPECT_NE(answer->error().failureReason().find("oAuth authentication is not activated"), std::string::npos);
}

// A reply that arrives after the last owner let the controller go finds
// nothing to call back into; it must not touch the settings or crash.
TEST_F(CRAuthenticationControllerTest, ReplyAfterTheControllerIsGoneDoesNothing) {
    prefs().setIsOAuthEnabled(true);
    prefs().setIsKeycloakAuthEnabled(true);
    // Holding the probe leaves the acquisition pending while the controller goes away.
    server.holdProbes = true;
    int answers = 0;
    controller->acquireTokenWithCompletionHandler([&](auto, auto) { ++answers; });
    ASSERT_EQ(server.pendingProbes.size(), 1u);
    std::weak_ptr<CRAuthenticationController> watched = controller;
    // The fixture holds the last strong reference, so the controller ends here unless a callback
    // still owns it.
    controller.reset();
    ASSERT_TRUE(watched.expired()) << "a pending request kept the controller alive";
    // A good grant is waiting, so a late answer that went on regardless would send a request and
    // store the token "late".
    server.replies.push_back({200, R"({"access_token":"late"})"});
    server.pendingProbes[0](true);
    // The caller is not told either: its completion goes with the controller.
    EXPECT_EQ(answers, 0);
    EXPECT_TRUE(server.requests.empty());
    EXPECT_FALSE(CRTokenStore(prefs()).accessToken());
}

TEST_F(CRAuthenticationControllerTest, LogoutAnnouncesThenClears) {
    controller->setUser(std::string("fo"));
    controller->setPassword(std::string("pw"));
    prefs().setSignedInUser(std::string("Pilot"));
    prefs().setTenant(std::string("crew"));
    controller->setToken(std::string("a"));
    controller->setRefreshToken(std::string("r"));
    controller->setIdToken(std::string("i"));
    std::vector<std::string> seen;
    auto& center = base::NotificationCenter::defaultCenter();
    // Each observer notes the user it is handed together with what the settings and the controller
    // hold at that moment, which shows where the clearing falls between the two notifications.
    auto will = center.addObserver(kUserWillLogoutNotification, nullptr, nullptr, [&](const auto& user) {
        seen.push_back("will:" + user.value() + ":" + prefs().signedInUser().value_or("-") +
                       ":" + controller->token().value_or("-"));
    });
    auto did = center.addObserver(kUserDidLogoutNotification, nullptr, nullptr, [&](const auto& user) {
        seen.push_back("did:" + user.value() + ":" + prefs().signedInUser().value_or("-") +
                       ":" + controller->token().value_or("-"));
    });
    controller->logout();
    // Before the clearing, the signed-in user and the token are still readable; after it, both are
    // gone. The second notification still names "fo", though the user has been cleared by then.
    EXPECT_EQ(seen, (std::vector<std::string>{"will:fo:Pilot:a", "did:fo:-:-"}));
    EXPECT_FALSE(controller->refreshToken());
    EXPECT_FALSE(controller->idToken());
    EXPECT_TRUE(currentServer->currentEndpoint().isEmpty());
    EXPECT_FALSE(prefs().stringForKey("lastValidServerUrl"));
    // The user is cleared to an empty string, while the tenant and the server address the person
    // typed in are kept for the next sign-in.
    EXPECT_EQ(controller->user(), "");
    EXPECT_EQ(controller->tenant(), "crew");
    EXPECT_EQ(prefs().defaultServerUrl(), std::optional<std::string>("https://crew.example.test"));

    // Without a first-generation user both notifications carry no object.
    seen.clear();
    // The first observers call value() on the user, which would throw on the empty objects that
    // come next, so they are taken off first.
    will.reset();
    did.reset();
    bool emptyObjects = true;
    auto noUser = [&](const std::optional<std::string>& user) { emptyObjects = emptyObjects && !user.has_value(); };
    auto willWithout = center.addObserver(kUserWillLogoutNotification, nullptr, nullptr, noUser);
    auto didWithout = center.addObserver(kUserDidLogoutNotification, nullptr, nullptr, noUser);
    controller->logout();
    EXPECT_TRUE(emptyObjects);

    // Ending the provider session without an id token completes at once.
    bool ended = false;
    // The logout above removed the id token, so there is no provider session to end and the
    // completion comes inside the call, without an error.
    controller->logoutWithCompletionHandler([&](auto e) { ended = !e; });
    EXPECT_TRUE(ended);
}

// The browser: records the pages it was asked to show, and answers nothing
// (as a tab the crew closed).
struct SilentBrowser : oidc::ExternalUserAgent {
    std::vector<std::string> pages;
    // Reports success, so the controller takes the page as opened and its flow stays pending until
    // a redirect, a cancel or the time-out.
    base::Result<void> presentURL(const std::string& url) override {
        pages.push_back(url);
        return {};
    }
    // The "state" the page's request carries.
    std::string state(std::size_t page) const {
        // value_or returns a vector of its own, which the loop keeps alive after the temporary URL
        // parts are gone.
        for (const auto& item : base::URLComponents::fromString(pages.at(page))->queryItems().value_or(
                 std::vector<base::URLQueryItem>{}))
            if (item.name == "state") return item.value.value_or("");
        return {};
    }
};

// One caller's answers: how many, and whether the last was a cancel.
struct Answers {
    // Must stay 1 for a caller whose flow has ended: a second answer for the same request would
    // show here.
    int count = 0;
    bool cancelled = false;
    // The callback refers to this object, so it has to outlive every flow it is given to.
    CRAuthenticationController::Completion callback() {
        return [this](std::optional<std::string> token, std::optional<base::Error> error) {
            ++count;
            cancelled = !token && error && error->code() == oidc::GeneralErrorCode::kUserCanceledAuthorizationFlow;
        };
    }
};

// Every acquisition here stops twice: at the held probe, which providerAnswers releases, and then
// at the page the silent browser was asked to show.
class BrowserSignInTest : public CRAuthenticationControllerTest {
protected:
    void SetUp() override {
        CRAuthenticationControllerTest::SetUp();
        prefs().setIsOAuthEnabled(true);
        server.holdProbes = true;
        controller->setUserAgent(browser);
    }
    // Lets the provider probe of the latest acquisition answer, which opens the page.
    void providerAnswers() {
        ASSERT_FALSE(server.pendingProbes.empty());
        // The callback is copied and the list emptied before the call, so a probe that starts
        // while it runs is kept for the next time.
        auto probe = server.pendingProbes.back();
        server.pendingProbes.clear();
        probe(true);
    }
    // A redirect as the provider would send it for that page: the state ties it to the flow that
    // opened the page.
    std::string lateRedirect(std::size_t page) const {
        return std::string(CRAuthenticationController::kDefaultRedirectURL) + "?code=late&state=" + browser->state(page);
    }

    std::shared_ptr<SilentBrowser> browser = std::make_shared<SilentBrowser>();
};

TEST_F(BrowserSignInTest, ANewLoginCancelsTheUnansweredFlowOnceAndStartsAFreshOne) {
    Answers first, second;
    controller->acquireTokenForNewSignIn(first.callback());
    providerAnswers();
    ASSERT_EQ(browser->pages.size(), 1u);
    // The test keeps the flow itself, so it can hand it a redirect after the controller has
    // dropped it.
    auto stale = controller->currentAuthorizationFlow();
    ASSERT_TRUE(stale);

    // An explicit new sign-in ends the waiting flow at once; the first caller has its cancel
    // before the second page opens.
    controller->acquireTokenForNewSignIn(second.callback());
    EXPECT_EQ(first.count, 1);
    EXPECT_TRUE(first.cancelled);
    providerAnswers();
    ASSERT_EQ(browser->pages.size(), 2u);
    // A different state for each flow is what lets a late redirect be told from the current one.
    EXPECT_NE(browser->state(0), browser->state(1));
    auto fresh = controller->currentAuthorizationFlow();
    ASSERT_TRUE(fresh);
    EXPECT_NE(fresh, stale);

    // The first page's redirect, coming after all, ends neither flow.
    EXPECT_FALSE(controller->handleRedirectURL(lateRedirect(0)));
    // Even when handed to the old flow directly, the redirect has no effect, since that flow has
    // ended.
    EXPECT_FALSE(stale->resumeExternalUserAgentFlowWithURL(lateRedirect(0)));
    EXPECT_EQ(controller->currentAuthorizationFlow(), fresh);
    EXPECT_FALSE(fresh->isFinished());
    EXPECT_EQ(first.count, 1);
    // The second caller is still waiting; the late redirect did not count as its answer.
    EXPECT_EQ(second.count, 0);

    // A token request of the app meanwhile waits for the fresh flow: it
    // cancels nothing.
    Answers background;
    // Unlike acquireTokenForNewSignIn, this call joins a flow that is already running.
    controller->acquireTokenWithCompletionHandler(background.callback());
    EXPECT_FALSE(fresh->isFinished());
    EXPECT_EQ(background.count, 0);
}

TEST_F(BrowserSignInTest, AFlowUnansweredPastTheTimeOutEndsAsCancelled) {
    // The delayed check runs on the main loop's clock, which the controller
    // is handed too.
    base::ScopedManualClock time;
    auto services = server.services();
    services.currentServer = currentServer;
    services.clock = time.shared();
    services.keychain = env.keychain();
    controller = CRAuthenticationController::create(prefs(), services);
    controller->setUserAgent(browser);

    Answers answers;
    controller->acquireTokenForNewSignIn(answers.callback());
    providerAnswers();
    ASSERT_TRUE(controller->currentAuthorizationFlow());
    // One second short of the limit the flow must still be waiting.
    time.advance(CRAuthenticationController::kBrowserSignInTimeout - 1s);
    base::RunLoop::main().runUntilIdle();
    EXPECT_EQ(answers.count, 0);
    EXPECT_TRUE(controller->currentAuthorizationFlow());

    // Now one second past the limit. The check is queued on the main loop, so it acts only when
    // the loop runs next.
    time.advance(2s);
    base::RunLoop::main().runUntilIdle();
    EXPECT_EQ(answers.count, 1);
    EXPECT_TRUE(answers.cancelled);
    EXPECT_FALSE(controller->currentAuthorizationFlow());
    // With the flow gone, its late redirect is not taken, and the caller gets no second answer.
    EXPECT_FALSE(controller->handleRedirectURL(lateRedirect(0)));
    EXPECT_EQ(answers.count, 1);

    // The next request is not held by it: it starts a flow of its own.
    Answers next;
    controller->acquireTokenWithCompletionHandler(next.callback());
    providerAnswers();
    // A second page proves that the new request opened its own flow instead of waiting for the
    // ended one.
    EXPECT_EQ(browser->pages.size(), 2u);
    EXPECT_TRUE(controller->currentAuthorizationFlow());
}

} // namespace
} // namespace corvane
