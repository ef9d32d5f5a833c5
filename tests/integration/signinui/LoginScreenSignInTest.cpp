// The login screen driven as a user would: the classic sign-in against the
// sample server, the password grant against a token endpoint on loopback, and
// the authorisation-code flow against the test OpenID provider.

#include <gtest/gtest.h>

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "integration/OIDCTestProvider.h"
#include "SampleServer.h"
#include "base/Base64.h"
#include "base/RunLoop.h"
#include "sec/Cipher.h"
#include "server/CRClassicCredentials.h"
#include "server/CRCurrentServer.h"
#include "server/CRRequestManager.h"
#include "src/signin/screens/SigninScreenTestSupport.h"
#include "ui/Button.h"
#include "ui/StackView.h"
#include "ui/TextField.h"

namespace corvane {
namespace {

// Upper bounds for answers from servers on loopback; a passing test goes on
// as soon as the answer is there. The browser flows start Node.js processes,
// which take many seconds on a loaded two-core machine.
constexpr double kLocalWait = 15.0;
// Taken by the sign-in and sign-out waits of the code flow; the other waits keep the shorter
// default.
constexpr double kBrowserWait = 60.0;

// Serves the main run loop until the condition holds or the deadline passes. The deadline sits
// inside the predicate, so the one-hour limit given to runUntil does not decide the wait. The
// condition is evaluated again for the result, so false means it still did not hold at the end. It
// runs many times and should have no side effects.
bool pumpUntil(const std::function<bool()>& condition, double seconds = kLocalWait) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    base::RunLoop::main().runUntil([&] { return condition() || std::chrono::steady_clock::now() > deadline; },
                                   std::chrono::hours(1));
    return condition();
}

// Text for failure messages, for example "Error / Service is unavailable". It only looks at the
// alert and leaves it on the screen; takeAlert is what the tests use to deal with an expected one.
std::string alertText(const ui::ScreenDriver& driver) {
    auto* alert = driver.currentAlert();
    return alert ? alert->title() + " / " + alert->message() : std::string("<no alert>");
}

// Returns void because gtest's ASSERT macros need that. A failed ASSERT leaves only this helper,
// so the calling test carries on with its next line.
void typeInto(ui::ScreenDriver& driver, ui::TextField& field, const std::string& text) {
    // The field then holds just `text`, whatever an earlier attempt left there: the second try
    // must send "secret", not something joined to "wrong".
    field.setText("");
    ASSERT_TRUE(driver.typeText(field, text));
}

// The sign-in screens' environment with the classic cipher key and IV the
// sample server's credentials are kept under.
class LoginScreenEnvironment : public testing::SigninScreenEnvironment {
public:
    // The base class has to be constructed first, since prefs() comes from it; the key and IV are
    // added to its settings afterwards.
    explicit LoginScreenEnvironment(CRAuthenticationController::Services services = {})
        : SigninScreenEnvironment(std::move(services)) {
        // The same 32 bytes of 'k' and 16 bytes of 'i' that ClassicLoginTest::SetUp encrypts with.
        // If either side changed alone, the password sent by the app would no longer match the one
        // the server holds.
        prefs().setStringForKey(base::Base64::encode(std::string(32, 'k')), "classicCredentialKey");
        prefs().setStringForKey(base::Base64::encode(std::string(16, 'i')), "classicCredentialIV");
    }
};

// A sample server and a screen environment that share one user and one cipher key. The order in
// SetUp matters: the server's address is known only after start(), so the default server URL is
// set last. The address goes into the settings before a test opens the screen.
class ClassicLoginTest : public ::testing::Test {
protected:
    void SetUp() override {
        sampleserver::SampleServerOptions options;
        options.contentRoot = content.path().string();
        options.user = "pilot";
        // The classic server receives the password in its cipher form (keys of the test settings).
        const base::Data key(32, 'k'), iv(16, 'i');
        options.password = *sec::Cipher::encryptToBase64("secret", key, iv);
        server = std::make_unique<sampleserver::SampleServer>(options);
        ASSERT_TRUE(server->start().ok());
        // Differs from the "5.0" of the previous endpoint in the test, so the stored version tells
        // which server is current.
        server->classicService().setServiceVersion(std::string("6.0"));
        t.prefs().setDefaultServerUrl(server->baseURL());
    }
    // Members are destroyed in reverse order: first the app's environment, then the server, and
    // last the directory the server reads its content from.
    testsupport::TempDir content;
    std::unique_ptr<sampleserver::SampleServer> server;
    LoginScreenEnvironment t;
};

// Both attempts use one screen and one `calls` list. The first must change nothing that is stored
// and must not call the handler; the second must replace the endpoint, store the user and close
// the screen.
TEST_F(ClassicLoginTest, WrongPasswordShowsTheServersMessageThenTheRightOneSignsIn) {
    // The server the app talked to before: a failed attempt must leave it current.
    const CRServerEndpoint previous{"https://previous.example.test", "default", std::string("5.0")};
    t.controller->currentServer()->setEndpoint(previous);
    // One entry for each call of the completion handler, as (signedIn, cancelled), so a handler
    // called twice shows up as well as a wrong result.
    std::vector<std::pair<bool, bool>> calls;
    CRLoginViewController::displayLogin(t.context(), [&](bool signedIn, bool cancelled) { calls.push_back({signedIn, cancelled}); });
    // Serves the work queued by displayLogin, so that the screen is there to be looked up.
    ui::runMainLoopUntilIdle();
    auto* screen = t.loginScreen();
    ASSERT_TRUE(screen);
    typeInto(t.driver, *screen->userTextField(), "pilot");
    typeInto(t.driver, *screen->passwordTextField(), "wrong");
    ASSERT_TRUE(t.driver.tap(*screen->loginButton()));
    ASSERT_TRUE(pumpUntil([&] { return t.driver.currentAlert() != nullptr; }));
    // The button has to be usable again, or the user could not make the second attempt.
    EXPECT_TRUE(screen->loginButton()->isEnabled());
    auto [title, message] = t.takeAlert();
    EXPECT_EQ(title, "Password Error");
    // Compared exactly, including the space and line break at the end of the server's text.
    EXPECT_EQ(message, "Wrong Password \n");
    // The attempt left nothing behind.
    EXPECT_EQ(t.controller->user(), "");
    EXPECT_EQ(t.controller->password(), "");
    EXPECT_FALSE(t.prefs().signedInUser());
    auto current = t.controller->currentServer()->currentEndpoint();
    EXPECT_EQ(current.baseURL, previous.baseURL);
    EXPECT_EQ(current.backendVersion, previous.backendVersion);
    // These two settings are the stored side of the current endpoint; checking them as well shows
    // that a failed attempt does not leak into what is kept.
    EXPECT_EQ(t.prefs().stringForKey("lastValidServerUrl"), std::optional<std::string>(previous.baseURL));
    EXPECT_EQ(t.prefs().stringForKey("backendVersion"), previous.backendVersion);
    // A wrong password is not an outcome of the screen: the handler stays silent while the user
    // can still try again.
    EXPECT_TRUE(calls.empty());
    // The same object, so the pointer taken before the failed attempt is still good for the steps
    // below.
    ASSERT_EQ(t.loginScreen(), screen);

    typeInto(t.driver, *screen->passwordTextField(), "secret");
    ASSERT_TRUE(t.driver.tap(*screen->loginButton()));
    // An alert also ends the wait, so an unexpected refusal fails at once with its text on the
    // next line instead of using up the whole time limit.
    ASSERT_TRUE(pumpUntil([&] { return !calls.empty() || t.driver.currentAlert(); })) << "no answer";
    ASSERT_FALSE(t.driver.currentAlert()) << alertText(t.driver);
    ui::runMainLoopUntilIdle();
    EXPECT_EQ(calls, (std::vector<std::pair<bool, bool>>{{true, false}}));
    EXPECT_FALSE(t.loginScreen());
    EXPECT_EQ(t.prefs().signedInUser(), std::optional<std::string>("pilot"));
    EXPECT_EQ(t.controller->password(), "secret");
    EXPECT_EQ(t.controller->currentServer()->currentEndpoint().baseURL, server->baseURL());
    EXPECT_EQ(t.prefs().stringForKey("lastValidServerUrl"), std::optional<std::string>(server->baseURL()));
    EXPECT_EQ(t.prefs().stringForKey("backendVersion"), std::optional<std::string>("6.0"));
    // At least one call for each of the two attempts; the lower bound leaves room for further
    // calls.
    EXPECT_GE(server->classicService().callCount("CheckUser"), 2);
}

// A provider token endpoint that accepts the password "secret" only.
class TokenEndpoint {
public:
    // Sets up the handler and binds before the thread starts, so `port` is final when the
    // constructor returns and the test can put it into the settings straight away.
    TokenEndpoint() {
        m_server.Post("/protocol/openid-connect/token", [this](const httplib::Request& request, httplib::Response& response) {
            // Counted before the password is checked, so refused requests are included.
            ++requests;
            // The form body must contain both parts; a request with the right password but another
            // grant type gets the 401 as well.
            if (request.body.find("password=secret") == std::string::npos ||
                request.body.find("grant_type=password") == std::string::npos) {
                // An OAuth error reply. The test looks for its error_description in the alert, so
                // the two texts have to stay in step.
                response.status = 401;
                response.set_content(R"({"error":"invalid_grant","error_description":"Invalid user credentials"})",
                                     "application/json");
                return;
            }
            response.set_content(R"({"access_token":"access-1","refresh_token":"refresh-1","token_type":"Bearer","expires_in":300})",
                                 "application/json");
        });
        // One request per connection: stopping waits for connections kept alive.
        m_server.set_keep_alive_max_count(1);
        // The system picks a free port, so test runs side by side do not collide. The test checks
        // that the value is above 0 before using it.
        port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        // The socket is bound and listening before listen_after_bind starts
        // accepting, so connections made now wait in the backlog.
    }
    ~TokenEndpoint() {
        // Stop comes before join: listen_after_bind returns only once the server is stopped, so
        // joining first would wait forever. Leaving out the join would end the process, because a
        // std::thread must not be destroyed while joinable.
        m_server.stop();
        m_thread.join();
    }
    int port = 0;
    // Atomic because the server's threads increment it while the test reads it on the main thread.
    std::atomic<int> requests{0};

private:
    httplib::Server m_server;
    std::thread m_thread;
};

// The identity service's "users"/"me" of the content server; `bearer`, when
// given, receives the Authorization header of the last request.
CRAuthenticationController::Services identityServiceFake(std::shared_ptr<std::string> bearer = nullptr) {
    CRAuthenticationController::Services s;
    s.isNetworkAvailable = [] { return true; };
    // The lambda holds its own share of `bearer`, so the string stays valid as long as the
    // services do, even if the test has let go of it.
    s.sendRequest = [bearer](const net::URLRequest& request, CRAuthenticationController::ResponseCompletion done) {
        // The password grant goes to the real token endpoint on loopback.
        if (request.url().find("/protocol/openid-connect/token") != std::string::npos) {
            CRRequestManager::create()->addWithRequestCompletionBlock(request, std::move(done));
            return;
        }
        if (bearer) *bearer = request.valueForHTTPHeaderField("Authorization").value_or("");
        // Answered before the call returns, with the name the tests later expect as the signed-in
        // user.
        done(testing::jsonReply(request, 200, R"({"guid":"0f1e","name":"Test Pilot"})"));
    };
    return s;
}

// Two requests reach the token endpoint, first refused and then granted. The user's name comes
// from the faked identity service, so signedInUser is "Test Pilot" while the controller's user
// stays the typed "pilot".
TEST(PasswordGrantLoginTest, WrongPasswordShowsTheProvidersErrorThenTheRightOneSignsIn) {
    TokenEndpoint provider;
    ASSERT_GT(provider.port, 0);
    LoginScreenEnvironment t(identityServiceFake());
    auto& p = t.prefs();
    p.setIsOAuthEnabled(true);
    // With OAuth on, this switch chooses the mode: true keeps the form and sends the password to
    // the token endpoint, false goes to the browser.
    p.setIsKeycloakAuthEnabled(true);
    // The path has to match the one TokenEndpoint serves, which is this base followed by "/token".
    p.setKeycloakBaseURL("http://127.0.0.1:" + std::to_string(provider.port) + "/protocol/openid-connect");
    p.setOAuthClientID(std::string("crew-app"));
    p.setDefaultServerUrl(std::string("https://crew.example.test"));

    std::vector<std::pair<bool, bool>> calls;
    CRLoginViewController::displayLogin(t.context(), [&](bool signedIn, bool cancelled) { calls.push_back({signedIn, cancelled}); });
    ui::runMainLoopUntilIdle();
    auto* screen = t.loginScreen();
    ASSERT_TRUE(screen);
    typeInto(t.driver, *screen->userTextField(), "pilot");
    typeInto(t.driver, *screen->passwordTextField(), "wrong");
    ASSERT_TRUE(t.driver.tap(*screen->loginButton()));
    ASSERT_TRUE(pumpUntil([&] { return t.driver.currentAlert() != nullptr; }));
    auto [title, message] = t.takeAlert();
    EXPECT_EQ(title, "Error");
    // The server's own reply, as every other reply of the back end reports it.
    EXPECT_NE(message.find("Invalid user credentials"), std::string::npos) << message;
    EXPECT_EQ(t.controller->user(), ""); // a failed grant stores nothing
    EXPECT_FALSE(p.signedInUser());
    ASSERT_EQ(t.loginScreen(), screen);
    EXPECT_TRUE(screen->loginButton()->isEnabled());

    typeInto(t.driver, *screen->passwordTextField(), "secret");
    // The first attempt tapped the button; this one submits with the return key, so both ways of
    // sending the form are covered.
    ASSERT_TRUE(t.driver.pressReturn(*screen->passwordTextField()));
    ASSERT_TRUE(pumpUntil([&] { return !calls.empty() || t.driver.currentAlert(); })) << "no answer";
    ASSERT_FALSE(t.driver.currentAlert()) << alertText(t.driver);
    ui::runMainLoopUntilIdle();
    EXPECT_EQ(calls, (std::vector<std::pair<bool, bool>>{{true, false}}));
    EXPECT_FALSE(t.loginScreen());
    EXPECT_EQ(t.controller->user(), "pilot");
    EXPECT_EQ(t.controller->password(), "secret");
    EXPECT_EQ(t.controller->token(), std::optional<std::string>("access-1"));
    EXPECT_EQ(p.signedInUser(), std::optional<std::string>("Test Pilot"));
    // One request for each attempt: the 401 and then the grant. A silent retry would raise the
    // number.
    EXPECT_EQ(provider.requests, 2);
}

// The authorisation-code mode: no form for signing in, the provider's pages in the browser.
void useAuthorizationCodeMode(CRPreferences& p, const std::string& keycloakBaseURL) {
    p.setIsOAuthEnabled(true);
    // The one setting that differs in kind from the password grant test; it takes the form away
    // and brings in the browser.
    p.setIsKeycloakAuthEnabled(false);
    p.setKeycloakBaseURL(keycloakBaseURL);
    p.setOAuthClientID(std::string("crew-app"));
    // Nothing has to answer at this address, since identityServiceFake replies to the user details
    // request itself.
    p.setDefaultServerUrl(std::string("https://crew.example.test"));
}

// One controller and browser go through sign-in and sign-out, and both start with the same
// displayLogin call. What that call opens depends on whether a user is signed in: first the
// browser, then the screen with its Logout button.
TEST(AuthorizationCodeLoginTest, SignsInInTheBrowserThenTheScreenSignsOutAtTheProvider) {
    auto bearer = std::make_shared<std::string>();
    LoginScreenEnvironment t(identityServiceFake(bearer));
    // Declared after the environment, so the provider is gone before the directory holding its
    // log.
    testing::OIDCTestProvider provider(t.env.root() / "provider.log");
    ASSERT_NE(provider.port, 0) << "the test provider did not start (npm install in tests/oidc-provider?)";
    auto& p = t.prefs();
    useAuthorizationCodeMode(p, provider.baseURL());
    auto browser = std::make_shared<testing::ScriptedBrowser>(*t.controller);
    // Has to happen before displayLogin, which starts the browser flow without any further tap.
    t.controller->setUserAgent(browser);

    std::vector<std::pair<bool, bool>> calls;
    auto record = [&](bool signedIn, bool cancelled) { calls.push_back({signedIn, cancelled}); };
    CRLoginViewController::displayLogin(t.context(), record);
    ui::runMainLoopUntilIdle();
    EXPECT_FALSE(t.loginScreen()); // the browser takes the place of the form
    ASSERT_TRUE(pumpUntil([&] { return !calls.empty() || t.driver.currentAlert(); }, kBrowserWait))
        << "no answer; the browser ended at " << browser->lastRedirect();
    ASSERT_FALSE(t.driver.currentAlert()) << alertText(t.driver);
    EXPECT_EQ(calls, (std::vector<std::pair<bool, bool>>{{true, false}}));
    EXPECT_EQ(browser->pagesShown, 1);
    EXPECT_TRUE(browser->redirectTaken);
    auto token = t.controller->token();
    ASSERT_TRUE(token);
    EXPECT_TRUE(t.controller->idToken());
    EXPECT_TRUE(t.controller->refreshToken());
    EXPECT_FALSE(t.controller->isAccessTokenExpired());
    // The access token just obtained is also the one sent to the identity service.
    EXPECT_EQ(*bearer, "Bearer " + *token);
    EXPECT_EQ(p.signedInUser(), std::optional<std::string>("Test Pilot"));
    EXPECT_FALSE(t.loginScreen());

    // Signed in, the same entry opens the screen for signing out, without the form.
    calls.clear();
    CRLoginViewController::displayLogin(t.context(), record);
    ui::runMainLoopUntilIdle();
    auto* screen = t.loginScreen();
    ASSERT_TRUE(screen);
    EXPECT_TRUE(screen->inputForm()->isHidden());
    EXPECT_FALSE(screen->userInfoView()->isHidden());
    // The same button serves both directions; its tag and title show that it now signs out.
    EXPECT_EQ(screen->loginButton()->tag(), 1);
    EXPECT_EQ(screen->loginButton()->titleForState(ui::ControlState::Normal), std::optional<std::string>("Logout"));
    ASSERT_TRUE(t.driver.tap(*screen->loginButton()));
    ui::runMainLoopUntilIdle();
    // Answers the confirmation through its "Logout" button; the sign-out goes on from there.
    auto [title, message] = t.takeAlert("Logout");
    EXPECT_EQ(title, "Logout");
    EXPECT_EQ(message,
              "Your briefings with their notes, eForms and reports, the library's documents, news and messages, "
              "weblinks and apps, and the files in the transfer area will be permanently removed from this device.");
    // The provider ends its session in the browser; the screen closes half a second after.
    ASSERT_TRUE(pumpUntil([&] { return !calls.empty() || t.driver.currentAlert(); }, kBrowserWait))
        << "no answer; the browser ended at " << browser->lastRedirect();
    ASSERT_FALSE(t.driver.currentAlert()) << alertText(t.driver);
    ui::runMainLoopUntilIdle();
    // Signing out is reported as (false, true), unlike a failed sign-in, which gives (false,
    // false).
    EXPECT_EQ(calls, (std::vector<std::pair<bool, bool>>{{false, true}}));
    // The count continues from the sign-in: one page for signing in and one for ending the
    // session.
    EXPECT_EQ(browser->pagesShown, 2);
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(browser->lastRedirect().rfind("corvane://keycloak", 0), 0u) << browser->lastRedirect();
    EXPECT_FALSE(t.loginScreen());
    EXPECT_FALSE(p.signedInUser());
    EXPECT_FALSE(t.controller->token());
    EXPECT_FALSE(t.controller->refreshToken());
    EXPECT_FALSE(t.controller->idToken());
}

// A port on loopback on which nothing listens.
int closedPort() {
    // Binds a socket to learn a free port and closes it without ever calling listen, so a
    // connection to that port finds no server. Returns 0 when bind or getsockname fails, which the
    // caller checks for.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    int port = 0;
    // The port was left at 0 by the initialiser, which asks the system to choose one; getsockname
    // then reads back which it was.
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

// A browser that cannot be opened.
class NoBrowser : public oidc::ExternalUserAgent {
public:
    // Counts the attempt before failing, so a test can tell a browser that was tried and refused
    // from one that was never asked for.
    base::Result<void> presentURL(const std::string&) override {
        ++pagesShown;
        return base::Error("test.browser", 1, "No browser");
    }
    std::atomic<int> pagesShown{0};
};

// Sign-ins that cannot complete end in the alert "Error", the handler called
// once with (false, false), no screen and nothing stored.
TEST(AuthorizationCodeLoginTest, FailuresShowAnErrorAndReportNoSignIn) {
    // One row for each failure: whether a provider runs, the text expected in the alert, and how
    // often the browser is asked for a page.
    struct Case {
        const char* name;
        bool providerRunning;
        const char* messagePart;
        int pagesShown;
    };
    // Without a provider the sign-in fails before the browser is needed, hence 0 pages; with one
    // it gets as far as the browser, which refuses its single page.
    const Case cases[] = {
        {"provider unreachable", false, "Service is unavailable", 0},
        {"browser cannot open", true, "Authentication failed", 1},
    };
    for (const auto& c : cases) {
        // Adds the row's name to failure messages, which would otherwise look the same for both
        // rows.
        SCOPED_TRACE(c.name);
        // A new environment for each row, so no settings, tokens or alerts carry over from the one
        // before.
        LoginScreenEnvironment t(identityServiceFake());
        // Stays null in the unreachable case. It is declared after the environment, so it ends
        // first, while the directory of its log still exists.
        std::unique_ptr<testing::OIDCTestProvider> provider;
        std::string baseURL;
        if (c.providerRunning) {
            provider = std::make_unique<testing::OIDCTestProvider>(t.env.root() / "provider.log");
            ASSERT_NE(provider->port, 0) << "the test provider did not start";
            baseURL = provider->baseURL();
        } else {
            int port = closedPort();
            ASSERT_NE(port, 0);
            baseURL = "http://127.0.0.1:" + std::to_string(port) + "/protocol/openid-connect";
        }
        useAuthorizationCodeMode(t.prefs(), baseURL);
        auto browser = std::make_shared<NoBrowser>();
        t.controller->setUserAgent(browser);

        std::vector<std::pair<bool, bool>> calls;
        CRLoginViewController::displayLogin(t.context(), [&](bool signedIn, bool cancelled) { calls.push_back({signedIn, cancelled}); });
        // Waits for the handler rather than the alert, because a failed sign-in in this mode does
        // report back; the wrong password in the form does not.
        ASSERT_TRUE(pumpUntil([&] { return !calls.empty(); }));
        ui::runMainLoopUntilIdle();
        EXPECT_EQ(calls, (std::vector<std::pair<bool, bool>>{{false, false}}));
        auto [title, message] = t.takeAlert();
        EXPECT_EQ(title, "Error");
        EXPECT_NE(message.find(c.messagePart), std::string::npos) << message;
        // Together with the message this shows at which step the sign-in stopped.
        EXPECT_EQ(browser->pagesShown, c.pagesShown);
        EXPECT_FALSE(t.loginScreen());
        EXPECT_FALSE(t.prefs().signedInUser());
        EXPECT_FALSE(t.controller->token());
    }
}

} // namespace
} // namespace corvane
