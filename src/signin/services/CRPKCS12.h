#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Data.h"
#include "base/Result.h"
#include "sec/Certificate.h"
#include "sec/Signing.h"
#include "signin/services/CRCertificate.h"
#include "signin/services/CRSigningErrors.h"

namespace corvane {

// A signing identity opened from a PKCS#12 file with its passphrase.
// Failures are errors of kCRSigningErrorsDomain (see CRSigningErrors), except
// a file that exists but cannot be read, which keeps its own error.
class CRPKCS12 {
public:
    static base::Result<std::shared_ptr<CRPKCS12>> createWithData(base::ByteView data, const std::string& passphrase);
    // No path, or no file there: fileNotExists, without reading anything.
    static base::Result<std::shared_ptr<CRPKCS12>> createWithFile(const std::optional<std::string>& path,
                                                                  const std::string& passphrase);

    const std::optional<std::string>& label() const { return m_label; }
    const std::optional<base::Data>& keyID() const { return m_keyID; }
    const std::vector<sec::Certificate>& certChain() const { return m_certChain; }
    bool hasIdentity() const { return m_hasIdentity; }
    const sec::Signing::Key& privateKey() const { return m_privateKey; }
    const std::shared_ptr<CRCertificate>& crCertificate() const { return m_crCertificate; }

private:
    CRPKCS12() = default;
    std::optional<std::string> m_label;
    std::optional<base::Data> m_keyID;
    std::vector<sec::Certificate> m_certChain;
    bool m_hasIdentity = false;
    sec::Signing::Key m_privateKey;
    std::shared_ptr<CRCertificate> m_crCertificate;
};

} // namespace corvane
