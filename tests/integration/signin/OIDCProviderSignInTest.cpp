// Sign-in against a real OpenID provider on loopback (tests/oidc-provider):
// the test plays the browser, the app exchanges the code, refreshes after
// expiry and ends the session.

#include <gtest/gtest.h>

#include <atomic>

#include "base/Clock.h"
#include "base/RunLoop.h"
#include "integration/OIDCTestProvider.h"
#include "net/HTTPURLResponse.h"
#include "oidc/ExternalUserAgent.h"
#include "server/CRCurrentServer.h"
#include "server/CRResponse.h"
#include "signin/services/CRAuthenticationController.h"
#include "src/signin/services/SigninTestSupport.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::OIDCTestProvider;
using testing::ScriptedBrowser;

// Runs the app's authentication controller against an OpenID provider process on loopback. SetUp
// starts the provider, points the settings at its port, gives the controller fake services and a
// clock the test can move, and then attaches a scripted browser. Tokens therefore come from the
// provider, while the request for the user's details is answered inside the fixture. Tests call
// acquire(), then serve the main run loop with wait() until the Answer is filled in.
class OIDCProviderSignInTest : public ::testing::Test {
protected:
    void SetUp() override {
        provider = std::make_unique<OIDCTestProvider>(env.root() / "provider.log");
        // A fatal failure here ends SetUp, and gtest then skips the test body, so no test runs
        // without a provider.
        ASSERT_NE(provider->port, 0) << "the test provider did not start (npm install in tests/oidc-provider?)";
        auto& p = *env.prefs;
        p.setIsOAuthEnabled(true);
        p.setIsKeycloakAuthEnabled(false);
        p.setKeycloakBaseURL("http://127.0.0.1:" + std::to_string(provider->port) + "/protocol/openid-connect");
        p.setOAuthClientID(std::string("crew-app"));
        p.setDefaultServerUrl(std::string("https://crew.example.test"));
        CRAuthenticationController::Services s;
        s.isNetworkAvailable = [] { return true; };
        // Completes at once with no value, so signing in goes on without contacting a back end.
        s.configureBackend = [](auto done) { done(std::nullopt); };
        s.currentServer = std::make_shared<CRCurrentServer>(p);
        s.clock = clock;
        s.keychain = env.keychain();
        // The identity service's "users"/"me" of the content server.
        s.sendRequest = [this](const net::URLRequest& request, CRAuthenticationController::ResponseCompletion done) {
            ++userDetailsRequests;
            // Overwritten by each request, so a test sees the header of the latest one; a missing
            // header reads as an empty string.
            lastBearer = request.valueForHTTPHeaderField("Authorization").value_or("");
            std::string body = R"({"guid":"0f1e","name":"Test Pilot"})";
            auto head = std::make_shared<net::HTTPURLResponse>(request.url(), 200, std::map<std::string, std::string>{},
                                                               static_cast<std::int64_t>(body.size()));
            // The completion runs before sendRequest returns, so the controller gets this answer
            // without another turn of the run loop.
            done(std::make_shared<CRResponse>(request, head, base::dataFromString(body), std::nullopt));
        };
        controller = CRAuthenticationController::create(p, s);
        // The browser is built on the controller and the controller is then given the browser, so
        // the controller has to exist first.
        browser = std::make_shared<ScriptedBrowser>(*controller);
        controller->setUserAgent(browser);
    }

    struct Answer {
        bool done = false;
        std::optional<std::string> token;
        std::optional<base::Error> error;
    };
    // The handler keeps a reference to `a`, so the Answer must live until the handler has run.
    // `done` is set last: whoever sees it true finds the token and the error already stored.
    void acquire(Answer& a) {
        controller->acquireTokenWithCompletionHandler([&a](auto token, auto error) {
            a.token = token;
            a.error = error;
            a.done = true;
        });
    }
    // Does not report whether the time ran out, so callers check their own flag afterwards.
    void wait(const std::function<bool()>& done) { base::RunLoop::main().runUntil(done, 30s); }

    // Declared first and so destroyed last: the provider's log lies under its root, and the
    // controller is made from its settings and keychain.
    testing::SigninEnvironment env;
    // The controller's time: now, until the test moves it.
    std::shared_ptr<base::ManualClock> clock = std::make_shared<base::ManualClock>(base::Date::now());
    std::unique_ptr<OIDCTestProvider> provider;
    std::shared_ptr<CRAuthenticationController> controller;
    std::shared_ptr<ScriptedBrowser> browser;
    std::atomic<int> userDetailsRequests{0};
    std::string lastBearer;
};

// The stages build on one another with a single controller and browser, so pagesShown adds up: 1
// after the sign-in, still 1 after the reuse and the refresh, 2 after the logout.
TEST_F(OIDCProviderSignInTest, CodeFlowRefreshAfterExpiryAndEndSession) {
    Answer first;
    acquire(first);
    wait([&] { return first.done; });
    ASSERT_TRUE(first.done);
    ASSERT_FALSE(first.error) << first.error->debugDescription();
    ASSERT_TRUE(first.token);
    EXPECT_EQ(browser->pagesShown, 1);
    EXPECT_EQ(controller->token(), first.token);
    EXPECT_TRUE(controller->refreshToken());
    EXPECT_TRUE(controller->idToken());
    // The name comes from the fixture's fake reply, which shows that the user details were fetched
    // and stored as part of signing in.
    EXPECT_EQ(env.prefs->signedInUser(), std::optional<std::string>("Test Pilot"));
    EXPECT_EQ(lastBearer, "Bearer " + *first.token);

    // A stored token far from its expiry is used as it is.
    Answer again;
    acquire(again);
    wait([&] { return again.done; });
    EXPECT_EQ(again.token, first.token);
    EXPECT_EQ(browser->pagesShown, 1);

    // Past the refresh margin, two callers at once cause one refresh.
    const auto oldRefresh = controller->refreshToken();
    {
        const base::Date realNow = base::Date::now();
        // Moves only the controller's clock; the provider process keeps real time. A jump of 200
        // is enough for the controller to count the token as expired, which the next line makes
        // sure of before the refresh is tried.
        clock->setWallClock(realNow + base::Duration(200));
        ASSERT_TRUE(controller->isAccessTokenExpired());
        Answer a, b;
        acquire(a);
        // Started before the run loop is served again, so the second request arrives while the
        // first is still unanswered.
        acquire(b);
        wait([&] { return a.done && b.done; });
        ASSERT_TRUE(a.done && b.done);
        ASSERT_FALSE(a.error) << a.error->debugDescription();
        ASSERT_FALSE(b.error) << b.error->debugDescription();
        EXPECT_EQ(a.token, b.token);
        // Equal tokens in a and b would also result if both got the old one; this rules that out.
        EXPECT_NE(a.token, first.token);
        EXPECT_NE(controller->refreshToken(), oldRefresh);  // rotated once: a second use would have failed
        EXPECT_EQ(browser->pagesShown, 1);
        clock->setWallClock(base::Date::now());
    }

    // The refreshed session ends at the provider.
    std::optional<std::optional<base::Error>> ended;
    // The outer optional says whether the handler ran, the inner one whether it got an error. A
    // clean logout therefore gives an engaged outer value holding an empty inner one.
    controller->logoutWithCompletionHandler([&](auto error) { ended = error; });
    wait([&] { return ended.has_value(); });
    ASSERT_TRUE(ended.has_value());
    EXPECT_FALSE(ended->has_value()) << (*ended)->debugDescription();
    EXPECT_EQ(browser->pagesShown, 2);
    EXPECT_NE(browser->lastRedirect().find("corvane://keycloak"), std::string::npos);

    // No token reached the user-defaults file.
    std::string defaults = testsupport::readFile(env.defaultsFile());
    EXPECT_EQ(defaults.find(*first.token), std::string::npos);
    EXPECT_EQ(defaults.find(*controller->idToken()), std::string::npos);
}

} // namespace
} // namespace corvane
