#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Clock.h"
#include "base/Data.h"
#include "base/Result.h"
#include "core/services/CRContainerPaths.h"
#include "sec/Certificate.h"

namespace corvane {

class Briefing;
class BriefingDocument;
class CRCertificate;
class CRPKCS12;

// Signs the operational flight plan of a briefing with the crew member's
// certificate and checks such signatures later. The signature travels in the
// ARINC records of the flight-plan document ("Signature"/"LegalSign" with the
// signer's certificate and the signature value), so it reaches "eff.xml" when
// the package is packed.
//
// The signed message is the MD5 digest of the whole flight-plan file, signed
// with RSA PKCS#1 v1.5 over SHA-512: that is the stored format others read.
// On top of it, a certificate signs and verifies only when it was issued by
// the operator's authority (the trust anchors handed in) and is valid at the
// moment of the check; without anchors nothing is trusted.
//
// The private key stays inside the opened container in memory; the password
// is used for opening it only and kept nowhere. Use on the thread of the
// documents' context.
class CRBriefingSigning {
public:
    static constexpr const char* kErrorDomain = "CRBriefingSigning";
    enum Code : long {
        kNoCertificateLoaded = 1,   // signing without a successful loadCertificate
        kNoDocumentFile = 2,        // the document has no readable file in the briefing's temporary folder
        kUnsupportedKey = 3,        // the key cannot make RSA PKCS#1 v1.5 SHA-512 signatures
        kSigningRefused = 4,        // the crypto layer refused to sign
        kNoCertificateData = 5,     // the container has no certificate to store with the signature
        kUntrustedCertificate = 6,  // not from the operator's authority, expired, or not for signing
        kNoSignature = 7,           // nothing stored, or a stored value that is no Base64
        kSignatureMismatch = 8,     // the file changed since it was signed, or another key signed it
    };
    static constexpr const char* kFlightPlanTopic = "FlightPlan/Operational";
    // Larger files in the certificates folder are not read.
    static constexpr std::uintmax_t kMaxCertificateFileBytes = 1u << 20;

    struct Configuration {
        // The folder of the crew's certificate files ("crfx" or "pfx").
        std::string certificatesFolderPath;
        // The operator's certificate authority (root or issuing authority).
        std::vector<sec::Certificate> trustAnchors;
        // The time that validity is checked at; the system's when unset.
        std::shared_ptr<base::Clock> clock;
        // Where the briefings' temporary folders, which hold the signed files, are.
        CRContainerPaths paths;
    };

    explicit CRBriefingSigning(Configuration configuration);
    ~CRBriefingSigning();
    CRBriefingSigning(const CRBriefingSigning&) = delete;
    CRBriefingSigning& operator=(const CRBriefingSigning&) = delete;

    // The first file of the certificates folder, in listing order, whose
    // extension is exactly "crfx" or "pfx"; looked up once and remembered,
    // also when none was found.
    const std::optional<std::string>& certificateFileURL();
    // Opens the certificate file with the password; errors are those of
    // CRSigningErrors or a file-reading error. A failure keeps the container
    // loaded before, if any.
    base::Result<void> loadCertificate(const std::string& password);
    const std::shared_ptr<CRPKCS12>& pkcs12() const { return m_pkcs12; }

    // A document of the briefing whose ARINC topic is exactly the flight plan's.
    static BriefingDocument* flightPlanDocumentWithBriefing(const Briefing& briefing);
    // The raw MD5 of the document's file in its briefing's temporary folder;
    // none when the file cannot be found inside that folder or read.
    static std::optional<base::Data> digestForDocument(const CRContainerPaths& paths, const BriefingDocument& document);

    // Signs the document's file and stores the signature as its only one.
    // Refused, with nothing changed, when no certificate is loaded, the
    // certificate is not trusted now, the key cannot sign or the file is missing.
    base::Result<void> signFlightPlanDocument(BriefingDocument& document);

    // The signer certificate stored with the document's signature; none
    // without a signature or certificate text, or with text that is no Base64.
    static std::shared_ptr<CRCertificate> certificateFromDocument(const BriefingDocument& document);
    // The Base64 signature value stored with the document's signature.
    static std::optional<std::string> storedSignatureForDocument(const BriefingDocument& document);

    // True when the stored signature matches the document's current file
    // under the certificate's key and the certificate is trusted now.
    bool varifySignatureWithDocument(const BriefingDocument& document, const CRCertificate& certificate) const;
    // The same check with the reason of a failure.
    base::Result<void> verifySignatureOfDocument(const BriefingDocument& document,
                                                 const CRCertificate& certificate) const;
    // Whether the certificate chains to the operator's authority (through
    // `intermediates` where needed) and is valid now.
    base::Result<void> evaluateCertificate(const sec::Certificate& certificate,
                                           const std::vector<sec::Certificate>& intermediates = {}) const;

    // The certificates of a PEM or DER file, for the trust anchors.
    static base::Result<std::vector<sec::Certificate>> trustAnchorsFromFile(const std::filesystem::path& path);

private:
    base::Date now() const;

    Configuration m_configuration;
    bool m_lookedUp = false;
    std::optional<std::string> m_certificateFileURL;
    std::shared_ptr<CRPKCS12> m_pkcs12;
};

} // namespace corvane
