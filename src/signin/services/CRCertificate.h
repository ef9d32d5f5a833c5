#pragma once

#include <optional>
#include <string>

#include "base/Data.h"
#include "base/Date.h"
#include "sec/Certificate.h"
#include "sec/Signing.h"

namespace corvane {

// One X.509 certificate given as DER bytes, with what the signing screens
// show and check. Bytes that are no certificate leave every field but
// certificateData empty.
class CRCertificate {
public:
    explicit CRCertificate(base::Data certificateData);

    const std::optional<sec::Certificate>& certificate() const { return m_certificate; }
    const base::Data& certificateData() const { return m_certificateData; }
    const sec::Signing::Key& publicKey() const { return m_publicKey; }
    const std::optional<std::string>& certificateCommonName() const { return m_commonName; }
    const std::optional<std::string>& certificateSummary() const { return m_summary; }
    const std::optional<std::string>& issuer() const { return m_issuer; }
    const std::optional<base::Date>& expirationDate() const { return m_expirationDate; }

    void setCertificateCommonName(std::optional<std::string> v) { m_commonName = std::move(v); }
    void setCertificateSummary(std::optional<std::string> v) { m_summary = std::move(v); }
    void setIssuer(std::optional<std::string> v) { m_issuer = std::move(v); }
    void setExpirationDate(std::optional<base::Date> v) { m_expirationDate = v; }

    // "commonName=", "summary=", "issuer=", "expiration=" lines joined by CR LF
    // (no line end after the last); an empty value reads "nil"; the date as
    // "yyyy-MM-dd HH:mm:ss +0000" in UTC.
    std::string description() const;

    void readCertificateDetails(const sec::Certificate& certificate);

    // The issuer's common name and the end of validity straight from DER bytes.
    static std::optional<std::string> issuerNameForCertificateData(base::ByteView data);
    static std::optional<base::Date> expirationDateForCertificateData(base::ByteView data);

private:
    std::optional<sec::Certificate> m_certificate;
    base::Data m_certificateData;
    sec::Signing::Key m_publicKey;
    std::optional<std::string> m_commonName;
    std::optional<std::string> m_summary;
    std::optional<std::string> m_issuer;
    std::optional<base::Date> m_expirationDate;
};

} // namespace corvane
