// Sign-in against a real OpenID provider on loopback (tests/oidc-provider):
// the test plays the browser, the app exchanges the code, refreshes after
// expiry and ends the session.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <thread>

#include "base/Clock.h"
#include "base/RunLoop.h"
#include "net/HTTPURLResponse.h"
#include "oidc/ExternalUserAgent.h"
#include "server/CRResponse.h"
#include "signin/CRAuthenticationController.h"
#include "src/signin/SigninTestSupport.h"

extern char** environ;

namespace corvane {
namespace {

using namespace std::chrono_literals;
const std::string kProviderDir = std::string(CORVANE_SOURCE_DIR) + "/tests/oidc-provider";

// The provider process, stopped with the object.
class Provider {
public:
    explicit Provider(const std::filesystem::path& logFile) {
        std::string node = "node", script = kProviderDir + "/provider.mjs";
        char* argv[] = {node.data(), script.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&m_pid, "node", &actions, nullptr, argv, environ) != 0) m_pid = 0;
        posix_spawn_file_actions_destroy(&actions);
        for (int i = 0; i < 200 && m_pid && port == 0; ++i) {
            std::this_thread::sleep_for(50ms);  // waiting for another process to start, not for timing
            std::ifstream in(logFile);
            std::string word;
            while (in >> word) {
                if (word == "listening") in >> port;
            }
        }
    }
    ~Provider() {
        if (m_pid) {
            kill(m_pid, SIGTERM);
            int status = 0;
            waitpid(m_pid, &status, 0);
        }
    }
    int port = 0;

private:
    pid_t m_pid = 0;
};

// Runs tests/oidc-provider/browse.mjs on the page and hands the redirect to the app.
class ScriptedBrowser : public oidc::ExternalUserAgent {
public:
    explicit ScriptedBrowser(CRAuthenticationController& controller) : m_controller(controller) {}
    base::Result<void> presentURL(const std::string& url) override {
        ++pagesShown;
        std::thread([this, url] {
            std::string command = "node";
            std::string script = kProviderDir + "/browse.mjs";
            std::string page = url;
            int fds[2];
            if (pipe(fds) != 0) return;
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
            posix_spawn_file_actions_addclose(&actions, fds[0]);
            char* argv[] = {command.data(), script.data(), page.data(), nullptr};
            pid_t pid = 0;
            int rc = posix_spawnp(&pid, "node", &actions, nullptr, argv, environ);
            posix_spawn_file_actions_destroy(&actions);
            close(fds[1]);
            std::string out;
            std::array<char, 512> buf;
            ssize_t n;
            while ((n = read(fds[0], buf.data(), buf.size())) > 0) out.append(buf.data(), static_cast<std::size_t>(n));
            close(fds[0]);
            if (rc == 0) waitpid(pid, nullptr, 0);
            while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
            lastRedirect = out;
            m_controller.handleRedirectURL(out);
        }).detach();
        return {};
    }
    std::atomic<int> pagesShown{0};
    std::string lastRedirect;

private:
    CRAuthenticationController& m_controller;
};

class OIDCProviderSignInTest : public ::testing::Test {
protected:
    void SetUp() override {
        provider = std::make_unique<Provider>(env.root() / "provider.log");
        ASSERT_NE(provider->port, 0) << "the test provider did not start (npm install in tests/oidc-provider?)";
        auto& p = *env.prefs;
        p.setIsOAuthEnabled(true);
        p.setIsKeycloakAuthEnabled(false);
        p.setKeycloakBaseURL("http://127.0.0.1:" + std::to_string(provider->port) + "/protocol/openid-connect");
        p.setOAuthClientID(std::string("crew-app"));
        p.setDefaultServerUrl(std::string("https://crew.example.test"));
        CRAuthenticationController::Services s;
        s.isNetworkAvailable = [] { return true; };
        s.configureBackend = [](auto done) { done(std::nullopt); };
        // The identity service's "users"/"me" of the content server.
        s.sendRequest = [this](const net::URLRequest& request, CRAuthenticationController::ResponseCompletion done) {
            ++userDetailsRequests;
            lastBearer = request.valueForHTTPHeaderField("Authorization").value_or("");
            std::string body = R"({"guid":"0f1e","name":"Test Pilot"})";
            auto head = std::make_shared<net::HTTPURLResponse>(request.url(), 200, std::map<std::string, std::string>{},
                                                               static_cast<std::int64_t>(body.size()));
            done(std::make_shared<CRResponse>(request, head, base::dataFromString(body), std::nullopt));
        };
        controller = std::make_unique<CRAuthenticationController>(p, s);
        browser = std::make_shared<ScriptedBrowser>(*controller);
        controller->setUserAgent(browser);
    }

    struct Answer {
        bool done = false;
        std::optional<std::string> token;
        std::optional<base::Error> error;
    };
    void acquire(Answer& a) {
        controller->acquireTokenWithCompletionHandler([&a](auto token, auto error) {
            a.token = token;
            a.error = error;
            a.done = true;
        });
    }
    void wait(const std::function<bool()>& done) { base::RunLoop::main().runUntil(done, 30s); }

    testing::SigninEnvironment env;
    std::unique_ptr<Provider> provider;
    std::unique_ptr<CRAuthenticationController> controller;
    std::shared_ptr<ScriptedBrowser> browser;
    std::atomic<int> userDetailsRequests{0};
    std::string lastBearer;
};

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
        base::ScopedManualClock clock;
        clock.clock().setWallClock(realNow + base::Duration(200));
        ASSERT_TRUE(controller->isAccessTokenExpired());
        Answer a, b;
        acquire(a);
        acquire(b);
        wait([&] { return a.done && b.done; });
        ASSERT_TRUE(a.done && b.done);
        ASSERT_FALSE(a.error) << a.error->debugDescription();
        ASSERT_FALSE(b.error) << b.error->debugDescription();
        EXPECT_EQ(a.token, b.token);
        EXPECT_NE(a.token, first.token);
        EXPECT_NE(controller->refreshToken(), oldRefresh);  // rotated once: a second use would have failed
        EXPECT_EQ(browser->pagesShown, 1);
    }

    // The refreshed session ends at the provider.
    std::optional<std::optional<base::Error>> ended;
    controller->logoutWithCompletionHandler([&](auto error) { ended = error; });
    wait([&] { return ended.has_value(); });
    ASSERT_TRUE(ended.has_value());
    EXPECT_FALSE(ended->has_value()) << (*ended)->debugDescription();
    EXPECT_EQ(browser->pagesShown, 2);
    EXPECT_NE(browser->lastRedirect.find("corvane://keycloak"), std::string::npos);

    // No token reached the user-defaults file.
    std::string defaults = testsupport::readFile(env.defaultsFile());
    EXPECT_EQ(defaults.find(*first.token), std::string::npos);
    EXPECT_EQ(defaults.find(*controller->idToken()), std::string::npos);
}

} // namespace
} // namespace corvane
