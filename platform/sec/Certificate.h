#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/Data.h"
#include "base/Date.h"
#include "base/Result.h"
#include "sec/Signing.h"

namespace sec {

// One X.509 certificate read from its DER bytes: the names, the end of its
// validity and its public key. Cheap to copy.
class Certificate {
public:
    static constexpr const char* kErrorDomain = "sec.certificate";
    enum Code : long { kDecodeFailed = 1 };

    // Fails when the bytes are no DER certificate (trailing bytes included).
    static base::Result<Certificate> fromDER(base::ByteView der);

    const base::Data& der() const { return m_der; }
    // The first common-name entry of the subject, as UTF-8; none when absent or not valid UTF-8.
    std::optional<std::string> subjectCommonName() const;
    // A one-line name for people: the common name, else the e-mail address,
    // the organisational unit or the organisation; none when the subject has none of them.
    std::optional<std::string> subjectSummary() const;
    // The first common-name entry of the issuer, as UTF-8.
    std::optional<std::string> issuerCommonName() const;
    // notAfter and notBefore as UTC instants (two-digit years widened by X.509's rule).
    std::optional<base::Date> notAfter() const;
    std::optional<base::Date> notBefore() const;
    Signing::Key publicKey() const;

    struct Impl;

private:
    Certificate(std::shared_ptr<Impl> impl, base::Data der) : m_impl(std::move(impl)), m_der(std::move(der)) {}
    std::shared_ptr<Impl> m_impl;
    base::Data m_der;
    friend class PKCS12;
};

} // namespace sec
