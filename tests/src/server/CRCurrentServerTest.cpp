#include <gtest/gtest.h>

#include <memory>

#include "core/services/CRPreferences.h"
#include "server/CRCurrentServer.h"
#include "src/core/services/CRPreferencesTestSupport.h"

namespace corvane {
namespace {

// What a launch remembers is what the next one starts from, under the keys
// earlier versions wrote: a user who upgrades keeps their server.
TEST(CRCurrentServerTest, StartsFromTheRememberedServerAndRemembersTheNextOne) {
    testing::PreferencesEnvironment env;
    auto prefs = env.start();
    prefs->setStringForKey(std::string("https://remembered.example"), "lastValidServerUrl");
    prefs->setStringForKey(std::string("5.1"), "backendVersion");
    prefs->setTenant(std::string("fleet"));

    CRCurrentServer server(*prefs);
    auto start = server.currentEndpoint();
    EXPECT_EQ(start.baseURL, "https://remembered.example");
    EXPECT_EQ(start.backendVersion, std::optional<std::string>("5.1"));
    EXPECT_EQ(start.tenant, "fleet");

    server.setEndpoint(CRServerEndpoint{"https://next.example", "ignored", std::string("6.0")});
    EXPECT_EQ(prefs->stringForKey("lastValidServerUrl"), std::optional<std::string>("https://next.example"));
    EXPECT_EQ(prefs->stringForKey("backendVersion"), std::optional<std::string>("6.0"));
    // The tenant stays the user's choice in the settings.
    EXPECT_EQ(server.currentEndpoint().tenant, "fleet");
    prefs->setTenant(std::nullopt);
    EXPECT_EQ(server.currentEndpoint().tenant, "default");

    CRCurrentServer nextLaunch(*prefs);
    EXPECT_EQ(nextLaunch.currentEndpoint().baseURL, "https://next.example");
    EXPECT_EQ(nextLaunch.currentEndpoint().backendVersion, std::optional<std::string>("6.0"));
}

// The address given for a start is asked from the first check on, and is
// remembered only once a check or a sign-in there sets it.
TEST(CRCurrentServerTest, TheAddressGivenForAStartWinsOverTheRememberedOneWithoutReplacingIt) {
    testing::PreferencesEnvironment env;
    auto prefs = env.start();
    prefs->setStringForKey(std::string("http://127.0.0.1:40605"), "lastValidServerUrl");
    prefs->setStringForKey(std::string("3.4"), "backendVersion");
    CRCurrentServer server(*prefs);
    server.useForThisStart("http://127.0.0.1:47661");
    EXPECT_EQ(server.currentEndpoint().baseURL, "http://127.0.0.1:47661");
    EXPECT_EQ(server.currentEndpoint().backendVersion, std::optional<std::string>("3.4"));
    EXPECT_EQ(prefs->stringForKey("lastValidServerUrl"), std::optional<std::string>("http://127.0.0.1:40605"));
    server.useForThisStart("");
    EXPECT_EQ(server.currentEndpoint().baseURL, "http://127.0.0.1:47661") << "no address given changes nothing";
    server.setEndpoint(CRServerEndpoint{"http://127.0.0.1:47661", "", std::string("3.4")});
    EXPECT_EQ(CRCurrentServer(*prefs).currentEndpoint().baseURL, "http://127.0.0.1:47661");
}

TEST(CRCurrentServerTest, ASignOutForgetsTheServer) {
    testing::PreferencesEnvironment env;
    auto prefs = env.start();
    CRCurrentServer server(*prefs);
    EXPECT_TRUE(server.currentEndpoint().isEmpty());
    server.setEndpoint(CRServerEndpoint{"https://crew.example", "default", std::string("6.0")});

    server.clear();
    EXPECT_TRUE(server.currentEndpoint().isEmpty());
    EXPECT_FALSE(prefs->stringForKey("lastValidServerUrl"));
    EXPECT_TRUE(CRCurrentServer(*prefs).currentEndpoint().isEmpty());

    // An empty endpoint is no server either.
    server.setEndpoint(CRServerEndpoint{"https://crew.example"});
    server.setEndpoint(CRServerEndpoint{});
    EXPECT_TRUE(server.currentEndpoint().isEmpty());
    EXPECT_FALSE(prefs->stringForKey("lastValidServerUrl"));
}

// The address the user chose and the server requests go to are two values:
// keeping a new choice moves no request to it, and a check or sign-in that
// makes a server current leaves the choice as it was.
TEST(CRCurrentServerTest, TheChosenAddressIsTheUsersSettingAndNotTheCurrentServer) {
    testing::PreferencesEnvironment env;
    auto prefs = env.start();
    CRCurrentServer server(*prefs);
    server.setEndpoint(CRServerEndpoint{"https://current.example", "default", std::string("6.0")});

    server.setChosenServerURL("https://typed.example");
    EXPECT_EQ(prefs->defaultServerUrl(), std::optional<std::string>("https://typed.example"));
    EXPECT_EQ(server.currentEndpoint().baseURL, "https://current.example");
    EXPECT_EQ(prefs->stringForKey("lastValidServerUrl"), std::optional<std::string>("https://current.example"));

    // A configuration or the settings screen changes the setting: read at each call.
    prefs->setDefaultServerUrl(std::string("https://configured.example"));
    EXPECT_EQ(server.chosenServerURL(), "https://configured.example");

    server.setEndpoint(CRServerEndpoint{"https://checked.example"});
    EXPECT_EQ(server.chosenServerURL(), "https://configured.example");
    EXPECT_EQ(server.knownServerURL(), "https://checked.example");
    server.clear();
    EXPECT_EQ(server.knownServerURL(), "https://configured.example");
}

TEST(CRCurrentServerTest, ServerNameAndUploadAddress) {
    testing::PreferencesEnvironment env;
    auto prefs = env.start();
    CRCurrentServer server(*prefs);
    struct ServerCase {
        std::optional<std::string> lastValid;
        std::optional<std::string> fallback;
        std::optional<std::string> expected;
    } servers[] = {
        {"https://host.example/path", std::nullopt, "host.example/path"},
        {std::nullopt, "host.example", "host.example"},
        {"http://a/http://b", "x", "a/b"},
        {"http://https://h", std::nullopt, "h"},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& s : servers) {
        if (s.lastValid)
            server.setEndpoint(CRServerEndpoint{*s.lastValid});
        else
            server.clear();
        prefs->setDefaultServerUrl(s.fallback);
        EXPECT_EQ(server.serverName(), s.expected) << s.lastValid.value_or("(none)");
    }

    server.setEndpoint(CRServerEndpoint{"https://srv.example"});
    EXPECT_EQ(server.putDataAbsoluteUrl(), "https://srv.example/CorvaneDownload/PutData");
    server.setEndpoint(CRServerEndpoint{"not a url"});
    EXPECT_FALSE(server.putDataAbsoluteUrl().has_value());
    // The upload goes to the current server only, never to an address merely typed.
    server.clear();
    prefs->setDefaultServerUrl(std::string("https://typed.example"));
    EXPECT_FALSE(server.putDataAbsoluteUrl().has_value());
}

} // namespace
} // namespace corvane
