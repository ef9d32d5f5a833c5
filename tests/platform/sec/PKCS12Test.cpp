/*
 * Checks PKCS#12 import and RSA signing against material made with the OpenSSL tool. Helpers first
 * write a key and certificate under a base name, then pack them into a .p12 of the same name, so
 * makeSelfSigned has to run before makePKCS12. The file's bytes go through import, and the
 * resulting key and certificate feed sign and verify. Results are asserted ok before they are
 * dereferenced, because a failed one holds an error instead of a value.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "platform/sec/OpenSSLTool.h"
#include "sec/PKCS12.h"
#include "sec/Signing.h"
#include "support/TempDir.h"

namespace {

using testsupport::TestKeyType;

// Binary mode keeps the bytes unchanged. A file that can't be opened gives empty data rather than
// an error, so a missing .p12 shows up later as a failed import.
base::Data readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return base::Data(std::istreambuf_iterator<char>(in), {});
}

struct IdentityCase {
    const char* label;
    TestKeyType keyType;
    sec::Signing::KeyType expectedKeyType;
    // Expected answer when the imported key is asked about RSA PKCS#1 v1.5 signing with SHA-512.
    bool canSignRSA;
};

class PKCS12IdentityTest : public ::testing::TestWithParam<IdentityCase> {
protected:
    testsupport::TempDir dir;
};

TEST_P(PKCS12IdentityTest, ImportsIdentityWithItsNamesAndAKeyThatMatchesTheCertificate) {
    const auto& c = GetParam();
    ASSERT_TRUE(testsupport::makeSelfSigned(dir.path(), "id", "/O=Corvane Test/CN=Pilot Ärger", c.keyType));
    // The passphrase has spaces and an ampersand, so it must reach the tool as one unaltered
    // argument; otherwise the import below, given the full text, would not open the file.
    ASSERT_TRUE(testsupport::makePKCS12(dir.path(), "id", "s3cret & more", c.label));

    auto p12 = sec::PKCS12::import(readBytes(dir / "id.p12"), "s3cret & more");
    ASSERT_TRUE(p12.ok()) << p12.error().debugDescription();
    EXPECT_TRUE(p12->hasIdentity());
    EXPECT_EQ(p12->label(), std::optional<std::string>(c.label));
    ASSERT_TRUE(p12->keyID().has_value());
    EXPECT_FALSE(p12->keyID()->empty());
    // The certificate is self-signed, so the chain is that one certificate, and its issuer name
    // equals its subject name.
    ASSERT_EQ(p12->certificateChain().size(), 1u);
    ASSERT_TRUE(p12->certificate().has_value());
    EXPECT_EQ(p12->certificate()->subjectCommonName(), std::optional<std::string>("Pilot Ärger"));
    EXPECT_EQ(p12->certificate()->issuerCommonName(), std::optional<std::string>("Pilot Ärger"));

    const auto& key = p12->privateKey();
    EXPECT_TRUE(key.isPrivate());
    EXPECT_EQ(key.type(), c.expectedKeyType);
    // The key belongs to the certificate: both give the same public key.
    EXPECT_EQ(key.publicKeyDER(), p12->certificate()->publicKey().publicKeyDER());
    EXPECT_EQ(sec::Signing::isAlgorithmSupported(
                  key, sec::Signing::Algorithm::RSASignatureMessagePKCS1v15SHA512, true),
              c.canSignRSA);
}

// The last argument names each case. Every type other than RSA is called "EC", so a third key type
// needs its own name here: GoogleTest requires unique ones.
INSTANTIATE_TEST_SUITE_P(KeyTypes, PKCS12IdentityTest,
                         ::testing::Values(IdentityCase{"Pilot RSA", TestKeyType::RSA, sec::Signing::KeyType::RSA, true},
                                           IdentityCase{"Pilot EC", TestKeyType::EC, sec::Signing::KeyType::EC, false}),
                         [](const auto& info) { return info.param.keyType == TestKeyType::RSA ? "RSA" : "EC"; });

class PKCS12Test : public ::testing::Test {
protected:
    // The bytes are kept in memory, so a test may overwrite id.p12 without changing them. A failed
    // assertion here makes GoogleTest skip the test body.
    void SetUp() override {
        ASSERT_TRUE(testsupport::makeSelfSigned(dir.path(), "id", "/CN=Crew Member"));
        ASSERT_TRUE(testsupport::makePKCS12(dir.path(), "id", "right", "Crew"));
        bytes = readBytes(dir / "id.p12");
    }
    testsupport::TempDir dir;
    base::Data bytes;
};

TEST_F(PKCS12Test, FailuresAreTold) {
    struct Case {
        const char* what;
        base::Data data;
        const char* passphrase;
        long code;
    };
    base::Data truncated(bytes.begin(), bytes.begin() + static_cast<long>(bytes.size() / 2));
    base::Data flipped = bytes;
    // Inverts all eight bits of the middle byte, as 0x30 would become 0xCF. What that byte encodes
    // depends on the generated file, so only failure is expected below, not a particular code.
    flipped[flipped.size() / 2] ^= 0xFF;
    // Intact files with a wrong or empty passphrase must report kAuthFailed; bytes that don't
    // parse must report kDecode even though the passphrase is right.
    const Case cases[] = {
        {"wrong passphrase", bytes, "wrong", sec::PKCS12::kAuthFailed},
        {"empty passphrase", bytes, "", sec::PKCS12::kAuthFailed},
        {"no PKCS#12 at all", base::dataFromString("not a certificate file"), "right", sec::PKCS12::kDecode},
        {"empty data", {}, "right", sec::PKCS12::kDecode},
        {"truncated file", truncated, "right", sec::PKCS12::kDecode},
    };
    for (const auto& c : cases) {
        auto r = sec::PKCS12::import(c.data, c.passphrase);
        ASSERT_FALSE(r.ok()) << c.what;
        EXPECT_EQ(r.error().domain(), sec::PKCS12::kErrorDomain) << c.what;
        EXPECT_EQ(r.error().code(), c.code) << c.what;
    }
    // A corrupted byte fails one way or another, but never as success.
    EXPECT_FALSE(sec::PKCS12::import(flipped, "right").ok());
}

TEST_F(PKCS12Test, CertificatesWithoutKeyGiveNoIdentity) {
    // Replaces the id.p12 from SetUp, reusing its certificate but leaving out the key. The file
    // has to be read again, since the bytes member still holds the version with the key.
    ASSERT_TRUE(testsupport::makePKCS12(dir.path(), "id", "right", "Crew", /*withKey=*/false));
    auto p12 = sec::PKCS12::import(readBytes(dir / "id.p12"), "right");
    ASSERT_TRUE(p12.ok()) << p12.error().debugDescription();
    EXPECT_FALSE(p12->hasIdentity());
    EXPECT_TRUE(p12->privateKey().isNull());
    // Without a key the import still succeeds, but the certificate is reachable only through the
    // chain.
    EXPECT_FALSE(p12->certificate().has_value());
    ASSERT_EQ(p12->certificateChain().size(), 1u);
    EXPECT_EQ(p12->certificateChain()[0].subjectCommonName(), std::optional<std::string>("Crew Member"));
}

TEST_F(PKCS12Test, SignsWithTheIdentityAndVerifiesWithTheCertificateKey) {
    auto p12 = sec::PKCS12::import(bytes, "right");
    ASSERT_TRUE(p12.ok());
    const auto data = base::dataFromString("flight plan 4711");
    auto sig = sec::Signing::sign(p12->privateKey(), data);
    ASSERT_TRUE(sig.ok()) << sig.error().debugDescription();
    EXPECT_EQ(sig->size(), 256u);  // one RSA-2048 block

    // Read back the way a stored signature is checked: from the certificate's bytes.
    auto cert = sec::Certificate::fromDER(p12->certificate()->der());
    ASSERT_TRUE(cert.ok());
    EXPECT_TRUE(sec::Signing::verify(cert->publicKey(), data, *sig).ok());

    auto tampered = data;
    // Flips the lowest bit of the last character: '1' (0x31) becomes '0' (0x30), so the text ends
    // in 4710.
    tampered.back() ^= 1;
    auto bad = sec::Signing::verify(cert->publicKey(), tampered, *sig);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().code(), sec::Signing::kBadSignature);

    auto badSig = *sig;
    badSig[0] ^= 1;
    EXPECT_FALSE(sec::Signing::verify(cert->publicKey(), data, badSig).ok());
    // An empty signature must come back as an ordinary failure too.
    EXPECT_FALSE(sec::Signing::verify(cert->publicKey(), data, base::Data{}).ok());

    // Signing needs the private half.
    auto noPrivate = sec::Signing::sign(cert->publicKey(), data);
    ASSERT_FALSE(noPrivate.ok());
    EXPECT_EQ(noPrivate.error().code(), sec::Signing::kMissingKey);
    // A default-made key holds no key at all and gives the same code as a public-only one.
    EXPECT_EQ(sec::Signing::sign(sec::Signing::Key(), data).error().code(), sec::Signing::kMissingKey);
}

TEST_F(PKCS12Test, SignatureMatchesTheOpenSSLToolsForm) {
    // The same signature as `openssl dgst -sha512 -sign`, so other systems can check it.
    auto p12 = sec::PKCS12::import(bytes, "right");
    ASSERT_TRUE(p12.ok());
    testsupport::writeFile(dir / "data.txt", "briefing");
    // Signs with id.key, the private key that SetUp also packed into the .p12. The file must hold
    // exactly the bytes signed below; even an added newline would change the signature.
    ASSERT_TRUE(testsupport::runOpenSSL({"dgst", "-sha512", "-sign", (dir / "id.key").string(), "-out",
                                         (dir / "data.sig").string(), (dir / "data.txt").string()}));
    auto sig = sec::Signing::sign(p12->privateKey(), base::dataFromString("briefing"));
    ASSERT_TRUE(sig.ok());
    EXPECT_EQ(*sig, readBytes(dir / "data.sig"));  // PKCS#1 v1.5 is deterministic
}

TEST(SigningTest, ECKeysAreRefusedForRSASignatures) {
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::makeSelfSigned(dir.path(), "ec", "/CN=EC", TestKeyType::EC));
    ASSERT_TRUE(testsupport::makePKCS12(dir.path(), "ec", "pw", "EC"));
    auto p12 = sec::PKCS12::import(readBytes(dir / "ec.p12"), "pw");
    ASSERT_TRUE(p12.ok());
    auto sig = sec::Signing::sign(p12->privateKey(), base::dataFromString("x"));
    ASSERT_FALSE(sig.ok());
    // The private half is present here, so the refusal is about the key's type and must not be
    // reported as kMissingKey.
    EXPECT_EQ(sig.error().code(), sec::Signing::kUnsupportedKey);
}

} // namespace
