// The browser sign-in against the sample server's own OpenID provider, the
// way the running app does it: the login form filled in as a person would,
// the provider's redirect handed over by a later launch through the app's
// socket, the code exchanged, the user read from the identity host, the
// token refreshed; and the provider's refusals.

#include <gtest/gtest.h>

#include <httplib.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "IdentityProvider.h"
#include "SampleServer.h"
#include "base/RunLoop.h"
#include "base/URLComponents.h"
#include "oidc/ExternalUserAgent.h"
#include "oidc/RedirectForwarding.h"
#include "server/CRCurrentServer.h"
#include "src/signin/screens/SigninScreenTestSupport.h"
#include "support/TempDir.h"

namespace corvane::providertest {

// Signs in through the app's controller against a sample server in the same process, with a
// scripted browser in the person's place. The fixture starts the server, points the preferences at
// it and listens on a socket; a test then gives the controller a browser bound to that socket. The
// authorize address goes to the browser's thread, the redirect comes back through the socket to
// the controller, and the completion arrives while the test pumps the main run loop. The last test
// leaves the controller out and speaks HTTP to the provider directly.
constexpr double kWait = 30.0;

// The deadline inside the loop's condition is what ends a wait; the hour given to the loop is only
// far beyond it. The condition is asked once more after the loop, so a timeout answers false, and
// a condition must bear being asked repeatedly.
bool pumpUntil(const std::function<bool()>& condition, double seconds = kWait) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    base::RunLoop::main().runUntil([&] { return condition() || std::chrono::steady_clock::now() > deadline; },
                                   std::chrono::hours(1));
    return condition();
}

// What the browser does with the provider's pages: opens the authorize page,
// fills in its form with `user` and `password` and, when the provider
// redirects, hands the address to the app as the desktop's handler for the
// app's scheme does (a later launch passing it over the app's socket).
class FormBrowser : public oidc::ExternalUserAgent {
public:
    FormBrowser(std::string socketPath, std::string user, std::string password)
        : m_socket(std::move(socketPath)), m_user(std::move(user)), m_password(std::move(password)) {}
    // The threads use this object's members, and destroying a thread that is still joinable ends
    // the process, so each is joined first. The mutex is not taken here: a thread needs it to
    // record its visit, and joining while holding it would deadlock.
    ~FormBrowser() override {
        for (auto& thread : m_threads) thread.join();
    }

    // Answers success before anything is fetched, so the loop the test pumps is not held up by the
    // page requests. What goes wrong later shows only in the recorded visit. The thread takes its
    // own copy of the address, since the reference may not outlive the call.
    base::Result<void> presentURL(const std::string& url) override {
        std::lock_guard lock(m_mutex);
        m_threads.emplace_back([this, url] { browse(url); });
        return {};
    }

    // A status of 0 means the step was not reached, -1 that the request got no HTTP answer. An
    // address that cannot be parsed leaves every field at its default.
    struct Visit {
        int pageStatus = 0;
        bool formShown = false;
        int postStatus = 0;
        std::string redirect;
        bool handedOver = false;
    };
    // Hands out a copy made under the lock, so a test can poll it while a browsing thread adds to
    // the list.
    std::vector<Visit> visits() const {
        std::lock_guard lock(m_mutex);
        return m_visits;
    }

private:
    void browse(const std::string& url) {
        Visit visit;
        auto components = base::URLComponents::fromString(url);
        if (components) {
            httplib::Client client(*components->host(), *components->port());
            std::string target = components->path() + "?" + components->query().value_or("");
            auto page = client.Get(target);
            visit.pageStatus = page ? page->status : -1;
            visit.formShown = page && page->body.find("<form method=\"post\"") != std::string::npos;
            httplib::Params form;
            // The page's own fields are not read out of its HTML. The authorize query's parameters
            // are posted back beside the name and password, so the provider gets the state,
            // challenge and redirect address again with the login.
            for (const auto& item : components->queryItems().value_or(std::vector<base::URLQueryItem>{}))
                form.emplace(item.name, item.value.value_or(""));
            form.emplace("username", m_user);
            form.emplace("password", m_password);
            auto posted = client.Post(components->path(), form);
            visit.postStatus = posted ? posted->status : -1;
            // The client does not follow redirects unless told to, so the 302 itself is seen here
            // with its Location. With another status the redirect stays empty and nothing goes to
            // the socket.
            if (posted && posted->status == 302) {
                visit.redirect = posted->get_header_value("Location");
                visit.handedOver = oidc::forwardURL(m_socket, visit.redirect).ok();
            }
        }
        // The lock is taken only now, after the network work, and the visit is added whole: a
        // reader sees either none of it or its final state.
        std::lock_guard lock(m_mutex);
        m_visits.push_back(visit);
    }

    std::string m_socket, m_user, m_password;
    mutable std::mutex m_mutex;
    std::vector<std::thread> m_threads;
    std::vector<Visit> m_visits;
};

class SampleServerProviderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Two accounts, so that a test can tell the user who signed in from the server's main one.
        sampleserver::SampleServerOptions options;
        options.contentRoot = content.path().string();
        options.user = "captain";
        options.password = "captain-password";
        options.otherUsers = {{"first-officer", "first-officer-password"}};
        options.tenant = "crew";
        server = std::make_unique<sampleserver::SampleServer>(options);
        // The addresses below need the port, which is known only once the server has started.
        auto port = server->start();
        ASSERT_TRUE(port.ok());
        // Hosts under "localhost" lead back to loopback, so the REST hosts
        // "<service>.crew.localhost" reach the server.
        serverURL = "http://localhost:" + std::to_string(*port);
        providerBase = server->baseURL() + sampleserver::IdentityProvider::kRealmPath;
        auto& p = env.prefs();
        p.setIsOAuthEnabled(true);
        p.setIsKeycloakAuthEnabled(false);
        p.setKeycloakBaseURL(providerBase + "/protocol/openid-connect");
        p.setOAuthClientID(std::string("crew-app"));
        p.setTenant(std::string("crew"));
        p.setDefaultServerUrl(serverURL);
        env.controller->currentServer()->setChosenServerURL(serverURL);
        // The socket lies in a temporary folder of its own. The handler holds the controller
        // weakly, so a waiting listener does not keep it alive, and the controller's answer to
        // each redirect is noted for the tests.
        auto listener = oidc::RedirectListener::listen(
            (socketFolder.path() / "redirect.sock").string(), "corvane",
            [controller = std::weak_ptr<CRAuthenticationController>(env.controller), this](const std::string& url) {
                if (auto c = controller.lock()) redirectsTaken.push_back(c->handleRedirectURL(url));
            });
        ASSERT_TRUE(listener.ok()) << listener.error().localizedDescription();
        // Kept in the fixture because the listener must last through the test body, not just this
        // function.
        redirects = std::move(*listener);
    }

    // Static because it is called to initialise a member, while the fixture is still being
    // constructed.
    static CRAuthenticationController::Services services() {
        CRAuthenticationController::Services s;
        s.isNetworkAvailable = [] { return true; };
        return s;
    }

    testsupport::TempDir content;
    testsupport::TempDir socketFolder;
    std::unique_ptr<sampleserver::SampleServer> server;
    std::string serverURL, providerBase;
    // Made with the fixture, before SetUp runs, so the controller already exists when the
    // preferences are filled in.
    testing::SigninScreenEnvironment env{services()};
    std::unique_ptr<oidc::RedirectListener> redirects;
    std::vector<bool> redirectsTaken;
};

TEST_F(SampleServerProviderTest, TheCrewMemberSignsInThroughTheFormAndTheHandedOverRedirect) {
    // The second account is used on purpose of the checks below: finding "first-officer" there
    // shows that the typed name decided the user.
    auto browser = std::make_shared<FormBrowser>(redirects->socketPath(), "first-officer", "first-officer-password");
    env.controller->setUserAgent(browser);
    std::optional<std::string> token;
    std::optional<base::Error> error;
    bool done = false;
    env.controller->acquireTokenWithCompletionHandler([&](std::optional<std::string> t, std::optional<base::Error> e) {
        token = t;
        error = e;
        done = true;
    });
    ASSERT_TRUE(pumpUntil([&] { return done; }));
    ASSERT_FALSE(error) << error->localizedDescription();
    ASSERT_TRUE(token);
    auto visits = browser->visits();
    ASSERT_EQ(visits.size(), 1u);
    EXPECT_EQ(visits[0].pageStatus, 200);
    EXPECT_TRUE(visits[0].formShown);
    // A search from the end limited to position 0 is a test for a prefix. The code after it
    // differs by sign-in, so it is not compared.
    EXPECT_EQ(visits[0].redirect.rfind("corvane://keycloak?code=", 0), 0u) << visits[0].redirect;
    EXPECT_TRUE(visits[0].handedOver);
    EXPECT_EQ(redirectsTaken, std::vector<bool>{true});
    EXPECT_TRUE(env.controller->idToken());
    EXPECT_FALSE(env.controller->isAccessTokenExpired());
    // Asks the server whose token this is, apart from what the app itself has stored as the
    // signed-in user.
    EXPECT_EQ(server->identityProvider().userOfAuthorization("Bearer " + *token), "first-officer");
    EXPECT_EQ(env.prefs().signedInUser(), std::optional<std::string>("first-officer"));

    // The refresh token gets a new pair; the one spent is not taken again.
    const auto spent = env.controller->refreshToken();
    ASSERT_TRUE(spent);
    std::optional<std::string> refreshed;
    // Without this reset the next wait would end at once on the first sign-in's result.
    done = false;
    env.controller->refreshToken([&](std::optional<std::string> t, std::optional<base::Error> e) {
        refreshed = t;
        error = e;
        done = true;
    });
    ASSERT_TRUE(pumpUntil([&] { return done; }));
    ASSERT_FALSE(error) << error->localizedDescription();
    ASSERT_TRUE(refreshed);
    EXPECT_NE(*refreshed, *token);
    EXPECT_NE(env.controller->refreshToken(), spent);
    // The controller already holds the new pair, so the spent token is sent to the endpoint by
    // hand.
    httplib::Client client("127.0.0.1", server->port());
    auto again = client.Post(std::string(sampleserver::IdentityProvider::kRealmPath) + "/protocol/openid-connect/token",
                             httplib::Params{{"grant_type", "refresh_token"}, {"client_id", "crew-app"},
                                             {"refresh_token", *spent}});
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 400);
    EXPECT_NE(again->body.find("invalid_grant"), std::string::npos);
}

TEST_F(SampleServerProviderTest, AWrongPasswordStaysOnTheFormAndNothingReachesTheApp) {
    auto browser = std::make_shared<FormBrowser>(redirects->socketPath(), "captain", "wrong");
    env.controller->setUserAgent(browser);
    // The completion is ignored because this flow is not expected to end; the test waits for the
    // browser's visit instead.
    env.controller->acquireTokenWithCompletionHandler([](std::optional<std::string>, std::optional<base::Error>) {});
    ASSERT_TRUE(pumpUntil([&] { return !browser->visits().empty(); }));
    // Lets work already queued on the loop run first, so that the checks for absence below do not
    // pass merely by being early.
    base::RunLoop::main().runUntilIdle();
    auto visit = browser->visits().front();
    EXPECT_EQ(visit.postStatus, 401);
    EXPECT_TRUE(visit.redirect.empty());
    EXPECT_TRUE(redirectsTaken.empty());
    EXPECT_FALSE(env.controller->token());
    EXPECT_FALSE(env.prefs().signedInUser());
    // The flow still waits for its redirect, as it does while a person looks at the form.
    EXPECT_TRUE(env.controller->currentAuthorizationFlow());
}

// The provider's side of the protocol: what it refuses and how.
TEST_F(SampleServerProviderTest, TheProviderRefusesWhatTheProtocolDoesNotAllow) {
    httplib::Client client("127.0.0.1", server->port());
    const std::string realm = sampleserver::IdentityProvider::kRealmPath;
    const std::string auth = realm + "/protocol/openid-connect/auth";
    const std::string tokenPath = realm + "/protocol/openid-connect/token";
    auto discovery = client.Get(realm + "/.well-known/openid-configuration");
    ASSERT_TRUE(discovery);
    EXPECT_EQ(discovery->status, 200);
    EXPECT_NE(discovery->body.find(server->baseURL() + realm + "/protocol/openid-connect/token"), std::string::npos);

    // The verifier whose S256 challenge is "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM".
    const std::string verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
    // An S256 challenge is the unpadded base64url text of the verifier's SHA-256, 32 bytes giving
    // 43 characters. The two constants belong together: changing one alone would turn the accepted
    // exchange at the end into a refusal.
    const std::string challenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";
    // Starts from a request the provider accepts and applies the changes to it, so each case
    // differs from a good one only in what it names. An empty value removes the field:
    // {"client_id", ""} sends no client at all.
    auto authorize = [&](httplib::Params extra) {
        httplib::Params form{{"response_type", "code"}, {"client_id", "crew-app"},
                             {"redirect_uri", "corvane://keycloak"}, {"state", "s1"},
                             {"code_challenge", challenge}, {"code_challenge_method", "S256"},
                             {"username", "captain"}, {"password", "captain-password"}};
        for (auto& [k, v] : extra) {
            // The parameters are a multimap, so adding without erasing would send the field twice.
            form.erase(k);
            if (!v.empty()) form.emplace(k, v);
        }
        return client.Post(auth, form);
    };
    struct Case {
        const char* name;
        httplib::Params extra;
        int status;
        // An empty string stands for no Location header, which the client also reads as empty.
        const char* location;
    };
    // A foreign redirect address or a missing client is answered with 400 on the spot, never by
    // redirecting. Once both are right, protocol errors travel to the app's address with the state
    // "s1", while an unknown user gets 401 and no redirect.
    const std::vector<Case> cases = {
        {"a page of someone else's", {{"redirect_uri", "https://elsewhere.example/cb"}}, 400, ""},
        {"no client", {{"client_id", ""}}, 400, ""},
        {"no PKCE", {{"code_challenge", ""}}, 302, "corvane://keycloak?error=invalid_request&state=s1"},
        {"plain PKCE", {{"code_challenge_method", "plain"}}, 302, "corvane://keycloak?error=invalid_request&state=s1"},
        {"another response type", {{"response_type", "token"}}, 302,
         "corvane://keycloak?error=unsupported_response_type&state=s1"},
        {"unknown user", {{"username", "stranger"}}, 401, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto reply = authorize(c.extra);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, c.status);
        EXPECT_EQ(reply->get_header_value("Location"), c.location);
    }

    // Signs in afresh at each call and takes the code from the redirect's query; a redirect
    // without one gives an empty string, which the loop below checks for.
    auto codeOf = [&] {
        auto reply = authorize({});
        auto location = reply ? reply->get_header_value("Location") : std::string();
        auto items = base::URLComponents::fromString(location)->queryItems().value_or(std::vector<base::URLQueryItem>{});
        for (const auto& item : items)
            if (item.name == "code") return item.value.value_or("");
        return std::string();
    };
    // The redirect address is not followed here; it is sent to be compared with the one the code
    // was issued for.
    auto exchange = [&](const std::string& code, const std::string& sentVerifier, const std::string& redirect) {
        return client.Post(tokenPath, httplib::Params{{"grant_type", "authorization_code"}, {"client_id", "crew-app"},
                                                      {"code", code}, {"code_verifier", sentVerifier},
                                                      {"redirect_uri", redirect}});
    };
    // A wrong verifier or another redirect spends the code too.
    for (auto [sentVerifier, redirect] : std::vector<std::pair<std::string, std::string>>{
             {"not-the-verifier", "corvane://keycloak"}, {verifier, "corvane://other"}}) {
        auto code = codeOf();
        ASSERT_FALSE(code.empty());
        auto refused = exchange(code, sentVerifier, redirect);
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 400);
        // This second try is right in every field, so its refusal can only come from the code
        // having been spent by the first.
        auto later = exchange(code, verifier, "corvane://keycloak");
        ASSERT_TRUE(later);
        EXPECT_EQ(later->status, 400);
    }
    // The counterpart to the loop: the same verifier and address succeed with an unspent code, and
    // the repeat after it shows that success spends the code as well.
    auto code = codeOf();
    auto taken = exchange(code, verifier, "corvane://keycloak");
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->status, 200) << taken->body;
    EXPECT_NE(taken->body.find("\"id_token\""), std::string::npos);
    auto twice = exchange(code, verifier, "corvane://keycloak");
    ASSERT_TRUE(twice);
    EXPECT_EQ(twice->status, 400);
}

} // namespace corvane::providertest
