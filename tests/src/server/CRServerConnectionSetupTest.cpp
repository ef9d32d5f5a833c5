/*
 * Checks three parts of the server layer with fixed inputs: the trust handler of a session
 * configuration, the cipher for classic credentials and the text that describes a reply head. The
 * first two take their settings from a ServerPreferences store, which starts out with a usable key
 * and IV, so a test changes just the setting it is about.
 */
#include <gtest/gtest.h>

#include "net/HTTPURLResponse.h"
#include "server/CRClassicCredentials.h"
#include "server/CRConnection.h"
#include "server/CRResponse.h"
#include "server/CRServerConnectionSetup.h"
#include "src/server/ServerTestSupport.h"

namespace corvane {
namespace {

TEST(CRServerConnectionSetupTest, TrustIsNeverSkipped) {
    testing::ServerPreferences prefs;
    prefs->setObjectForKey(base::Value(base::ValueArray{base::Value("server.example")}), "trustedHosts");
    auto configuration = CRServerConnectionSetup::sessionConfiguration(*prefs);
    ASSERT_TRUE(configuration.serverTrustHandler);
    // One host is in the trustedHosts setting and one is not; both must get the same answer, so
    // the setting has no say in the decision.
    for (const char* host : {"server.example", "other.example"}) {
        net::ServerTrustChallenge challenge;
        challenge.host = host;
        challenge.defaultEvaluationPassed = false;
        EXPECT_EQ(configuration.serverTrustHandler(challenge), net::ServerTrustDisposition::PerformDefaultHandling)
            << host;
    }
}

TEST(CRServerConnectionSetupTest, MissingOrMalformedCipherSettingsGiveNoCipherText) {
    testing::ServerPreferences prefs;
    // The baseline: with the fixture's settings encryption works, so the failures below come from
    // the key alone.
    EXPECT_TRUE(CRClassicCredentials::encryptWithString("secret", *prefs).has_value());
    prefs->setStringForKey(std::string("c2hvcnQ="), "classicCredentialKey"); // 5 bytes
    EXPECT_FALSE(CRClassicCredentials::encryptWithString("secret", *prefs));
    prefs->resetValueForKey("classicCredentialKey");
    EXPECT_FALSE(CRClassicCredentials::encryptWithString("secret", *prefs));
    // The key is still missing here, and the failure surfaces as an empty string.
    EXPECT_EQ(CRClassicCredentials::fromPreferences(*prefs).hashedCredentials, "");
}

} // namespace
} // namespace corvane

namespace corvane {
namespace {

TEST(CRConnectionTest, VerboseDescriptionListsTheReplyHead) {
    net::HTTPURLResponse head("http://h/x", 404, {{"content-type", "text/plain"}}, 3);
    auto text = CRConnection::verboseDescription(head);
    EXPECT_NE(text.find("http://h/x\nstatusCode:404\nMIMEType:"), std::string::npos) << text;
    EXPECT_NE(text.find("allHeaderFields:{content-type = text/plain}"), std::string::npos) << text;
}

} // namespace
} // namespace corvane
