/*
 * Opens a password-protected key file with OpenSSL and copies what it finds into the module's own
 * types. import decodes the bytes, checks the passphrase, unpacks key and certificates, then
 * builds the result in that order. The OpenSSL objects stay owned by one local Parsed, so each
 * return frees them, and the result holds only copies rebuilt from DER.
 */
#include "sec/PKCS12.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <string>

namespace sec {

namespace {

base::Error pkcs12Error(long code, const std::string& text) { return base::Error(PKCS12::kErrorDomain, code, text); }

struct Parsed {
    ::PKCS12* p12 = nullptr;
    EVP_PKEY* pkey = nullptr;
    X509* cert = nullptr;
    STACK_OF(X509)* ca = nullptr;
    // OpenSSL's free functions accept null, so this is right however far import got. Clearing the
    // error queue keeps a failed import's entries from being seen by later OpenSSL calls on this
    // thread.
    ~Parsed() {
        PKCS12_free(p12);
        EVP_PKEY_free(pkey);
        X509_free(cert);
        sk_X509_pop_free(ca, X509_free);
        ERR_clear_error();
    }
};

std::optional<Certificate> certificateOf(X509* cert) {
    // With a null output i2d_X509 only reports the length, which sizes the buffer for the second
    // call.
    int len = i2d_X509(cert, nullptr);
    if (len <= 0) return std::nullopt;
    base::Data der(static_cast<std::size_t>(len));
    // i2d_X509 advances the pointer it is given, so it gets a copy.
    unsigned char* out = der.data();
    i2d_X509(cert, &out);
    auto c = Certificate::fromDER(der);
    if (!c) return std::nullopt;
    return *c;
}

} // namespace

base::Result<PKCS12> PKCS12::import(base::ByteView data, std::string_view passphrase) {
    Parsed parsed;
    const unsigned char* p = data.data();
    parsed.p12 = d2i_PKCS12(nullptr, &p, static_cast<long>(data.size()));
    if (!parsed.p12) return pkcs12Error(kDecode, "The data is no PKCS#12 file");

    // PKCS12_parse wants a null-terminated string, which a string_view does not promise.
    const std::string pass(passphrase);
    // The MAC proves the passphrase before anything is decrypted; a file
    // without a MAC can only fail later, at decryption.
    if (PKCS12_mac_present(parsed.p12) && PKCS12_verify_mac(parsed.p12, pass.c_str(), static_cast<int>(pass.size())) != 1) {
        return pkcs12Error(kAuthFailed, "Wrong passphrase");
    }
    if (PKCS12_parse(parsed.p12, pass.c_str(), &parsed.pkey, &parsed.cert, &parsed.ca) != 1) {
        return pkcs12Error(kDecode, "The contents of the PKCS#12 file cannot be read");
    }
    // sk_X509_num gives -1 for a null stack, so this test and the loop below need no null check.
    if (!parsed.pkey && !parsed.cert && sk_X509_num(parsed.ca) <= 0) {
        return pkcs12Error(kNoItems, "The PKCS#12 file holds no key and no certificate");
    }

    PKCS12 result;
    X509* leaf = parsed.cert;
    if (leaf) {
        int len = 0;
        if (const unsigned char* alias = X509_alias_get0(leaf, &len); alias && len > 0) {
            result.m_label = std::string(reinterpret_cast<const char*>(alias), static_cast<std::size_t>(len));
        }
        if (const unsigned char* keyId = X509_keyid_get0(leaf, &len); keyId && len > 0) {
            result.m_keyID = base::Data(keyId, keyId + len);
        }
        if (auto c = certificateOf(leaf)) result.m_chain.push_back(*c);
    }
    for (int i = 0; i < sk_X509_num(parsed.ca); ++i) {
        X509* other = sk_X509_value(parsed.ca, i);
        // The leaf's name wins; otherwise the first other certificate that has one supplies the
        // label.
        if (!result.m_label) {
            int len = 0;
            if (const unsigned char* alias = X509_alias_get0(other, &len); alias && len > 0) {
                result.m_label = std::string(reinterpret_cast<const char*>(alias), static_cast<std::size_t>(len));
            }
        }
        if (auto c = certificateOf(other)) result.m_chain.push_back(*c);
    }

    // An identity is the private key together with its certificate (PKCS12_parse
    // only pairs them when they match).
    if (parsed.pkey && leaf) {
        int len = i2d_PrivateKey(parsed.pkey, nullptr);
        if (len <= 0) return pkcs12Error(kPrivateKeyUnreadable, "The private key cannot be read");
        base::Data der(static_cast<std::size_t>(len));
        unsigned char* out = der.data();
        i2d_PrivateKey(parsed.pkey, &out);
        auto key = Signing::Key::fromPrivateKeyDER(der);
        // Wiped before the key is checked, so the failure path leaves no plain private key in the
        // buffer either.
        OPENSSL_cleanse(der.data(), der.size());
        if (!key) return pkcs12Error(kPrivateKeyUnreadable, "The private key cannot be read");
        result.m_privateKey = *key;
        result.m_certificate = result.m_chain.front();
    }
    return result;
}

} // namespace sec
