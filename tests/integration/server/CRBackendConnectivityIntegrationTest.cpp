/*
 * Checks what CRBackendConnectivity reports about a server address and that the check leaves the
 * stored settings as they were. With OAuth off the server is asked for its service version; with
 * OAuth on the address alone decides and no request reaches the sample server. The helpers start
 * an asynchronous check, pump the run loop until the completion has come, and hand back what it
 * delivered. Tests of the settings take a snapshot before the check and compare it afterwards.
 */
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
    // Held through a shared pointer by both the test and the completion, so an answer that comes
    // after the wait has given up still has somewhere to write.
    struct Outcome {
        std::atomic<bool> done{false};
        std::optional<CRServerEndpoint> endpoint;
        std::optional<base::Error> error;
    };
    // What the check must leave alone: the settings a check used to write.
    struct Remembered {
        // Optionals keep a missing setting apart from an empty one, so a check that merely stored
        // an empty string would already break the comparison.
        std::optional<std::string> lastValid, defaultURL, version;
        bool corvane20 = false;
        bool operator==(const Remembered&) const = default;
    };
    Remembered remembered() {
        auto& p = prefs->get();
        return {p.stringForKey("lastValidServerUrl"), p.defaultServerUrl(), p.stringForKey("backendVersion"),
                p.boolForKey("isCorvane20")};
    }
    // If the wait times out, the expectation fails but the outcome is still returned, with neither
    // endpoint nor error. EXPECT is needed here because ASSERT cannot be used in a function that
    // returns a value.
    std::shared_ptr<Outcome> configure(const std::string& url, const std::string& tenant = "default") {
        auto outcome = std::make_shared<Outcome>();
        connectivityRef().configureConnectionWithServerURLTenantCompletionHandler(
            url, tenant, [outcome](std::optional<CRServerEndpoint> found, std::optional<base::Error> e) {
                outcome->endpoint = found;
                outcome->error = e;
                // Set last: the waiting side looks at done alone, and the atomic store makes the
                // endpoint and error written before it visible.
                outcome->done = true;
            });
        EXPECT_TRUE(pumpUntil([&] { return outcome->done.load(); }));
        return outcome;
    }
    bool probe(const std::string& url) {
        // Three states: -1 for no answer yet, 0 for refused, 1 for accepted. A timeout also
        // returns false, and only the failed expectation below tells it from a refused probe.
        std::atomic<int> result{-1};
        CRBackendConnectivity::probeOpenIDConfiguration(url, [&](bool ok) { result = ok ? 1 : 0; });
        EXPECT_TRUE(pumpUntil([&] { return result >= 0; }));
        return result == 1;
    }

    void SetUp() override {
        // The base set-up goes first, because the connectivity object is built on the fixture's
        // preferences.
        ServerFixture::SetUp();
        m_connectivity = std::make_unique<CRBackendConnectivity>(prefs->get());
    }
    CRBackendConnectivity& connectivityRef() { return *m_connectivity; }
    std::unique_ptr<CRBackendConnectivity> m_connectivity;
};

// The check answers the server it found as an endpoint and writes nothing:
// the settings hold another server throughout, and keep it.
TEST_F(CRBackendConnectivityIntegrationTest, ClassicServerIsCheckedByItsServiceVersion) {
    auto& p = prefs->get();
    p.setIsOAuthEnabled(false);
    // The stored server differs from the one checked below, so a check that saved its result would
    // show in the snapshot.
    prefs->setServer("http://old.example", std::string("4.0"));
    p.setDefaultServerUrl(std::string("http://old.example"));
    const auto before = remembered();
    server->classicService().setServiceVersion(std::string("5.4.1"));
    // A tenant other than the helper's default shows that the endpoint carries the tenant passed
    // in.
    auto ok = configure(server->baseURL(), "fleet");
    EXPECT_FALSE(ok->error);
    ASSERT_TRUE(ok->endpoint);
    EXPECT_EQ(ok->endpoint->baseURL, server->baseURL());
    EXPECT_EQ(ok->endpoint->tenant, "fleet");
    EXPECT_EQ(ok->endpoint->backendVersion, "5.4.1");
    EXPECT_EQ(remembered(), before);
    EXPECT_EQ(prefs->endpoint().baseURL, "http://old.example");

    // No classic service, but the identity service answers: a valid URL without version.
    server->classicService().setServiceVersion(std::nullopt);
    // Same port, but with the host written as localhost: the endpoint must return the address as
    // it was entered.
    auto secondGen = configure("http://localhost:" + std::to_string(server->port()));
    EXPECT_FALSE(secondGen->error);
    ASSERT_TRUE(secondGen->endpoint);
    EXPECT_EQ(secondGen->endpoint->baseURL, "http://localhost:" + std::to_string(server->port()));
    EXPECT_FALSE(secondGen->endpoint->backendVersionKnown());
    EXPECT_EQ(remembered(), before);

    // Nobody there: the error and no endpoint.
    auto unreachable = configure("http://127.0.0.1:" + std::to_string(*server->resetPort()));
    EXPECT_TRUE(unreachable->error);
    EXPECT_FALSE(unreachable->endpoint);
    EXPECT_EQ(remembered(), before);
}

TEST_F(CRBackendConnectivityIntegrationTest, SecondGenerationAcceptsAnyURLWithSchemeAndHost) {
    auto& p = prefs->get();
    p.setIsOAuthEnabled(true);
    p.setStringForKey(std::string("old"), "backendVersion");
    const auto before = remembered();
    // Compared again after both checks: an equal count shows that neither the accepted nor the
    // rejected address led to a request to the sample server.
    auto requestsBefore = server->receivedRequests().size();
    auto ok = configure("https://srv.example:8443/base");
    EXPECT_FALSE(ok->error);
    ASSERT_TRUE(ok->endpoint);
    EXPECT_EQ(ok->endpoint->baseURL, "https://srv.example:8443/base");
    EXPECT_FALSE(ok->endpoint->backendVersionKnown());

    auto bare = configure("srv.example");
    ASSERT_TRUE(bare->error);
    EXPECT_FALSE(bare->endpoint);
    // The text is compared exactly, including the two spaces before the address. "srv.example"
    // fails because it has no scheme.
    EXPECT_EQ(bare->error->failureReason(), "Invalid url  srv.example");
    EXPECT_EQ(remembered(), before);
    EXPECT_TRUE(p.isCorvane20());
    EXPECT_EQ(server->receivedRequests().size(), requestsBefore);

    // No stored default server: the completion still comes, with an error.
    p.setDefaultServerUrl(std::nullopt);
    std::optional<base::Error> error;
    // Nothing is pumped here and error is a plain local, so the completion has to run before this
    // call returns.
    connectivityRef().configureConnectionWithCompletionHandler(*prefs->currentServer(),
                                                               [&](auto, std::optional<base::Error> e) { error = e; });
    EXPECT_TRUE(error.has_value());
}

// A connectivity object dropped while its check is on the way: the late
// answer brings no endpoint and says it was cancelled.
TEST_F(CRBackendConnectivityIntegrationTest, AnAnswerAfterTheOwnerIsGoneIsACancellation) {
    auto& p = prefs->get();
    // The classic path is needed here: it asks the server, so there is a request that the owner
    // can leave behind.
    p.setIsOAuthEnabled(false);
    server->classicService().setServiceVersion(std::string("5.4.1"));
    p.setDefaultServerUrl(std::string("http://old.example"));
    p.setStringForKey(std::string("old"), "backendVersion");
    const auto before = remembered();
    auto outcome = std::make_shared<Outcome>();
    m_connectivity->configureConnectionWithServerURLTenantCompletionHandler(
        server->baseURL(), "default", [outcome](std::optional<CRServerEndpoint> found, std::optional<base::Error> e) {
            outcome->endpoint = found;
            outcome->error = e;
            outcome->done = true;
        });
    // The object goes before the run loop is first pumped. The completion captures only the shared
    // outcome, so it does not depend on the fixture's pointer, which is null from here on.
    m_connectivity.reset();
    ASSERT_TRUE(pumpUntil([&] { return outcome->done.load(); }));
    ASSERT_TRUE(outcome->error);
    EXPECT_EQ(outcome->error->code(), net::URLErrorCode::kCancelled);
    EXPECT_FALSE(outcome->endpoint);
    EXPECT_EQ(remembered(), before);
}

TEST_F(CRBackendConnectivityIntegrationTest, ProbesTheDiscoveryDocument) {
    const std::string base = server->baseURL() + "/realms/crew";
    // The address is cut at the first "/protocol/", and the second one in the query must not
    // matter. What remains is /realms/crew, to which the discovery path is added.
    EXPECT_TRUE(probe(base + "/protocol/openid-connect/auth?x=/protocol/y"));
    EXPECT_EQ(server->receivedRequests().back().path, "/realms/crew/.well-known/openid-configuration");
    EXPECT_EQ(CRBackendConnectivity::openIDConfigurationURL("https://a/b/protocol/c/protocol/d"),
              "https://a/b/.well-known/openid-configuration");
    auto before = server->receivedRequests().size();
    // Without "/protocol/" there is nothing to cut, so the probe answers false and the request
    // count stays the same.
    EXPECT_FALSE(probe(base + "/auth"));
    EXPECT_EQ(server->receivedRequests().size(), before);
    server->scriptReply("GET", "/realms/crew/.well-known/openid-configuration", testing::reply(404, std::string()));
    EXPECT_FALSE(probe(base + "/protocol/openid-connect/auth"));
    // A failed connection must also end in an answer of false, just like the 404 above, and not
    // leave the probe waiting.
    EXPECT_FALSE(probe("http://127.0.0.1:" + std::to_string(*server->resetPort()) + "/protocol/x"));
}

} // namespace
} // namespace corvane
