/*
 * Parses DER bytes at construction, keeps the details read from them and prints those as text.
 * Bytes that don't parse end construction early, before any detail is filled in. The two static
 * readers parse whatever bytes they are given, so they also work without an object.
 */
#include "signin/services/CRCertificate.h"

#include <ctime>

namespace corvane {

CRCertificate::CRCertificate(base::Data certificateData) : m_certificateData(std::move(certificateData)) {
    // Reads the member because the parameter has already been moved from.
    auto certificate = sec::Certificate::fromDER(m_certificateData);
    if (!certificate) return;
    m_certificate = *certificate;
    readCertificateDetails(*certificate);
}

// Issuer and expiration are parsed again from m_certificateData, not taken from the argument, so
// the argument must be the certificate those bytes hold.
void CRCertificate::readCertificateDetails(const sec::Certificate& certificate) {
    m_publicKey = certificate.publicKey();
    m_commonName = certificate.subjectCommonName();
    m_summary = certificate.subjectSummary();
    m_issuer = issuerNameForCertificateData(m_certificateData);
    m_expirationDate = expirationDateForCertificateData(m_certificateData);
}

std::optional<std::string> CRCertificate::issuerNameForCertificateData(base::ByteView data) {
    auto certificate = sec::Certificate::fromDER(data);
    return certificate ? certificate->issuerCommonName() : std::nullopt;
}

std::optional<base::Date> CRCertificate::expirationDateForCertificateData(base::ByteView data) {
    auto certificate = sec::Certificate::fromDER(data);
    return certificate ? certificate->notAfter() : std::nullopt;
}

std::string CRCertificate::description() const {
    auto text = [](const std::optional<std::string>& v) { return v && !v->empty() ? *v : std::string("nil"); };
    std::string expiration = "nil";
    if (m_expirationDate) {
        std::time_t t = static_cast<std::time_t>(m_expirationDate->timeIntervalSince1970());
        std::tm tm{};
        // The conversion must be to UTC because the format ends in a literal +0000; 0 seconds
        // prints as 1970-01-01 00:00:00 +0000.
        gmtime_r(&t, &tm);
        char buf[40];
        std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S +0000", &tm);
        expiration = buf;
    }
    return "commonName=" + text(m_commonName) + "\r\nsummary=" + text(m_summary) + "\r\nissuer=" + text(m_issuer) +
           "\r\nexpiration=" + expiration;
}

} // namespace corvane
