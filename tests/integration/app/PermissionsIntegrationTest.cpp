// The server's module permissions against the sample server on loopback: each
// user's answer switches the modules of the module manager; an answer that
// cannot be read keeps them.

#include <gtest/gtest.h>

#include <chrono>

#include "SampleServer.h"
#include "app/modules/CRAppModuleManager.h"
#include "app/modules/CRModuleBase.h"
#include "app/modules/CRModuleNotifications.h"
#include "app/modules/CRPermissionManager.h"
#include "base/NotificationCenter.h"
#include "base/RunLoop.h"
#include "server/CRCurrentServer.h"
#include "src/core/services/CRPreferencesTestSupport.h"
#include "src/server/ServerTestSupport.h"
#include "support/TempDir.h"

namespace corvane {
namespace {

// Runs the main run loop, so that answers posted to it are handled while the test waits. The
// deadline is part of the predicate; the hour given to runUntil is only an upper bound far beyond
// the default 10 seconds. The condition is asked again at the end, so the result says whether it
// holds, not merely that the waiting is over.
bool pumpFor(const std::function<bool()>& condition, double seconds = 10.0) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    base::RunLoop::main().runUntil([&] { return condition() || std::chrono::steady_clock::now() > deadline; },
                                   std::chrono::hours(1));
    return condition();
}

base::Value record(const std::string& className, const std::string& name, bool enabled) {
    return base::Value(base::ValueDictionary{{"class", className}, {"title", name}, {"name", name}, {"enabled", enabled}});
}

class PermissionsIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        sampleserver::SampleServerOptions options;
        options.contentRoot = content.path().string();
        // Users without permissions of their own need the service's token.
        options.bearerToken = "service-token";
        server = std::make_unique<sampleserver::SampleServer>(options);
        ASSERT_TRUE(server->start().ok());
        prefs = env.start();
        currentServer = std::make_shared<CRCurrentServer>(*prefs);
        // The port is known only once the server has started, so the endpoint has to be set after
        // start().
        currentServer->setEndpoint(CRServerEndpoint{"http://localhost:" + std::to_string(server->port())});
        // Registered under the class names that the records below use, and before reloadModules().
        // The four classes share one plain base module, so the modules of a test differ only in
        // their record: name, title and whether they are enabled.
        for (const char* name : {"CRModuleHome", "CRModuleDocumentation", "CRModuleConfirmation", "CRModuleNotices"})
            CRModuleRegistry::registerFactory(name, [] { return std::make_shared<CRModuleBase>(); });
        // The starting point of both tests: home and notices on, documentation and confirmation
        // off. A test that expects nothing to change compares with exactly this list.
        prefs->setAvailableModules(base::ValueArray{record("CRModuleHome", "moduleHome", true),
                                                    record("CRModuleDocumentation", "moduleDocumentation", false),
                                                    record("CRModuleConfirmation", "moduleConfirmation", false),
                                                    record("CRModuleNotices", "moduleNotices", true)});
        manager = CRAppModuleManager::create(*prefs);
        manager->reloadModules();
        // Added after the modules are set up and loaded, so that a notification posted during
        // those calls is not counted and `changes` starts at 0 for the first answer.
        observation = base::NotificationCenter::defaultCenter().addObserver(
            kAvailableModulesDidChangeNotification, nullptr, nullptr,
            [this] { ++changes; });
    }
    void TearDown() override {
        // The registry is reached through static calls, not through the fixture, so the factories
        // would otherwise stay registered for the tests that follow.
        CRModuleRegistry::clear();
        server->stop();
    }
    // Keeps the order of allModules(); the tests compare whole vectors, so a changed order fails
    // as well as a changed switch.
    std::vector<std::string> enabledModules() const {
        std::vector<std::string> out;
        for (const auto& m : manager->allModules())
            if (m->isEnabled()) out.push_back(m->name());
        return out;
    }
    // Signs the user of `token` in and asks the server, until `handled` holds.
    void askAs(const std::string& token, const std::function<bool()>& handled) {
        CRTransferServices transfer;
        transfer.endpoint = currentServer;
        transfer.tokenSource = std::make_shared<testing::StoredTokenSource>(token);
        // The test keeps no handle to the permission manager after this statement, while the
        // answer is only handled by the pumping that follows. The request therefore has to go on
        // without its caller holding the manager.
        CRPermissionManager::create(*prefs, transfer)->switchModulesOnOrOffViaPermissions();
        ASSERT_TRUE(pumpFor(handled));
    }
    // Searches the whole log of the test, not just the newest lines. Two waits in one test need
    // different texts, or the second would be met by the line of the first.
    std::function<bool()> logged(const std::string& line) {
        return [this, line] { return env.log().contains(line); };
    }
    // Counts from the start of the test, not from the last question: the second user waits for 2,
    // not for 1.
    std::function<bool()> changedTimes(int count) {
        return [this, count] { return changes >= count; };
    }

    testsupport::TempDir content;
    testing::PreferencesEnvironment env;
    std::unique_ptr<sampleserver::SampleServer> server;
    std::unique_ptr<CRPreferences> prefs;
    std::shared_ptr<CRCurrentServer> currentServer;
    std::shared_ptr<CRAppModuleManager> manager;
    base::ObserverToken observation;
    int changes = 0;
};

TEST_F(PermissionsIntegrationTest, EachUsersAnswerSwitchesTheModules) {
    // One permission is given by "value" and the other by "name"; the expected modules need both
    // forms to be understood.
    server->setPermissions("pilot-token", R"({"permissions": [{"value": "modules.document.show"},
                                                              {"name": "modules.homepage.show"}]})");
    server->setPermissions("cabin-token", R"({"permissions": [{"value": "modules.homepage.show"}]})");

    askAs("pilot-token", changedTimes(1));
    // The document permission switches on two modules, moduleDocumentation and moduleConfirmation.
    // moduleNotices has no permission in either answer and stays on for both users.
    EXPECT_EQ(enabledModules(), (std::vector<std::string>{"moduleHome", "moduleDocumentation", "moduleConfirmation",
                                                          "moduleNotices"}));
    EXPECT_EQ(changes, 1);
    auto requests = server->receivedRequests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().path, "/permissions");
    // rfind with position 0 can only match at the very start, so a result of 0 means the host
    // begins with "identity.". The endpoint was set to plain localhost, so the prefix is added on
    // the way to the request.
    EXPECT_EQ(requests.back().host.rfind("identity.", 0), 0u) << requests.back().host;
    EXPECT_EQ(requests.back().headers["Authorization"], "Bearer pilot-token");

    // The next user may not see the documents: they disappear again.
    askAs("cabin-token", changedTimes(2));
    EXPECT_EQ(enabledModules(), (std::vector<std::string>{"moduleHome", "moduleNotices"}));
    EXPECT_EQ(changes, 2);
}

TEST_F(PermissionsIntegrationTest, AnAnswerThatCannotBeReadKeepsTheModules) {
    // The JSON breaks off inside a string. Neither failure in this test posts a change, so the log
    // lines are what the test can wait for.
    server->setPermissions("pilot-token", R"({"permissions": [{"value": "modules.docu)");
    askAs("pilot-token", logged("Parsing error for switching on/off modules"));
    // An unknown user is refused by the server.
    askAs("stranger-token", logged("Failed authorisation request for switching on/off modules"));
    EXPECT_EQ(enabledModules(), (std::vector<std::string>{"moduleHome", "moduleNotices"}));
    EXPECT_EQ(changes, 0);
}

} // namespace
} // namespace corvane
