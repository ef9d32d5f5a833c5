/*
 * Checks how a permissions answer from the server turns into "enabled" flags in the stored module
 * list. The fixture stores ten modules, all enabled, and answer() passes a raw body straight to
 * the response handler, so no network is involved. The tests then compare the stored list, the
 * number of change notifications and the log. Later tests cover the request that would be sent,
 * where its token comes from, and a module manager that follows the stored list.
 */
#include <gtest/gtest.h>

#include "app/modules/CRAppModuleManager.h"
#include "app/modules/CRModuleBase.h"
#include "app/modules/CRModuleNotifications.h"
#include "app/modules/CRPermissionManager.h"
#include "base/NotificationCenter.h"
#include "server/CRCurrentServer.h"
#include "src/app/modules/ModuleTestSupport.h"

namespace corvane {
namespace {

using testing::moduleRecord;

// enabledModules() walks this array, so expected lists have to be written in the same order.
const char* const kAllModules[] = {"moduleHome",         "moduleBriefing", "moduleDocumentation", "moduleEReporting",
                                   "moduleWebInterface", "moduleTransfer", "moduleConfirmation",  "moduleNotices",
                                   "moduleMemo",         "moduleApplications"};

class CRPermissionManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        prefs = env.start();
        base::ValueArray list;
        // All modules start enabled, so a module found disabled later was switched off by the
        // answer.
        for (const char* name : kAllModules) list.push_back(moduleRecord("C" + std::string(name), name, true));
        prefs->setAvailableModules(list);
        currentServer = std::make_shared<CRCurrentServer>(*prefs);
        CRTransferServices transfer;
        // The manager shares this object with the fixture, which lets a test change the endpoint
        // after the manager has been created.
        transfer.endpoint = currentServer;
        permissions = CRPermissionManager::create(*prefs, transfer);
        // Counting the notifications lets a test tell a single announcement from none or from one
        // per changed module.
        observation = base::NotificationCenter::defaultCenter().addObserver(
            kAvailableModulesDidChangeNotification, nullptr, nullptr,
            [this] { ++posted; });
    }

    void answer(const std::string& body) {
        permissions->handlePermissionsResponse(std::nullopt, base::Data(body.begin(), body.end()));
        // Work that the handler queues for the main loop runs here, so checks made right after
        // answer() see the finished state.
        testing::drainMainQueue();
    }
    std::optional<bool> enabled(const std::string& name) const { return testing::moduleEnabled(*prefs, name); }
    std::vector<std::string> enabledModules() const {
        std::vector<std::string> out;
        for (const char* name : kAllModules)
            if (enabled(name).value_or(false)) out.push_back(name);
        return out;
    }

    // Members are destroyed in reverse order, so the environment outlives the preferences, and the
    // preferences outlive the server and the permission manager that were built from them.
    testing::PreferencesEnvironment env;
    std::unique_ptr<CRPreferences> prefs;
    std::shared_ptr<CRCurrentServer> currentServer;
    std::shared_ptr<CRPermissionManager> permissions;
    base::ObserverToken observation;
    int posted = 0;
};

TEST_F(CRPermissionManagerTest, GrantedPermissionsSwitchTheTableModules) {
    // Case does not matter in a permission, and its text may stand under "value", "name" or
    // "permission". A "value" that is not a string is passed over, so the third entry still grants
    // the home page. A string there wins: "x" hides modules.weblink.show in the fourth entry, and
    // the web interface ends up off. The empty string grants nothing.
    answer(R"({"permissions": [
        {"value": "MODULES.DOCUMENT.SHOW"},
        {"name": "modules.briefing.show", "description": "ignored"},
        {"permission": "modules.homepage.show", "value": true},
        {"value": "x", "permission": "modules.weblink.show"},
        {"value": ""}
    ], "other": 1})");
    // Notices, memo and applications are never switched; the confirmations follow the documents.
    EXPECT_EQ(enabledModules(), (std::vector<std::string>{"moduleHome", "moduleBriefing", "moduleDocumentation",
                                                          "moduleConfirmation", "moduleNotices", "moduleMemo",
                                                          "moduleApplications"}));
    // Three modules were switched off, but the change is announced once for the whole list.
    EXPECT_EQ(posted, 1);
    EXPECT_TRUE(env.log().contains("Module 'moduleWebInterface' enabled state set to disabled based on permissions."));
    EXPECT_TRUE(env.log().contains("Posted CRAvailableModulesDidChange notification."));
}

TEST_F(CRPermissionManagerTest, EntriesWithoutAPermissionGrantNothing) {
    // An array with one empty entry is a valid answer that grants nothing, so the switchable
    // modules go off. An empty array is treated differently and keeps the list as it is.
    answer(R"({"permissions": [{}]})");
    EXPECT_EQ(enabledModules(), (std::vector<std::string>{"moduleNotices", "moduleMemo", "moduleApplications"}));
    EXPECT_EQ(posted, 1);
}

TEST_F(CRPermissionManagerTest, TheDocumentPermissionAlsoSwitchesTheConfirmationsOn) {
    // Both modules start off, so one permission has to switch two records on, and still with a
    // single notification.
    base::ValueArray list{moduleRecord("CModuleDocumentation", "moduleDocumentation", false),
                          moduleRecord("CModuleConfirmation", "moduleConfirmation", false)};
    prefs->setAvailableModules(list);
    answer(R"({"permissions": [{"value": "modules.document.show"}]})");
    EXPECT_EQ(enabled("moduleDocumentation"), true);
    EXPECT_EQ(enabled("moduleConfirmation"), true);
    EXPECT_EQ(posted, 1);
}

TEST_F(CRPermissionManagerTest, AnUnchangedListIsNeitherStoredNorAnnounced) {
    // A missing "enabled" already reads as off: switching it off is no change.
    base::ValueArray list{moduleRecord("CModuleBriefing", "moduleBriefing", base::Value()),
                          moduleRecord("CModuleDocumentation", "moduleDocumentation", true)};
    prefs->setAvailableModules(list);
    answer(R"({"permissions": [{"value": "modules.document.show"}]})");
    EXPECT_EQ(posted, 0);
    // Comparing the whole list also shows that no "enabled" key was added to the briefing record,
    // which was stored without one.
    EXPECT_EQ(prefs->availableModules(), list);
    EXPECT_TRUE(env.log().contains("Module configuration remains unchanged based on permissions."));
}

// Answers that cannot be read, or that carry no permissions, keep the list as it is.
TEST_F(CRPermissionManagerTest, UnreadableAnswersKeepTheModulesAndAreLogged) {
    struct Case {
        std::string body;
        const char* logged;
    };
    // An empty array and a missing one are logged differently, though both keep the list. One
    // wrong element spoils the whole answer: in [{}, 5] the 5 is enough. The last body is over the
    // limit because the text around the x characters comes on top of kMaximumResponseSize.
    const Case cases[] = {
        {R"({"permissions": []})", "Permission response is empty. Keeping current module configuration."},
        {"", "No data received in permission response."},
        {"{\"permissions\": [", "Parsing error for switching on/off modules"},
        {"<html>502</html>", "Parsing error for switching on/off modules"},
        {R"([{"value": "modules.document.show"}])", "Permission response is not a valid dictionary."},
        {R"({})", "Permissions array missing or invalid in response."},
        {R"({"permissions": {"value": "modules.document.show"}})", "Permissions array missing or invalid in response."},
        {R"({"permissions": ["modules.document.show"]})", "Permissions array missing or invalid in response."},
        {R"({"permissions": [{}, 5]})", "Permissions array missing or invalid in response."},
        {std::string(100000, '[') + std::string(100000, ']'), "nested too deeply"},
        {"{\"permissions\": [{\"value\": \"" + std::string(CRPermissionManager::kMaximumResponseSize, 'x') + "\"}]}",
         "too large"},
    };
    // Taken once before the loop, so the comparison at the end covers all the cases and the failed
    // request together.
    auto before = prefs->availableModules();
    for (const auto& c : cases) {
        answer(c.body);
        // Some bodies run to 200000 characters, so only the start is printed when a check fails.
        EXPECT_TRUE(env.log().contains(c.logged)) << c.body.substr(0, 60);
    }
    // A failed request brings an error and no data, which answer() cannot express, so the handler
    // is called directly.
    permissions->handlePermissionsResponse(base::Error("net", 401, "Unauthorized"), std::nullopt);
    EXPECT_TRUE(env.log().contains("Failed authorisation request for switching on/off modules: Unauthorized"));
    EXPECT_EQ(prefs->availableModules(), before);
    EXPECT_EQ(posted, 0);
}

TEST_F(CRPermissionManagerTest, AnUnreadableModuleListIsLeftAlone) {
    // The entry is a bare string instead of a record, so there is no flag to switch even though
    // the permission for the home page is granted.
    prefs->setAvailableModules(base::ValueArray{base::Value("moduleHome")});
    answer(R"({"permissions": [{"value": "modules.homepage.show"}]})");
    EXPECT_TRUE(env.log().contains("Could not retrieve current module configuration."));
    EXPECT_EQ(posted, 0);
}

TEST_F(CRPermissionManagerTest, TheRequestGoesToTheIdentityServiceOfTheTenantWithTheToken) {
    prefs->setTenant(std::string("fleet"));
    currentServer->setEndpoint(CRServerEndpoint{"https://srv.example:8443/base"});
    // The settings remembering another server do not matter: the current one is asked.
    prefs->setStringForKey(std::string("https://stale.example"), "lastValidServerUrl");
    auto request = permissions->createSwitchModulesOnOrOffViaPermissionsRequest("tok");
    ASSERT_TRUE(request);
    // The host is built from "identity", the tenant and the server's host, so fleet and
    // srv.example give identity.fleet.srv.example. Port 8443 and the path /base are kept, and
    // /permissions is added at the end.
    EXPECT_EQ(request->url(), "https://identity.fleet.srv.example:8443/base/permissions");
    EXPECT_EQ(request->httpMethod(), "GET");
    EXPECT_EQ(request->valueForHTTPHeaderField("Authorization"), "Bearer tok");

    // The same manager is used again, which shows that the endpoint is read for each request and
    // not remembered from creation.
    currentServer->setEndpoint(CRServerEndpoint{"not a server"});
    EXPECT_FALSE(permissions->createSwitchModulesOnOrOffViaPermissionsRequest("tok"));
    EXPECT_TRUE(env.log().contains("Base URL is invalid."));
}

TEST_F(CRPermissionManagerTest, WithoutATokenNothingIsAsked) {
    // The fixture sets neither a token source nor a stored token, so the check ends with a log
    // line.
    permissions->switchModulesOnOrOffViaPermissions();
    EXPECT_TRUE(env.log().contains("No valid token available for permission check."));
}

// Given a token source, the check asks it (which refreshes) rather than
// trusting the stored token, which may have expired.
TEST_F(CRPermissionManagerTest, ATokenSourceIsAskedBeforeTheStoredToken) {
    struct NoToken : CRAccessTokenSource {
        int asked = 0;
        void acquireTokenWithCompletionHandler(Completion completion) override {
            ++asked;
            // The completion is called at once, inside the request for the token, so the test can
            // check the outcome without draining the main loop.
            completion(std::nullopt, CRAccessTokenSource::unavailableError());
        }
    };
    auto source = std::make_shared<NoToken>();
    CRDataTransferManager::Services services;
    services.tokenSource = source;
    // Where sign-in keeps its token.
    prefs->setStringForKey(std::string("stored-but-expired"), "accessToken");
    CRPermissionManager::create(*prefs, services)->switchModulesOnOrOffViaPermissions();
    EXPECT_EQ(source->asked, 1);
    // The stored token would have been usable text, so this message shows that a failing source
    // ends the check and the stored token is not a fallback.
    EXPECT_TRUE(env.log().contains("No valid token available for permission check."));
}

// The module manager follows the answer: a module switched off by the server
// is no longer enabled, one switched on is; a bad answer changes nothing.
TEST_F(CRPermissionManagerTest, TheModuleManagerFollowsTheServersAnswer) {
    // Both class names produce the same fake type, so the modules can be told apart only by the
    // names that come from their records.
    for (const char* name : {"CRModuleBriefing", "CRModuleDocumentation"})
        CRModuleRegistry::registerFactory(name, [] { return std::make_shared<testing::FakeModule>(); });
    // Each module starts in the opposite state to the one the answer asks for, so the test sees
    // one switched off and one switched on.
    prefs->setAvailableModules(base::ValueArray{moduleRecord("CRModuleBriefing", "moduleBriefing", true),
                                                moduleRecord("CRModuleDocumentation", "moduleDocumentation", false)});
    auto manager = CRAppModuleManager::create(*prefs);
    manager->reloadModules();
    // Asks the manager afresh on each call, so the same lambda shows the state before and after an
    // answer.
    auto enabledNames = [&] {
        std::vector<std::string> out;
        for (const auto& m : manager->allModules())
            if (m->isEnabled()) out.push_back(m->name());
        return out;
    };
    ASSERT_EQ(enabledNames(), std::vector<std::string>{"moduleBriefing"});

    answer(R"({"permissions": [{"value": "modules.document.show"}]})");
    EXPECT_EQ(enabledNames(), std::vector<std::string>{"moduleDocumentation"});

    // This is valid JSON, but the permissions are a string and not an array, so the result of the
    // previous answer stays in force.
    answer(R"({"permissions": "garbled"})");
    EXPECT_EQ(enabledNames(), std::vector<std::string>{"moduleDocumentation"});
    // Factories registered here would otherwise remain in the shared registry for later tests.
    CRModuleRegistry::clear();
}

} // namespace
} // namespace corvane
