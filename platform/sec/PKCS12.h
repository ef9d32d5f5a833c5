#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Data.h"
#include "base/Result.h"
#include "sec/Certificate.h"
#include "sec/Signing.h"

namespace sec {

// What a PKCS#12 file (.p12, .pfx) holds once opened with its passphrase: the
// private key with its certificate (the identity), the other certificates,
// and the item's friendly name and local key id.
class PKCS12 {
public:
    static constexpr const char* kErrorDomain = "sec.pkcs12";
    // The codes the device platform reports for these outcomes.
    enum Code : long {
        kAuthFailed = -25293,  // wrong passphrase
        kDecode = -26275,      // bytes that are no PKCS#12 structure, or contents that cannot be read
        kNoItems = -25300,     // a readable file without key or certificate
        kPrivateKeyUnreadable = -25294, // the identity's private key cannot be read
    };

    // Never logs or keeps the passphrase.
    static base::Result<PKCS12> import(base::ByteView data, std::string_view passphrase);

    // The identity's parts: present together or not at all.
    const Signing::Key& privateKey() const { return m_privateKey; }
    const std::optional<Certificate>& certificate() const { return m_certificate; }
    bool hasIdentity() const { return !m_privateKey.isNull() && m_certificate.has_value(); }
    // Leaf first (the identity's certificate when there is one), then the other certificates.
    const std::vector<Certificate>& certificateChain() const { return m_chain; }
    const std::optional<std::string>& label() const { return m_label; }
    const std::optional<base::Data>& keyID() const { return m_keyID; }

private:
    PKCS12() = default;
    Signing::Key m_privateKey;
    std::optional<Certificate> m_certificate;
    std::vector<Certificate> m_chain;
    std::optional<std::string> m_label;
    std::optional<base::Data> m_keyID;
};

} // namespace sec
