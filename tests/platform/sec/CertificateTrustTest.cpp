/*
 * Checks which certificates CertificateTrust accepts, against a small test authority made once in
 * a temporary folder and shared by the suite's tests. certificate() loads one of its .crt files by
 * name, and evaluate takes that certificate, extra intermediates, the anchors and the moment to
 * judge at. Trust has to come from the anchors; the refusal codes tell why a certificate did not
 * get it. The PEM and DER reader that certificate() relies on has its own test.
 */
#include <gtest/gtest.h>

#include <memory>

#include "platform/sec/TestAuthority.h"
#include "sec/CertificateTrust.h"
#include "sec/PKCS12.h"
#include "support/TempDir.h"

using sec::CertificateTrust;

namespace {

class CertificateTrustTest : public ::testing::Test {
protected:
    // The outcome is kept rather than asserted here, so that SetUp can stop each test with a
    // message.
    static void SetUpTestSuite() {
        s_dir = std::make_unique<testsupport::TempDir>();
        s_made = testsupport::makeTestAuthority(s_dir->path());
    }
    static void TearDownTestSuite() { s_dir.reset(); }
    void SetUp() override { ASSERT_TRUE(s_made) << "the test authority could not be made (openssl tool missing?)"; }

    static sec::Certificate certificate(const std::string& name) {
        auto bytes = testsupport::readTestFile(s_dir->path() / (name + ".crt"));
        auto certs = CertificateTrust::certificatesFromPEMOrDER(base::byteView(bytes));
        EXPECT_TRUE(certs.ok()) << name;
        // front() needs at least one entry; input without a certificate is an error, not an empty
        // list, as the PEM test shows with a lone key.
        return certs->front();
    }
    static base::Date now() { return base::Date::now(); }

    static std::unique_ptr<testsupport::TempDir> s_dir;
    static bool s_made;
};

std::unique_ptr<testsupport::TempDir> CertificateTrustTest::s_dir;
bool CertificateTrustTest::s_made = false;

} // namespace

// Each crew certificate against the operator's authority, and the reason a
// refused one gives.
TEST_F(CertificateTrustTest, CrewCertificatesAgainstTheOperatorsAuthority) {
    const std::vector<sec::Certificate> anchors = {certificate("ca")};
    struct Case {
        const char* name;
        base::Date at;
        long code; // 0: trusted
    };
    const base::Date mid2020 = base::Date::fromTimeIntervalSince1970(1593561600.0); // 2020-07-01
    const Case cases[] = {
        {"signer", now(), 0},
        {"expired", now(), CertificateTrust::kExpired},
        // Valid then itself, but its authority was only made today.
        {"expired", mid2020, CertificateTrust::kNotYetValid},
        {"signer", base::Date::fromTimeIntervalSince1970(946684800.0), CertificateTrust::kNotYetValid}, // 2000
        {"stranger", now(), CertificateTrust::kUntrusted},
        {"noSign", now(), CertificateTrust::kNotForSigning},
        {"other-ca", now(), CertificateTrust::kUntrusted},
    };
    for (const auto& c : cases) {
        // No intermediates are passed, so the crew certificate has to be issued by the anchor
        // itself.
        auto result = CertificateTrust::evaluate(certificate(c.name), {}, anchors, c.at);
        if (c.code == 0) {
            // The streamed text is evaluated only when the expectation fails, so error() is not
            // asked of a good result.
            EXPECT_TRUE(result.ok()) << c.name << ": " << result.error().debugDescription();
        } else {
            ASSERT_FALSE(result.ok()) << c.name;
            EXPECT_TRUE(result.error().is(CertificateTrust::kErrorDomain, c.code))
                << c.name << ": " << result.error().debugDescription();
        }
    }
}

// The other authority vouches for its own crew only, and nothing is trusted
// without an anchor, not even a certificate that brings its issuer along.
TEST_F(CertificateTrustTest, OnlyTheAnchorsHandedInAreTrusted) {
    EXPECT_TRUE(CertificateTrust::evaluate(certificate("stranger"), {}, {certificate("other-ca")}, now()).ok());
    EXPECT_FALSE(CertificateTrust::evaluate(certificate("signer"), {}, {certificate("other-ca")}, now()).ok());
    // The authority is offered here as an intermediate with an empty anchor list; this has its own
    // code, kNoAnchors, apart from kUntrusted.
    auto none = CertificateTrust::evaluate(certificate("signer"), {certificate("ca")}, {}, now());
    ASSERT_FALSE(none.ok());
    EXPECT_TRUE(none.error().is(CertificateTrust::kErrorDomain, CertificateTrust::kNoAnchors));
    // An intermediate list cannot smuggle in a self-signed authority.
    EXPECT_FALSE(
        CertificateTrust::evaluate(certificate("stranger"), {certificate("other-ca")}, {certificate("ca")}, now()).ok());
}

TEST_F(CertificateTrustTest, ReadsPEMBundlesAndDERAndRefusesOtherBytes) {
    auto ca = testsupport::readTestFile(s_dir->path() / "ca.crt");
    auto other = testsupport::readTestFile(s_dir->path() / "other-ca.crt");
    auto key = testsupport::readTestFile(s_dir->path() / "ca.key");
    // A private key block and loose text stand around the certificates; both are skipped, leaving
    // two in the order of the text, so index 1 is the other authority.
    std::string bundle = key + ca + "garbage between blocks\n" + other;
    // For view("") the temporary string lives until the end of the full expression, so its bytes
    // outlast the call that reads them.
    auto view = [](const std::string& s) { return base::byteView(s); };
    auto both = CertificateTrust::certificatesFromPEMOrDER(view(bundle));
    ASSERT_TRUE(both.ok());
    ASSERT_EQ(both->size(), 2u);
    EXPECT_EQ(both->at(1).subjectCommonName(), "Someone Else CA");

    auto der = CertificateTrust::certificatesFromPEMOrDER(both->front().der());
    ASSERT_TRUE(der.ok());
    EXPECT_EQ(der->front().der(), both->front().der());

    EXPECT_FALSE(CertificateTrust::certificatesFromPEMOrDER(view(key)).ok());
    EXPECT_FALSE(CertificateTrust::certificatesFromPEMOrDER(view("")).ok());
}
