/*
 * Checks a leaf certificate against a given set of anchors at a given moment, and reads
 * certificates from PEM or DER input. evaluate parses the certificates afresh from their DER
 * bytes, puts anchors in an X509_STORE and intermediates in an untrusted stack, and lets
 * X509_verify_cert build and check the chain. Chain errors are then mapped to this class's codes,
 * and the leaf's key usage is examined last. The OpenSSL error queue is cleared along the way so
 * that old entries do not show up in later calls on the same thread.
 */
#include "sec/CertificateTrust.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <climits>
#include <cmath>
#include <memory>

namespace sec {

namespace {

struct X509Deleter {
    void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;

struct StoreDeleter {
    void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
struct StoreCtxDeleter {
    void operator()(X509_STORE_CTX* c) const { X509_STORE_CTX_free(c); }
};
// Frees the certificates along with the stack, so whatever is pushed must be owned by the stack.
struct StackDeleter {
    void operator()(STACK_OF(X509)* s) const { sk_X509_pop_free(s, X509_free); }
};

base::Error trustError(long code, const std::string& text) {
    return base::Error(CertificateTrust::kErrorDomain, code, text);
}

// Gives an X509 owned by the caller, or null for empty, oversized or unreadable bytes. The size
// check keeps the cast to long from overflowing.
X509Ptr parse(const Certificate& certificate) {
    const auto& der = certificate.der();
    if (der.empty() || der.size() > static_cast<std::size_t>(LONG_MAX)) return nullptr;
    const unsigned char* p = der.data();
    return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

} // namespace

base::Result<void> CertificateTrust::evaluate(const Certificate& leaf, const std::vector<Certificate>& intermediates,
                                              const std::vector<Certificate>& anchors, base::Date at) {
    if (anchors.empty()) return trustError(kNoAnchors, "No certificate authority to check the certificate against");
    X509Ptr leafCert = parse(leaf);
    if (!leafCert) {
        ERR_clear_error();
        return trustError(kFailed, "The certificate cannot be read");
    }
    // The context refers to the store, the stack and the leaf without owning them. Being declared
    // last, it is destroyed first, while they still exist.
    std::unique_ptr<X509_STORE, StoreDeleter> store(X509_STORE_new());
    std::unique_ptr<STACK_OF(X509), StackDeleter> untrusted(sk_X509_new_null());
    std::unique_ptr<X509_STORE_CTX, StoreCtxDeleter> ctx(X509_STORE_CTX_new());
    if (!store || !untrusted || !ctx) {
        ERR_clear_error();
        return trustError(kFailed, "Out of memory checking the certificate");
    }
    for (const auto& anchor : anchors) {
        X509Ptr cert = parse(anchor);
        // A duplicate anchor is refused by the store as already present: harmless.
        if (cert) X509_STORE_add_cert(store.get(), cert.get());
    }
    for (const auto& intermediate : intermediates) {
        X509Ptr cert = parse(intermediate);
        // Unlike the store, the stack takes over the pointer itself. Releasing only after a
        // successful push avoids both a double free and a leak.
        if (cert && sk_X509_push(untrusted.get(), cert.get()) > 0) cert.release();
    }
    ERR_clear_error();
    if (X509_STORE_CTX_init(ctx.get(), store.get(), leafCert.get(), untrusted.get()) != 1) {
        ERR_clear_error();
        return trustError(kFailed, "The certificate check could not start");
    }
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
    // An operator may hand out its issuing authority rather than its root.
    X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_PARTIAL_CHAIN);
    X509_VERIFY_PARAM_set_depth(param, kMaxChainDepth);
    // Setting a time replaces the system clock in the validity checks. floor rounds down before
    // 1970 too: -0.5 becomes -1, where a plain cast would give 0.
    X509_VERIFY_PARAM_set_time(param, static_cast<time_t>(std::floor(at.timeIntervalSince1970())));

    int ok = X509_verify_cert(ctx.get());
    int err = X509_STORE_CTX_get_error(ctx.get());
    ERR_clear_error();
    if (ok != 1) {
        std::string reason = X509_verify_cert_error_string(err);
        // Just the two date errors have codes of their own; other verification failures become
        // kUntrusted, with OpenSSL's text as the reason.
        switch (err) {
        case X509_V_ERR_CERT_HAS_EXPIRED:
            return trustError(kExpired, "The certificate has expired").setFailureReason(reason);
        case X509_V_ERR_CERT_NOT_YET_VALID:
            return trustError(kNotYetValid, "The certificate is not valid yet").setFailureReason(reason);
        default:
            return trustError(kUntrusted, "The certificate was not issued by a trusted authority")
                .setFailureReason(reason);
        }
    }
    // With a key usage present it must allow signatures; without one any use is open.
    uint32_t usage = X509_get_key_usage(leafCert.get());
    // UINT32_MAX is OpenSSL's answer for a certificate without the extension. The two accepted
    // bits are 0x80 and 0x40, so a leaf with only key encipherment (0x20) is refused.
    if (usage != UINT32_MAX && !(usage & (KU_DIGITAL_SIGNATURE | KU_NON_REPUDIATION))) {
        return trustError(kNotForSigning, "The certificate may not be used for signatures");
    }
    return {};
}

base::Result<std::vector<Certificate>> CertificateTrust::certificatesFromPEMOrDER(base::ByteView data) {
    std::vector<Certificate> out;
    // BIO_new_mem_buf takes its length as an int.
    if (data.size() > static_cast<std::size_t>(INT_MAX)) return trustError(kFailed, "The certificate file is too large");
    // DER is tried first. Since fromDER refuses trailing bytes, success means that the whole input
    // is one certificate.
    if (auto der = Certificate::fromDER(data); der.ok()) {
        out.push_back(*der);
        return out;
    }
    BIO* bio = BIO_new_mem_buf(data.data(), static_cast<int>(data.size()));
    if (!bio) return trustError(kFailed, "Out of memory reading certificates");
    while (true) {
        X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
        // Null ends the loop, at the end of the text or at a block that cannot be decoded;
        // certificates read before it are kept.
        if (!cert) break;
        X509Ptr owned(cert);
        // Encoded back to DER so that fromDER can build the Certificate, with der() holding binary
        // bytes and not PEM text.
        int len = i2d_X509(cert, nullptr);
        if (len <= 0) continue;
        base::Data der(static_cast<std::size_t>(len));
        unsigned char* p = der.data();
        i2d_X509(cert, &p);
        if (auto parsed = Certificate::fromDER(der); parsed.ok()) out.push_back(*parsed);
    }
    BIO_free(bio);
    ERR_clear_error();
    if (out.empty()) return trustError(kFailed, "No certificate found");
    return out;
}

} // namespace sec
