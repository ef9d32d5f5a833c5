#include <gtest/gtest.h>

#include <atomic>

#include "integration/server/ServerIntegrationSupport.h"
#include "net/URLError.h"
#include "server/CRBackendConnectivity.h"

namespace corvane {
namespace {

using testing::pumpUntil;

class CRBackendConnectivityIntegrationTest : public testing::ServerFixture {
protected:
    struct Outcome {
        std::atomic<bool> done{false};
        std::optional<std::string> url;
        std::optional<base::Error> error;
    };
    std::shared_ptr<Outcome> configure(const std::string& url, const std::string& tenant = "default") {
        auto outcome = std::make_shared<Outcome>();
        connectivityRef().configureConnectionWithServerURLTenantCompletionHandler(
            url, tenant, [outcome](std::optional<std::string> u, std::optional<base::Error> e) {
                outcome->url = u;
                outcome->error = e;
                outcome->done = true;
            });
        EXPECT_TRUE(pumpUntil([&] { return outcome->done.load(); }));
        return outcome;
    }
    bool probe(const std::string& url) {
        std::atomic<int> result{-1};
        CRBackendConnectivity::probeOpenIDConfiguration(url, [&](bool ok) { result = ok ? 1 : 0; });
        EXPECT_TRUE(pumpUntil([&] { return result >= 0; }));
        return result == 1;
    }

    void SetUp() override {
        ServerFixture::SetUp();
        m_connectivity = std::make_unique<CRBackendConnectivity>(prefs->get());
    }
    CRBackendConnectivity& connectivityRef() { return *m_connectivity; }
    std::unique_ptr<CRBackendConnectivity> m_connectivity;
};

TEST_F(CRBackendConnectivityIntegrationTest, ClassicServerIsCheckedByItsServiceVersion) {
    auto& p = prefs->get();
    p.setIsOAuthEnabled(false);
    server->classicService().setServiceVersion(std::string("5.4.1"));
    p.setDefaultServerUrl(std::string("http://old.example"));
    auto ok = configure(server->baseURL());
    EXPECT_FALSE(ok->error);
    EXPECT_EQ(p.backendVersion(), "5.4.1");
    EXPECT_EQ(p.lastValidServerUrl(), ok->url);
    EXPECT_EQ(p.defaultServerUrl(), ok->url);

    // No classic service, but the identity service answers: a valid URL without version.
    server->classicService().setServiceVersion(std::nullopt);
    auto secondGen = configure("http://localhost:" + std::to_string(server->port()));
    EXPECT_FALSE(secondGen->error);
    EXPECT_EQ(p.backendVersion(), "");

    // Nobody there: the error, an empty last valid URL, the default URL kept.
    auto unreachable = configure("http://127.0.0.1:" + std::to_string(*server->resetPort()));
    EXPECT_TRUE(unreachable->error);
    EXPECT_EQ(p.lastValidServerUrl(), "");
    EXPECT_EQ(p.backendVersion(), "");
    EXPECT_EQ(p.defaultServerUrl(), secondGen->url);
}

TEST_F(CRBackendConnectivityIntegrationTest, SecondGenerationAcceptsAnyURLWithSchemeAndHost) {
    auto& p = prefs->get();
    p.setIsOAuthEnabled(true);
    p.setBackendVersion(std::string("old"));
    auto before = server->receivedRequests().size();
    auto ok = configure("https://srv.example:8443/base");
    EXPECT_FALSE(ok->error);
    EXPECT_EQ(p.lastValidServerUrl(), "https://srv.example:8443/base");
    EXPECT_EQ(p.backendVersion(), "");

    auto bare = configure("srv.example");
    ASSERT_TRUE(bare->error);
    EXPECT_FALSE(bare->url);
    EXPECT_EQ(bare->error->failureReason(), "Invalid url  srv.example");
    EXPECT_EQ(p.lastValidServerUrl(), "");
    EXPECT_EQ(p.defaultServerUrl(), "https://srv.example:8443/base");
    EXPECT_FALSE(p.boolForKey("isCorvane20"));
    EXPECT_TRUE(p.isCorvane20());
    EXPECT_EQ(server->receivedRequests().size(), before);

    // No stored default server: the completion still comes, with an error.
    p.setDefaultServerUrl(std::nullopt);
    std::optional<base::Error> error;
    connectivityRef().configureConnectionWithCompletionHandler([&](auto, std::optional<base::Error> e) { error = e; });
    EXPECT_TRUE(error.has_value());
}

// The settings outlive a connectivity object dropped while its check is on
// the way: the late answer writes nothing and says it was cancelled.
TEST_F(CRBackendConnectivityIntegrationTest, AnAnswerAfterTheOwnerIsGoneWritesNothing) {
    auto& p = prefs->get();
    p.setIsOAuthEnabled(false);
    server->classicService().setServiceVersion(std::string("5.4.1"));
    p.setDefaultServerUrl(std::string("http://old.example"));
    p.setBackendVersion(std::string("old"));
    auto outcome = std::make_shared<Outcome>();
    m_connectivity->configureConnectionWithServerURLTenantCompletionHandler(
        server->baseURL(), "default", [outcome](std::optional<std::string> u, std::optional<base::Error> e) {
            outcome->url = u;
            outcome->error = e;
            outcome->done = true;
        });
    m_connectivity.reset();
    ASSERT_TRUE(pumpUntil([&] { return outcome->done.load(); }));
    ASSERT_TRUE(outcome->error);
    EXPECT_EQ(outcome->error->code(), net::URLErrorCode::kCancelled);
    EXPECT_EQ(p.defaultServerUrl(), "http://old.example");
    EXPECT_EQ(p.backendVersion(), "old");
}

TEST_F(CRBackendConnectivityIntegrationTest, ProbesTheDiscoveryDocument) {
    const std::string base = server->baseURL() + "/realms/crew";
    EXPECT_TRUE(probe(base + "/protocol/openid-connect/auth?x=/protocol/y"));
    EXPECT_EQ(server->receivedRequests().back().path, "/realms/crew/.well-known/openid-configuration");
    EXPECT_EQ(CRBackendConnectivity::openIDConfigurationURL("https://a/b/protocol/c/protocol/d"),
              "https://a/b/.well-known/openid-configuration");
    auto before = server->receivedRequests().size();
    EXPECT_FALSE(probe(base + "/auth"));
    EXPECT_EQ(server->receivedRequests().size(), before);
    server->scriptReply("GET", "/realms/crew/.well-known/openid-configuration", testing::reply(404, std::string()));
    EXPECT_FALSE(probe(base + "/protocol/openid-connect/auth"));
    EXPECT_FALSE(probe("http://127.0.0.1:" + std::to_string(*server->resetPort()) + "/protocol/x"));
}

} // namespace
} // namespace corvane
