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
    prefs->setLastValidServerUrl(std::string("https://remembered.example"));
    prefs->setBackendVersion(std::string("5.1"));
    prefs->setTenant(std::string("fleet"));

    CRCurrentServer server(*prefs);
    auto start = server.currentEndpoint();
    EXPECT_EQ(start.baseURL, "https://remembered.example");
    EXPECT_EQ(start.backendVersion, std::optional<std::string>("5.1"));
    EXPECT_EQ(start.tenant, "fleet");

    server.setEndpoint(CRServerEndpoint{"https://next.example", "ignored", std::string("6.0")});
    EXPECT_EQ(prefs->lastValidServerUrl(), std::optional<std::string>("https://next.example"));
    EXPECT_EQ(prefs->backendVersion(), std::optional<std::string>("6.0"));
    // The tenant stays the user's choice in the settings.
    EXPECT_EQ(server.currentEndpoint().tenant, "fleet");
    prefs->setTenant(std::nullopt);
    EXPECT_EQ(server.currentEndpoint().tenant, "default");

    CRCurrentServer nextLaunch(*prefs);
    EXPECT_EQ(nextLaunch.currentEndpoint().baseURL, "https://next.example");
    EXPECT_EQ(nextLaunch.currentEndpoint().backendVersion, std::optional<std::string>("6.0"));
}

TEST(CRCurrentServerTest, ASignOutForgetsTheServer) {
    testing::PreferencesEnvironment env;
    auto prefs = env.start();
    CRCurrentServer server(*prefs);
    EXPECT_TRUE(server.currentEndpoint().isEmpty());
    server.setEndpoint(CRServerEndpoint{"https://crew.example", "default", std::string("6.0")});

    server.clear();
    EXPECT_TRUE(server.currentEndpoint().isEmpty());
    EXPECT_FALSE(prefs->lastValidServerUrl());
    EXPECT_TRUE(CRCurrentServer(*prefs).currentEndpoint().isEmpty());

    // An empty endpoint is no server either.
    server.setEndpoint(CRServerEndpoint{"https://crew.example"});
    server.setEndpoint(CRServerEndpoint{});
    EXPECT_TRUE(server.currentEndpoint().isEmpty());
    EXPECT_FALSE(prefs->lastValidServerUrl());
}

} // namespace
} // namespace corvane
