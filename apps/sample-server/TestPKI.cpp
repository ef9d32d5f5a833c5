/*
 * Makes a set of throwaway keys and certificates with OpenSSL and writes them into a folder for
 * TLS tests. The keys come first, then two CAs, then the certificates they sign, because signing
 * needs the issuer's certificate and key. Besides a good server and client pair there are variants
 * that each differ in one respect, such as validity, issuer or host names, so a test can tell
 * which check refused them. Nothing is written until every certificate exists. Keys and
 * certificates are held by owning pointers, and the caller gets file paths and a password.
 */
#include "TestPKI.h"

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <filesystem>
#include <memory>

namespace corvane::sampleserver {

namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

base::Error pkiError(const std::string& what) { return base::Error("TestPKI", 1, "Could not make " + what); }

// Null when OpenSSL fails; generateTestPKI checks all keys together before using them.
KeyPtr makeKey() { return KeyPtr(EVP_EC_gen("P-256"), &EVP_PKEY_free); }

// Builds the extension from OpenSSL's text form, with `issuer` and `cert` as the context for
// values computed from them, such as "hash". If that fails, the certificate stays without the
// extension and no error is reported.
void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    if (X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value)) {
        // X509_add_ext stores a copy, so the original is still freed here; -1 appends it.
        X509_add_ext(cert, ext, -1);
        X509_EXTENSION_free(ext);
    }
}

// A certificate for `key` named `cn`, signed by `issuerKey` (self-signed when no issuer).
CertPtr makeCertificate(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuerKey, bool isCA,
                        bool isServer, long notBeforeDays, long notAfterDays, long serial,
                        const char* serverNames = "IP:127.0.0.1,DNS:localhost,DNS:*.localhost") {
    CertPtr cert(X509_new(), &X509_free);
    // Versions count from zero, so 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Both limits are offsets from now in seconds: -1 day becomes -86400, which makes the
    // certificate valid since yesterday and leaves room for small clock differences.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), notBeforeDays * 86400);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), notAfterDays * 86400);
    // Must come before the subject key identifier is added, because "hash" is computed from this
    // key.
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    // The subject must be filled in by now, as a self-signed certificate copies it as its issuer.
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
    X509* issuerCert = issuer ? issuer : cert.get();
    if (isCA) {
        addExtension(cert.get(), issuerCert, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(cert.get(), issuerCert, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(cert.get(), issuerCert, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(cert.get(), issuerCert, NID_ext_key_usage, isServer ? "serverAuth" : "clientAuth");
        // Clients match the host against these names, and an address needs an "IP:" entry, as a
        // "DNS:" entry does not cover it.
        if (isServer) addExtension(cert.get(), issuerCert, NID_subject_alt_name, serverNames);
    }
    addExtension(cert.get(), issuerCert, NID_subject_key_identifier, "hash");
    // Signing comes last because the signature covers every field and extension; a later change
    // would invalidate it.
    if (!X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256())) return CertPtr(nullptr, &X509_free);
    return cert;
}

bool writePEM(const std::string& path, X509* cert, EVP_PKEY* key) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    // Writes the certificate when there is one and otherwise the key, so callers pass null for the
    // other. The key is written without encryption and loads without a password.
    bool ok = cert ? PEM_write_X509(f, cert) == 1 : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    // fclose stands first so that the file is closed even after a failed write; its result also
    // reveals data that could not be flushed.
    return std::fclose(f) == 0 && ok;
}

bool writeP12(const std::string& path, X509* cert, EVP_PKEY* key, X509* ca, const std::string& password) {
    STACK_OF(X509)* chain = sk_X509_new_null();
    sk_X509_push(chain, ca);
    // The zeros select OpenSSL's default encryption and iteration counts.
    PKCS12* p12 = PKCS12_create(password.c_str(), "test client", key, cert, chain, 0, 0, 0, 0, 0);
    // Frees only the stack. The CA certificate in it still belongs to the caller, so
    // sk_X509_pop_free would release it twice.
    sk_X509_free(chain);
    if (!p12) return false;
    FILE* f = std::fopen(path.c_str(), "wb");
    bool ok = f && i2d_PKCS12_fp(f, p12) == 1;
    if (f) ok = std::fclose(f) == 0 && ok;
    PKCS12_free(p12);
    return ok;
}

} // namespace

base::Result<TestPKI> generateTestPKI(const std::string& folder) {
    std::error_code ec;
    // The error code is not examined; a folder that could not be made shows up when the first file
    // fails to open.
    std::filesystem::create_directories(folder, ec);
    auto at = [&](const char* name) { return (std::filesystem::path(folder) / name).string(); };

    auto caKey = makeKey();
    auto otherCAKey = makeKey();
    auto serverKey = makeKey();
    auto clientKey = makeKey();
    if (!caKey || !otherCAKey || !serverKey || !clientKey) return pkiError("keys");
    auto ca = makeCertificate(caKey.get(), "Corvane Test CA", nullptr, nullptr, true, false, -1, 30, 1);
    auto otherCA = makeCertificate(otherCAKey.get(), "Unknown Test CA", nullptr, nullptr, true, false, -1, 30, 2);
    if (!ca || !otherCA) return pkiError("CA certificates");
    auto server = makeCertificate(serverKey.get(), "localhost", ca.get(), caKey.get(), false, true, -1, 30, 10);
    // Runs from 30 days ago until yesterday, so only its dates set it apart from `server`.
    auto expired = makeCertificate(serverKey.get(), "localhost", ca.get(), caKey.get(), false, true, -30, -1, 11);
    // Without an issuer it is signed with its own key, so it does not chain to ca.pem.
    auto untrusted = makeCertificate(serverKey.get(), "localhost", nullptr, nullptr, false, true, -1, 30, 12);
    auto client = makeCertificate(clientKey.get(), "Test Crew", ca.get(), caKey.get(), false, false, -1, 30, 20);
    // Uses the same key as `client` and differs in name, serial and issuer. A server that trusts
    // only ca.pem refuses it because of the issuer.
    auto stranger = makeCertificate(clientKey.get(), "Stranger", otherCA.get(), otherCAKey.get(), false, false, -1, 30, 21);
    auto ipOnly = makeCertificate(serverKey.get(), "127.0.0.1", ca.get(), caKey.get(), false, true, -1, 30, 13, "IP:127.0.0.1");
    auto localhostOnly =
        makeCertificate(serverKey.get(), "localhost", ca.get(), caKey.get(), false, true, -1, 30, 14, "DNS:localhost");
    if (!server || !expired || !untrusted || !ipOnly || !localhostOnly || !client || !stranger)
        return pkiError("certificates");

    TestPKI pki;
    pki.caCertificate = at("ca.pem");
    pki.serverCertificate = at("server.pem");
    pki.serverKey = at("server-key.pem");
    pki.expiredCertificate = at("expired.pem");
    // The server certificates were all made for one key, so the variants share its file.
    pki.expiredKey = pki.serverKey;
    pki.untrustedCertificate = at("untrusted.pem");
    pki.untrustedKey = pki.serverKey;
    pki.ipOnlyCertificate = at("ip-only.pem");
    pki.localhostOnlyCertificate = at("localhost-only.pem");
    pki.clientCertificateP12 = at("client.p12");
    pki.clientP12Password = "test-client";
    pki.strangerClientP12 = at("stranger.p12");
    // Stops at the first file that fails and leaves those already written in place. The second CA
    // gets no PEM file; its certificate is found only inside stranger.p12.
    bool ok = writePEM(pki.caCertificate, ca.get(), nullptr) && writePEM(pki.serverCertificate, server.get(), nullptr) &&
              writePEM(pki.serverKey, nullptr, serverKey.get()) &&
              writePEM(pki.expiredCertificate, expired.get(), nullptr) &&
              writePEM(pki.untrustedCertificate, untrusted.get(), nullptr) &&
              writePEM(pki.ipOnlyCertificate, ipOnly.get(), nullptr) &&
              writePEM(pki.localhostOnlyCertificate, localhostOnly.get(), nullptr) &&
              writeP12(pki.clientCertificateP12, client.get(), clientKey.get(), ca.get(), pki.clientP12Password) &&
              writeP12(pki.strangerClientP12, stranger.get(), clientKey.get(), otherCA.get(), pki.clientP12Password);
    if (!ok) return pkiError("files in " + folder);
    return pki;
}

} // namespace corvane::sampleserver
