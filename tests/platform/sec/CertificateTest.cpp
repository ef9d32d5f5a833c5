/*
 * Checks how sec::Certificate decodes DER: names, public key, validity times, and the error for
 * bytes that are no certificate. The openssl tool writes certificates into a temporary folder,
 * from which readBytes loads them, while certificateWithValidity builds one in memory when a test
 * needs exact times. Both kinds go through fromDER, whose result is checked with ok() before its
 * fields are read.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/sec/OpenSSLTool.h"
#include "sec/Certificate.h"
#include "support/TempDir.h"

namespace {

base::Data readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return base::Data(std::istreambuf_iterator<char>(in), {});
}

// A self-signed certificate with the given validity texts (UTCTime or
// GeneralizedTime, as ASN1_TIME_set_string takes them).
base::Data certificateWithValidity(const char* notBefore, const char* notAfter) {
    EVP_PKEY* key = EVP_RSA_gen(1024);
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    X509_NAME* name = X509_get_subject_name(cert);
    // The name is the certificate's own object, not a copy, so this entry goes straight into the
    // subject. It must be there before the next line copies the name as issuer.
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Validity"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    ASN1_TIME_set_string(X509_getm_notBefore(cert), notBefore);
    ASN1_TIME_set_string(X509_getm_notAfter(cert), notAfter);
    X509_set_pubkey(cert, key);
    // Signing comes last because the signature covers the fields set above; a later change would
    // leave it invalid.
    X509_sign(cert, key, EVP_sha256());
    int len = i2d_X509(cert, nullptr);
    base::Data der(static_cast<std::size_t>(len));
    // i2d_X509 moves the pointer it is given past the bytes it wrote, so it gets a separate one.
    unsigned char* p = der.data();
    i2d_X509(cert, &p);
    X509_free(cert);
    EVP_PKEY_free(key);
    return der;
}

TEST(CertificateTest, ReadsNamesFromDER) {
    testsupport::TempDir dir;
    struct Case {
        const char* subject;
        std::optional<std::string> commonName;
        std::optional<std::string> summary;
    };
    // A missing CN gives no common name, yet the summary still finds something to show: the O, or
    // the OU where both exist.
    const Case cases[] = {
        {"/C=DE/O=Airline/CN=Captain Example", "Captain Example", "Captain Example"},
        {"/C=DE/O=Airline Only", std::nullopt, "Airline Only"},
        {"/O=Airline/OU=Flight Ops", std::nullopt, "Flight Ops"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(testsupport::makeSelfSigned(dir.path(), "c", c.subject));
        ASSERT_TRUE(testsupport::makeDER(dir.path(), "c"));
        auto cert = sec::Certificate::fromDER(readBytes(dir / "c.der"));
        ASSERT_TRUE(cert.ok()) << c.subject;
        EXPECT_EQ(cert->subjectCommonName(), c.commonName) << c.subject;
        EXPECT_EQ(cert->subjectSummary(), c.summary) << c.subject;
        // Self-signed: the issuer is the subject.
        EXPECT_EQ(cert->issuerCommonName(), c.commonName) << c.subject;
        EXPECT_FALSE(cert->publicKey().isNull());
        EXPECT_FALSE(cert->publicKey().isPrivate());
        ASSERT_TRUE(cert->notAfter().has_value());
        ASSERT_TRUE(cert->notBefore().has_value());
        EXPECT_NEAR(cert->notAfter()->timeIntervalSince1970() - cert->notBefore()->timeIntervalSince1970(),
                    30 * 86400.0, 1.0);
    }
}

TEST(CertificateTest, ExpiryIsTheSameInstantInEveryTimeZone) {
    // UTCTime with a two-digit year (30 -> 2030) and a GeneralizedTime after 2049.
    struct Case {
        const char* notAfter;
        double expected;
    };
    // In UTCTime the year 49 still means 2049, but 50 would mean 1950, so 2050 needs the
    // four-digit form. 1924991999 is one second before 2031 begins in UTC.
    const Case cases[] = {
        {"301231235959Z", 1924991999.0},
        {"20501231235959Z", 2556143999.0},
        {"491231235959Z", 2524607999.0},
    };
    const char* previous = std::getenv("TZ");
    // getenv's pointer may go stale once setenv runs, so the text is copied; `previous` then only
    // tells set from unset.
    std::string saved = previous ? previous : "";
    for (const char* zone : {"UTC", "America/Los_Angeles", "Asia/Kolkata"}) {
        setenv("TZ", zone, 1);
        tzset();
        for (const auto& c : cases) {
            auto cert = sec::Certificate::fromDER(certificateWithValidity("200101000000Z", c.notAfter));
            ASSERT_TRUE(cert.ok()) << c.notAfter;
            ASSERT_TRUE(cert->notAfter().has_value());
            EXPECT_DOUBLE_EQ(cert->notAfter()->timeIntervalSince1970(), c.expected) << c.notAfter << " in " << zone;
        }
    }
    if (previous) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
    tzset();
}

TEST(CertificateTest, BytesThatAreNoCertificateAreAnError) {
    auto der = certificateWithValidity("200101000000Z", "301231235959Z");
    base::Data withTrailer = der;
    withTrailer.push_back(0);
    // In order: nothing, PEM text in place of DER, a certificate cut off after 40 bytes, and a
    // complete one with a stray zero byte behind it, so decoding has to account for the whole
    // input.
    const base::Data cases[] = {{}, base::dataFromString("-----BEGIN CERTIFICATE-----"),
                                base::Data(der.begin(), der.begin() + 40), withTrailer};
    for (const auto& bytes : cases) {
        auto cert = sec::Certificate::fromDER(bytes);
        ASSERT_FALSE(cert.ok());
        EXPECT_EQ(cert.error().code(), sec::Certificate::kDecodeFailed);
    }
}

} // namespace
