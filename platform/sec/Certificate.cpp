/*
 * Parses one X.509 certificate with OpenSSL and answers questions about it. fromDER checks the
 * bytes and puts the parsed X509 in an Impl that copies of the Certificate share, next to a copy
 * of the bytes themselves. The accessors read from that X509 on demand through nameEntry and
 * asn1TimeToDate, and cache nothing. A field that is absent or cannot be converted comes back as
 * an empty optional, an unusable key as a default Signing::Key.
 */
#include "sec/Certificate.h"

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <ctime>

#include "base/TextEncoding.h"

namespace sec {

// Owns the parsed certificate. Certificates hold it through a shared_ptr, so the X509 is freed
// with the last copy; copying the struct itself would free it twice.
struct Certificate::Impl {
    X509* cert = nullptr;
    ~Impl() { X509_free(cert); }
};

namespace {

// The first entry of `nid` in `name`, its string bytes taken as UTF-8.
std::optional<std::string> nameEntry(const X509_NAME* name, int nid) {
    if (!name) return std::nullopt;
    int index = X509_NAME_get_index_by_NID(name, nid, -1);
    if (index < 0) return std::nullopt;
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, index);
    const ASN1_STRING* data = entry ? X509_NAME_ENTRY_get_data(entry) : nullptr;
    if (!data) return std::nullopt;
    // Convert whatever string type the certificate uses (BMP, Teletex, ...) to UTF-8.
    unsigned char* utf8 = nullptr;
    // OpenSSL allocates the buffer and returns its length, or a negative number on failure. The
    // explicit length keeps zero bytes inside the text.
    int len = ASN1_STRING_to_UTF8(&utf8, data);
    if (len < 0) {
        ERR_clear_error();
        return std::nullopt;
    }
    std::string text(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(len));
    OPENSSL_free(utf8);
    if (!base::TextEncoding::isValidUtf8(text)) return std::nullopt;
    return text;
}

std::optional<base::Date> asn1TimeToDate(const ASN1_TIME* time) {
    // ASN1_TIME_to_tm takes null to mean the current time, so a missing field must be stopped here
    // or it would read as now.
    if (!time) return std::nullopt;
    struct tm tm {};
    // A two-digit year of 49 becomes 2049 and 50 becomes 1950.
    if (ASN1_TIME_to_tm(time, &tm) != 1) {
        ERR_clear_error();
        return std::nullopt;
    }
    // timegm reads the fields as UTC whatever the process's time zone.
    time_t seconds = timegm(&tm);
    return base::Date::fromTimeIntervalSince1970(static_cast<double>(seconds));
}

} // namespace

base::Result<Certificate> Certificate::fromDER(base::ByteView der) {
    const unsigned char* p = der.data();
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    // d2i_X509 moves p past what it parsed. With 1000 bytes of certificate and one extra byte, p
    // stops at 1000, short of the end at 1001, and the input is refused.
    if (!cert || p != der.data() + der.size()) {
        X509_free(cert);
        ERR_clear_error();
        return base::Error(kErrorDomain, kDecodeFailed, "The data is no DER certificate");
    }
    auto impl = std::make_shared<Impl>();
    impl->cert = cert;
    return Certificate(std::move(impl), base::Data(der.begin(), der.end()));
}

std::optional<std::string> Certificate::subjectCommonName() const {
    return nameEntry(X509_get_subject_name(m_impl->cert), NID_commonName);
}

std::optional<std::string> Certificate::subjectSummary() const {
    const X509_NAME* subject = X509_get_subject_name(m_impl->cert);
    for (int nid : {NID_commonName, NID_pkcs9_emailAddress, NID_organizationalUnitName, NID_organizationName}) {
        // An entry that is present but empty counts as absent here: with an empty common name, the
        // e-mail address is tried next.
        if (auto text = nameEntry(subject, nid); text && !text->empty()) return text;
    }
    return std::nullopt;
}

std::optional<std::string> Certificate::issuerCommonName() const {
    return nameEntry(X509_get_issuer_name(m_impl->cert), NID_commonName);
}

std::optional<base::Date> Certificate::notAfter() const { return asn1TimeToDate(X509_get0_notAfter(m_impl->cert)); }

std::optional<base::Date> Certificate::notBefore() const { return asn1TimeToDate(X509_get0_notBefore(m_impl->cert)); }

Signing::Key Certificate::publicKey() const {
    // The get0 call lends the key, which stays owned by the certificate and must not be freed
    // here.
    EVP_PKEY* pkey = X509_get0_pubkey(m_impl->cert);
    if (!pkey) {
        ERR_clear_error();
        return {};
    }
    // The first call only measures. The second writes and advances its pointer, hence the separate
    // variable `out`.
    int len = i2d_PUBKEY(pkey, nullptr);
    if (len <= 0) return {};
    base::Data der(static_cast<std::size_t>(len));
    unsigned char* out = der.data();
    i2d_PUBKEY(pkey, &out);
    auto key = Signing::Key::fromPublicKeyDER(der);
    return key ? *key : Signing::Key();
}

} // namespace sec
