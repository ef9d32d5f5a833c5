// The app's start-up as the start-up's assemblers make it, against the sample
// server and a token endpoint on loopback: a signed-in user's server-status
// change checks get their bearer token from the sign-in.

#include <gtest/gtest.h>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "SampleServer.h"
#include "app/core/CRCoreServices.h"
#include "app/core/CRCorvaneAppCore.h"
#include "app/core/CorvaneAppDelegate.h"
#include "app/theme/CRThemeManager.h"
#include "base/Base64.h"
#include "core/services/CRPersistency.h"
#include "sec/Cipher.h"
#include "base/Clock.h"
#include "base/NotificationCenter.h"
#include "base/RunLoop.h"
#include "server/CRConnectivity.h"
#include "server/CRCurrentServer.h"
#include "server/CRServerNotifications.h"
#include "server/CRServerStatus.h"
#include "server/CRServerStatusManager.h"
#include "server/CRServerStatusManager20.h"
#include "src/app/core/AppCoreTestSupport.h"
#include "src/signin/services/SigninTestSupport.h"
#include "support/TempDir.h"
#include "server/CRSynchronizationManager.h"
#include "server/CRSynchronizeModule.h"
#include "ui/Application.h"

namespace corvane {
namespace {

bool pumpUntil(const std::function<bool()>& condition, double seconds = 10.0) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    base::RunLoop::main().runUntil([&] { return condition() || std::chrono::steady_clock::now() > deadline; },
                                   std::chrono::hours(1));
    return condition();
}

// The identity provider: its discovery document and a password grant that
// accepts "pilot" / "secret" and hands out `token`.
class IdentityProvider {
public:
    explicit IdentityProvider(std::string token) : m_token(std::move(token)) {
        m_server.Get("/.well-known/openid-configuration", [this](const httplib::Request&, httplib::Response& res) {
            std::string issuer = "http://127.0.0.1:" + std::to_string(port);
            res.set_content("{\"issuer\":\"" + issuer + "\",\"authorization_endpoint\":\"" + issuer +
                                "/protocol/openid-connect/auth\",\"token_endpoint\":\"" + issuer +
                                "/protocol/openid-connect/token\"}",
                            "application/json");
        });
        m_server.Post("/protocol/openid-connect/token", [this](const httplib::Request& req, httplib::Response& res) {
            ++grants;
            if (req.body.find("grant_type=password") == std::string::npos ||
                req.body.find("username=pilot") == std::string::npos ||
                req.body.find("password=secret") == std::string::npos) {
                res.status = 401;
                res.set_content(R"({"error":"invalid_grant"})", "application/json");
                return;
            }
            res.set_content("{\"access_token\":\"" + m_token + "\",\"token_type\":\"Bearer\",\"expires_in\":36000}",
                            "application/json");
        });
        m_server.set_keep_alive_max_count(1);
        port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
    }
    ~IdentityProvider() {
        m_server.stop();
        m_thread.join();
    }
    int port = 0;
    std::atomic<int> grants{0};

private:
    std::string m_token;
    httplib::Server m_server;
    std::thread m_thread;
};

// The status messages' change check, as the synchronisation engine's module
// asks it. It carries the token it is handed: the status manager must hand it
// the one the sign-in hands out now.
class StatusMessagesCheck : public CRSynchronizeModule {
public:
    explicit StatusMessagesCheck(std::string url) : m_url(std::move(url)) {}
    std::optional<net::URLRequest> createCheckChangesRequest(const std::string& token) override {
        net::URLRequest request(m_url + "/changes/check");
        request.setValueForHTTPHeaderField("Bearer " + token, "Authorization");
        return request;
    }
    void handleCheckChangesResponseDataWithServerStatus(const std::optional<base::Data>& data,
                                                        CRServerStatus& status) override {
        status.newContentStatusMessages = data && std::string(data->begin(), data->end()) == "true" ? 1 : 0;
    }

private:
    std::string m_url;
};

class AppStartUpTest : public ::testing::Test {
protected:
    void SetUp() override {
        double exp = base::Clock::current().now().timeIntervalSince1970() + 10 * 3600;
        token = testing::jwtWithPayload("{\"sub\":\"pilot\",\"exp\":" + std::to_string(static_cast<long long>(exp)) + "}");
        testsupport::writeFile(content.path() / "rest" / "identity" / "users" / "me.json",
                               R"({"guid":"0f1e","name":"Test Pilot"})");
        sampleserver::SampleServerOptions options;
        options.contentRoot = content.path().string();
        // REST hosts answer only requests that carry the token the provider issued.
        options.bearerToken = token;
        server = std::make_unique<sampleserver::SampleServer>(options);
        ASSERT_TRUE(server->start().ok());
        server->classicService().setServiceChanged("notification", true);
        provider = std::make_unique<IdentityProvider>(token);
        ASSERT_GT(provider->port, 0);

        auto& p = *env.prefs;
        p.setIsOAuthEnabled(true);
        p.setIsKeycloakAuthEnabled(true);
        p.setKeycloakBaseURL("http://127.0.0.1:" + std::to_string(provider->port) + "/protocol/openid-connect");
        p.setOAuthClientID(std::string("crew-app"));
        p.setDefaultServerUrl("http://localhost:" + std::to_string(server->port()));
        p.setCheckServerStatusEnabled(true);

        std::string notifications = "http://notification.default.localhost:" + std::to_string(server->port());
        CRSynchronizeModuleRegistry::registerFactory("CRStatusMessagesSynchronizer", [notifications] {
            return std::make_shared<StatusMessagesCheck>(notifications);
        });
        statusObserver = base::NotificationCenter::defaultCenter().addObserver(
            kServerStatusChangedNotification, nullptr, nullptr, [this] { ++posted; });
    }
    void TearDown() override {
        statusObserver.reset();
        CRSynchronizeModuleRegistry::clear();
        if (server) server->stop();
    }

    testing::SigninEnvironment env;
    testsupport::TempDir content;
    std::string token;
    std::unique_ptr<sampleserver::SampleServer> server;
    std::unique_ptr<IdentityProvider> provider;
    base::ObserverToken statusObserver;
    int posted = 0;
};

TEST_F(AppStartUpTest, ChangeCheckOfASignedInUserSucceeds) {
    CRCoreServices::Options options;
    options.networkAvailable = [] { return true; };
    options.synchronizationManager = std::make_shared<CRSynchronizationManager>();
    options.paths = env.paths();
    options.authenticationServices.keychain = env.keychain();
    CRCoreServices services(*env.prefs, options);
    ASSERT_TRUE(services.verify().ok());
    ASSERT_TRUE(services.serverStatusManager());

    // The user signs in with the password grant, as the login screen does.
    auto& auth = *services.authenticationController();
    auth.setUser(std::string("pilot"));
    auth.setPassword(std::string("secret"));
    std::optional<std::optional<base::Error>> signIn;
    auth.acquireKeycloakAuthTokenWithUserPasswordCompletionHandler(
        "pilot", "secret", [&](std::optional<std::string>, std::optional<base::Error> error) { signIn = error; });
    ASSERT_TRUE(pumpUntil([&] { return signIn.has_value(); }));
    ASSERT_FALSE(*signIn) << (*signIn)->debugDescription();
    ASSERT_EQ(env.prefs->signedInUser(), std::optional<std::string>("Test Pilot"));

    // The classic status manager's timer path runs the module change checks.
    auto& statusManager = *services.serverStatusManager();
    statusManager.checkStatus();
    ASSERT_TRUE(pumpUntil([&] { return !statusManager.isCheckingStatus(); }));
    auto stored = CRServerStatus::lastServerStatus(*env.prefs);
    ASSERT_TRUE(stored) << "the change check did not succeed";
    EXPECT_EQ(stored->newContentStatusMessages, 1);
    ASSERT_TRUE(pumpUntil([&] { return posted == 1; }));

    // The second generation's checker takes its token from the same source.
    CRServerStatus::setLastServerStatus(*env.prefs, std::nullopt);
    auto& checker = *services.serverStatusManager20();
    checker.startServerChangesChecker();
    ASSERT_TRUE(pumpUntil([&] { return !checker.isCheckingChange(); }));
    EXPECT_TRUE(CRServerStatus::lastServerStatus(*env.prefs)) << "the checker's run did not succeed";
    // The stored token was still fresh: the provider was asked only by the sign-in.
    EXPECT_EQ(provider->grants, 1);
}

TEST(CRCoreServicesTest, VerifyNamesWhatTheStartUpLeftUnset) {
    testing::SigninEnvironment env;
    {
        CRCoreServices::Options options;
        options.synchronizationManager = std::make_shared<CRSynchronizationManager>();
        auto persistency = std::make_shared<CRPersistency>(env.paths());
        options.persistency = persistency;
        options.paths = env.paths();
        options.authenticationServices.keychain = env.keychain();
        CRCoreServices services(*env.prefs, options);
        EXPECT_TRUE(services.verify().ok());
        // Each service is handed on as the one the root made.
        EXPECT_TRUE(services.authenticationController());
        EXPECT_TRUE(services.serverStatusManager());
        EXPECT_TRUE(services.serverStatusManager20());
        EXPECT_TRUE(services.connectivity());
        EXPECT_TRUE(services.themeManager());
        EXPECT_EQ(services.persistencyShared(), persistency);
        EXPECT_EQ(services.tokenSource(), services.transferServices().tokenSource);
    }
    // Services made without the synchronisation state would check the server
    // in the middle of a run: the start-up is told.
    {
        CRCoreServices services(*env.prefs);
        auto unset = services.verify();
        ASSERT_FALSE(unset.ok());
        EXPECT_NE(unset.error().localizedDescription().find("CRSynchronizationManager"), std::string::npos);
    }
}

// The app as the program entry starts it against a classic sample server: the
// delegate launches, the core is configured on a later turn in its order, the
// user signs in, and only then does the core check the server for changes;
// in the background the refresh task finds the new content and says so.
TEST(AppCoreStartUpTest, StartsInOrderAndChecksTheServerOnceSignedIn) {
    base::ScopedManualClock clock;
    testing::SigninEnvironment env;
    testsupport::TempDir content;
    sampleserver::SampleServerOptions options;
    options.contentRoot = content.path().string();
    options.user = "pilot";
    const base::Data key(32, 'k'), iv(16, 'i');
    options.password = *sec::Cipher::encryptToBase64("secret", key, iv);
    sampleserver::SampleServer server(options);
    ASSERT_TRUE(server.start().ok());
    server.classicService().setServiceVersion(std::string("6.0"));
    sampleserver::StatusDocument status;
    status.counts = {{"Library", 2}, {"eForms", 1}, {"Interval", 3}};
    server.classicService().setStatusDocument(status);

    auto& p = *env.prefs;
    p.setDefaultServerUrl(server.baseURL());
    // The server a previous launch remembered (a user who upgrades keeps it):
    // the owner of the current server starts from it.
    p.setStringForKey(server.baseURL(), "lastValidServerUrl");
    p.setCheckServerStatusEnabled(true);
    p.setCheckStatusIntervalMinutes(3);

    std::unique_ptr<CRPersistency> persistency;
    std::vector<std::string> events, alerts;
    std::int64_t indexState = CRIndexingControl::kIdle;
    bool crashed = false;
    auto sync = std::make_shared<CRSynchronizationManager>();
    auto recorder = std::make_shared<testing::RecordingCollaborators>(events, alerts, sync, indexState, crashed);
    CRCoreServices::Options serviceOptions;
    serviceOptions.networkAvailable = [] { return true; };
    serviceOptions.synchronizationManager = sync;
    // The services read the time the run loop's timers run on.
    serviceOptions.clock = clock.shared();
    serviceOptions.paths = env.paths();
    serviceOptions.authenticationServices.keychain = env.keychain();
    CRCorvaneAppCore::Collaborators collaborators;
    collaborators.services = std::make_unique<CRCoreServices>(p, std::move(serviceOptions));
    collaborators.synchronizationManager = sync;
    collaborators.modules = recorder;
    collaborators.synchronization = recorder;
    collaborators.indexing = recorder;
    collaborators.peers = recorder;
    collaborators.crashReporter = recorder;
    collaborators.alerts = recorder;
    CRCorvaneAppCore::Options coreOptions;
    coreOptions.openStore = [&] {
        persistency = std::make_unique<CRPersistency>(env.paths());
        return persistency->managedObjectContext() != nullptr;
    };
    coreOptions.saveStore = [] {};
    auto made = CRCorvaneAppCore::create(p, std::move(collaborators), std::move(coreOptions));
    ASSERT_TRUE(made) << made.error().localizedDescription();
    auto core = *made;
    ASSERT_TRUE(core->services().verify().ok());
    EXPECT_EQ(core->services().currentServer()->currentEndpoint().baseURL, server.baseURL());
    CorvaneAppDelegate delegate(core, {std::make_shared<testing::RecordingOpener>(), recorder, recorder});
    ASSERT_TRUE(delegate.applicationDidFinishLaunchingWithOptions());

    base::DispatchQueue::main().async([core] { core->configureCore(); });
    EXPECT_FALSE(core->isConfigured()) << "the core is configured on a later turn, not while launching";
    ASSERT_TRUE(pumpUntil([&] { return core->isConfigured(); }));
    const auto& steps = core->completedSteps();
    auto at = [&](const char* name) { return std::find(steps.begin(), steps.end(), name) - steps.begin(); };
    EXPECT_LT(at("managedConfiguration"), at("store"));
    EXPECT_LT(at("store"), at("modules"));
    EXPECT_LT(at("credentials"), at("coreTasks"));
    EXPECT_EQ(at("permissions"), static_cast<long>(steps.size())) << "the classic back end asks no permissions";
    EXPECT_EQ(std::count(events.begin(), events.end(), "modules"), 1) << "the modules were not loaded once";
    // Nobody is signed in yet: nothing asked the server.
    EXPECT_EQ(server.classicService().callCount("CheckStatus"), 0);

    auto& auth = *core->services().authenticationController();
    auth.setUser(std::string("pilot"));
    auth.setPassword(std::string("secret"));
    std::optional<bool> signedIn;
    auth.authenticateWithUserPasswordTenantCompletionHandler("pilot", "secret", auth.tenant(),
                                                             [&](bool ok, std::optional<base::Error>) { signedIn = ok; });
    ASSERT_TRUE(pumpUntil([&] { return signedIn.has_value(); }));
    ASSERT_TRUE(*signedIn);

    // The sign-in starts the periodic check, which runs at once.
    auto& statusManager = *core->services().serverStatusManager();
    ASSERT_TRUE(pumpUntil([&] {
        auto latest = statusManager.latestServerStatus();
        return latest && latest->newContentLibrary == 2;
    })) << "the signed-in user's change check did not succeed";
    EXPECT_GE(server.classicService().callCount("CheckStatus"), 1);

    // In the background the checks stop and the refresh runs 5 minutes later.
    base::NotificationCenter::defaultCenter().post(ui::Application::kDidEnterBackgroundNotification);
    EXPECT_FALSE(statusManager.isRunningPeriodically());
    clock.advance(std::chrono::seconds(301));
    auto& notifications = *core->notificationCenter();
    ASSERT_TRUE(pumpUntil([&] { return !notifications.deliveredNotifications().empty(); }))
        << "the background run posted nothing";
    EXPECT_EQ(notifications.deliveredNotifications()[0].request.body, "Released content: Documents,eForms");
    ASSERT_TRUE(pumpUntil([&] {
        return core->scheduler()->pendingTaskRequestEarliestBeginDate(CRCorvaneAppCore::kCheckServerChangesTask)
            .has_value();
    })) << "the next run was not scheduled";
    core.reset();
}

} // namespace
} // namespace corvane
