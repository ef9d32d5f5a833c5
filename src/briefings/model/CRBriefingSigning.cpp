/*
 * Signing and checking share two steps: digestForDocument reads the file afresh, and
 * evaluateCertificate judges the certificate at the clock's present time. loadCertificate has to
 * succeed before signFlightPlanDocument, because it fills the container that key, certificate and
 * chain are taken from. Checking needs no container, as certificateFromDocument rebuilds the
 * signer's certificate from the stored record. Signing changes records in the document's context
 * and leaves saving to the caller.
 */
#include "briefings/model/CRBriefingSigning.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "base/Base64.h"
#include "base/FileUtils.h"
#include "briefings/model/ArincDocument.h"
#include "briefings/model/ArincLegalSign.h"
#include "briefings/model/ArincSignature.h"
#include "briefings/model/ArincTopic.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDocument.h"
#include "briefings/model/BriefingPackage.h"
#include "briefings/model/BriefingSection.h"
#include "log/Log.h"
#include "sec/CertificateTrust.h"
#include "sec/Signing.h"
#include "signin/services/CRCertificate.h"
#include "signin/services/CRPKCS12.h"
#include "signin/services/CRSigningErrors.h"
#include "store/ManagedObjectContext.h"

namespace fs = std::filesystem;

namespace corvane {

namespace {

// Signing and verifying must name the same algorithm, or signatures made here would no longer
// verify here.
constexpr auto kAlgorithm = sec::Signing::Algorithm::RSASignatureMessagePKCS1v15SHA512;

base::Error signingError(long code, const std::string& text) {
    return base::Error(CRBriefingSigning::kErrorDomain, code, text);
}

// Reading looks at the first signature alone, which fits signing, where one record is left. Null
// stands for a document without an ARINC record as well as for one without signatures.
ArincSignature* firstSignature(const BriefingDocument& document) {
    auto* arinc = document.arincDocument();
    if (!arinc) return nullptr;
    auto signatures = arinc->signatures();
    return signatures.empty() ? nullptr : signatures.front();
}

} // namespace

CRBriefingSigning::CRBriefingSigning(Configuration configuration) : m_configuration(std::move(configuration)) {
    // now() uses the clock without a check, so a missing one is filled in here.
    if (!m_configuration.clock) m_configuration.clock = std::make_shared<base::SystemClock>();
}

CRBriefingSigning::~CRBriefingSigning() = default;

base::Date CRBriefingSigning::now() const { return m_configuration.clock->now(); }

const std::optional<std::string>& CRBriefingSigning::certificateFileURL() {
    if (m_lookedUp) return m_certificateFileURL;
    // Set before the search, so a search that finds nothing is remembered too. A certificate file
    // added later is not seen by this object.
    m_lookedUp = true;
    std::error_code ec;
    std::vector<fs::path> candidates;
    // The error-code forms of construction and increment keep a missing or unreadable folder from
    // throwing. The loop then ends, and what was collected so far is used.
    for (fs::directory_iterator it(m_configuration.certificatesFolderPath, ec), end; !ec && it != end;
         it.increment(ec)) {
        const auto extension = it->path().extension().string();
        // Exactly these, case and all: ".p12" or ".PFX" files are not taken.
        if (extension != ".crfx" && extension != ".pfx") continue;
        // Has its own error code, because the loop stops on ec: one entry whose type cannot be
        // read is skipped without ending the search.
        std::error_code typeError;
        if (!it->is_regular_file(typeError)) continue;
        candidates.push_back(it->path());
    }
    // Listing order is the file system's whim; name order keeps the choice stable.
    std::sort(candidates.begin(), candidates.end());
    if (!candidates.empty()) m_certificateFileURL = candidates.front().string();
    return m_certificateFileURL;
}

base::Result<void> CRBriefingSigning::loadCertificate(const std::string& password) {
    const auto& path = certificateFileURL();
    std::error_code ec;
    // When the size cannot be read, file_size returns the largest value, so such a file is refused
    // like one that is too large. Without any path the check is skipped, and opening the container
    // reports the failure.
    if (path && fs::is_regular_file(*path, ec) && fs::file_size(*path, ec) > kMaxCertificateFileBytes) {
        return makeSigningError(CRSigningErrors::dataImportFailed);
    }
    auto opened = CRPKCS12::createWithFile(path, password);
    if (!opened.ok()) return opened.error();
    m_pkcs12 = *opened;
    return {};
}

BriefingDocument* CRBriefingSigning::flightPlanDocumentWithBriefing(const Briefing& briefing) {
    for (auto* document : briefing.allBriefingDocuments()) {
        auto* arinc = document->arincDocument();
        auto* topic = arinc ? arinc->topic() : nullptr;
        // Compared as optionals, so a topic without a name is simply unequal. The first match in
        // the order of allBriefingDocuments wins.
        if (topic && topic->name() == std::optional<std::string>(kFlightPlanTopic)) return document;
    }
    return nullptr;
}

// Reached from the document through its section to the briefing, whose temporary folder holds the
// file. A missing link, folder or file name gives none, which both callers report as
// kNoDocumentFile.
std::optional<base::Data> CRBriefingSigning::digestForDocument(const CRContainerPaths& paths,
                                                               const BriefingDocument& document) {
    auto* section = document.section();
    auto* briefing = section ? section->briefing() : nullptr;
    auto* arinc = document.arincDocument();
    if (!briefing || !arinc) return std::nullopt;
    auto folder = briefing->temporaryFolderPath(paths);
    auto file = arinc->file();
    if (!folder || !file || file->empty()) return std::nullopt;
    // The file name comes from the package: it must stay inside the folder.
    auto path = base::FileUtils::resolveInside(*folder, *file);
    if (!path.ok()) return std::nullopt;
    return BriefingPackage::md5BytesFromFileAtPath(*path);
}

base::Result<void> CRBriefingSigning::evaluateCertificate(const sec::Certificate& certificate,
                                                          const std::vector<sec::Certificate>& intermediates) const {
    // The time is taken anew at each call, so a certificate accepted for signing can be refused at
    // a later check once it has expired.
    auto trusted = sec::CertificateTrust::evaluate(certificate, intermediates, m_configuration.trustAnchors, now());
    if (trusted.ok()) return {};
    return signingError(kUntrustedCertificate, trusted.error().localizedDescription())
        .setUnderlyingError(trusted.error());
}

base::Result<void> CRBriefingSigning::signFlightPlanDocument(BriefingDocument& document) {
    // The checks up to the signature value come before any record is changed, so a refusal leaves
    // an earlier signature in place.
    if (!m_pkcs12 || m_pkcs12->privateKey().isNull()) {
        return signingError(kNoCertificateLoaded, "No signing certificate is loaded");
    }
    const auto& key = m_pkcs12->privateKey();
    if (!sec::Signing::isAlgorithmSupported(key, kAlgorithm, true)) {
        LOG_ERROR("The signing certificate's key cannot sign briefings");
        return signingError(kUnsupportedKey, "The certificate's key cannot sign briefings");
    }
    const auto& crCertificate = m_pkcs12->crCertificate();
    if (!crCertificate || crCertificate->certificateData().empty() || !crCertificate->certificate()) {
        return signingError(kNoCertificateData, "The signing certificate holds no certificate");
    }
    // The chain the container brings helps find the authority, but only the
    // configured anchors are trusted.
    std::vector<sec::Certificate> intermediates;
    const auto& chain = m_pkcs12->certChain();
    // The first entry of the chain is left out and the rest are passed on: a chain of three gives
    // two intermediates, a chain of one gives none.
    if (chain.size() > 1) intermediates.assign(chain.begin() + 1, chain.end());
    if (auto trusted = evaluateCertificate(*crCertificate->certificate(), intermediates); !trusted.ok()) {
        LOG_ERROR("Refused to sign with certificate: %@", trusted.error().debugDescription());
        return trusted;
    }
    auto* arinc = document.arincDocument();
    auto digest = digestForDocument(m_configuration.paths, document);
    if (!arinc || !digest) return signingError(kNoDocumentFile, "The flight plan's file cannot be read");
    // The message handed over is the 16-byte digest, not the file. The algorithm hashes it once
    // more with SHA-512, so a verifier has to pass the same raw bytes and not their hexadecimal
    // text.
    auto signature = sec::Signing::sign(key, *digest, kAlgorithm);
    if (!signature.ok()) {
        return signingError(kSigningRefused, "The flight plan could not be signed").setUnderlyingError(signature.error());
    }
    auto* context = document.managedObjectContext();
    if (!context) return signingError(kNoDocumentFile, "The flight plan document is no longer stored");

    // The new signature replaces every earlier one.
    for (auto* old : arinc->signatures()) {
        // The legal sign is reached through its signature, so it is deleted first; afterwards
        // there would be no way to it from here.
        if (auto* legal = old->legalSign()) (void)context->deleteObject(legal);
        (void)context->deleteObject(old);
    }
    auto* record = context->insertNewObject<ArincSignature>(ArincSignature::kEntityName);
    record->setTimestamp(now());
    record->setType(std::string("RSA"));
    auto* legal = context->insertNewObject<ArincLegalSign>(ArincLegalSign::kEntityName);
    // The certificate is stored beside the signature so that a later check can read the signer
    // from the document. Just the signer's own certificate is written, not the chain.
    legal->setCert(base::Base64::encode(base::ByteView(crCertificate->certificateData())));
    // Despite its name, this field holds the signature value and not the MD5 of the file.
    // storedSignatureForDocument reads it back from here.
    legal->setDigest(base::Base64::encode(base::ByteView(*signature)));
    record->setLegalSign(legal);
    // Sets the whole relationship to this one record, so the deleted signatures are no longer
    // listed.
    arinc->setToMany("signatures", {record});
    return {};
}

// Undoes the Base64 step of signing. A result is no proof that the bytes form a certificate;
// verifySignatureOfDocument tests that before it uses the key.
std::shared_ptr<CRCertificate> CRBriefingSigning::certificateFromDocument(const BriefingDocument& document) {
    auto* signature = firstSignature(document);
    auto* legal = signature ? signature->legalSign() : nullptr;
    auto text = legal ? legal->cert() : std::nullopt;
    if (!text || text->empty()) return nullptr;
    auto bytes = base::Base64::decode(*text);
    if (!bytes) return nullptr;
    return std::make_shared<CRCertificate>(std::move(*bytes));
}

std::optional<std::string> CRBriefingSigning::storedSignatureForDocument(const BriefingDocument& document) {
    auto* signature = firstSignature(document);
    auto* legal = signature ? signature->legalSign() : nullptr;
    return legal ? legal->digest() : std::nullopt;
}

// The code returned names the first check that failed, in this order: signature, certificate,
// trust, file, match. A document with an expired certificate and a changed file therefore reports
// kUntrustedCertificate.
base::Result<void> CRBriefingSigning::verifySignatureOfDocument(const BriefingDocument& document,
                                                                const CRCertificate& certificate) const {
    auto stored = storedSignatureForDocument(document);
    auto signature = stored ? base::Base64::decode(*stored) : std::nullopt;
    // Missing text, text that does not decode and text that decodes to nothing all count as no
    // signature.
    if (!signature || signature->empty()) return signingError(kNoSignature, "No signature found");
    if (!certificate.certificate() || certificate.publicKey().isNull()) {
        return signingError(kUntrustedCertificate, "The signer's certificate cannot be read");
    }
    if (auto trusted = evaluateCertificate(*certificate.certificate()); !trusted.ok()) return trusted;
    auto digest = digestForDocument(m_configuration.paths, document);
    if (!digest) return signingError(kNoDocumentFile, "The flight plan's file cannot be read");
    // The digest comes from the file as it is now, so a single changed byte since signing ends in
    // kSignatureMismatch.
    auto verified = sec::Signing::verify(certificate.publicKey(), *digest, *signature, kAlgorithm);
    if (!verified.ok()) {
        return signingError(kSignatureMismatch, "The flight plan does not match its signature")
            .setUnderlyingError(verified.error());
    }
    return {};
}

// Drops the reason for a failure; callers that have to tell an expired certificate from a changed
// file need verifySignatureOfDocument.
bool CRBriefingSigning::varifySignatureWithDocument(const BriefingDocument& document,
                                                    const CRCertificate& certificate) const {
    return verifySignatureOfDocument(document, certificate).ok();
}

base::Result<std::vector<sec::Certificate>> CRBriefingSigning::trustAnchorsFromFile(const fs::path& path) {
    std::error_code ec;
    // As in loadCertificate, a size that cannot be read counts as too large. The limit matters
    // because the file is then read into memory whole.
    if (!fs::is_regular_file(path, ec) || fs::file_size(path, ec) > kMaxCertificateFileBytes) {
        return base::Error(sec::CertificateTrust::kErrorDomain, sec::CertificateTrust::kFailed,
                           "The certificate authority file cannot be read");
    }
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first iterator are needed: without them the line would
    // declare a function instead of reading the file.
    base::Data bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return sec::CertificateTrust::certificatesFromPEMOrDER(bytes);
}

} // namespace corvane
