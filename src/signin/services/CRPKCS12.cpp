/*
 * Imports a PKCS#12 container and copies its contents into a shared CRPKCS12, turning import
 * failures into signing errors. createWithFile checks and reads the file, then hands the bytes to
 * createWithData, so both routes give the same results and errors from there on.
 */
#include "signin/services/CRPKCS12.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "sec/PKCS12.h"

namespace corvane {

base::Result<std::shared_ptr<CRPKCS12>> CRPKCS12::createWithData(base::ByteView data, const std::string& passphrase) {
    auto imported = sec::PKCS12::import(data, passphrase);
    if (!imported) {
        switch (imported.error().code()) {
        case sec::PKCS12::kAuthFailed: return makeSigningError(CRSigningErrors::wrongPassword);
        case sec::PKCS12::kNoItems: return makeSigningError(CRSigningErrors::emptyItems);
        case sec::PKCS12::kPrivateKeyUnreadable: return makeSigningError(CRSigningErrors::readPrivateKeyFailed);
        // This case has no text of its own, so the importer's error travels along as the
        // underlying one.
        default: {
            auto e = makeSigningError(CRSigningErrors::dataImportFailed);
            e.setUnderlyingError(imported.error());
            return e;
        }
        }
    }
    auto result = std::shared_ptr<CRPKCS12>(new CRPKCS12());
    result->m_label = imported->label();
    result->m_keyID = imported->keyID();
    result->m_certChain = imported->certificateChain();
    // A container without an identity still succeeds: hasIdentity stays false and crCertificate
    // stays null, so callers must check before using either the key or the certificate.
    if (imported->hasIdentity()) {
        result->m_hasIdentity = true;
        result->m_privateKey = imported->privateKey();
        result->m_crCertificate = std::make_shared<CRCertificate>(imported->certificate()->der());
    }
    return result;
}

base::Result<std::shared_ptr<CRPKCS12>> CRPKCS12::createWithFile(const std::optional<std::string>& path,
                                                                 const std::string& passphrase) {
    // With `ec` the file check doesn't throw; a path that can't be examined, or a directory, ends
    // as fileNotExists.
    std::error_code ec;
    if (!path || path->empty() || !std::filesystem::is_regular_file(*path, ec)) {
        return makeSigningError(CRSigningErrors::fileNotExists);
    }
    std::ifstream in(*path, std::ios::binary);
    if (!in) return base::posixError(errno, *path);
    base::Data bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return base::posixError(errno, *path);
    return createWithData(bytes, passphrase);
}

} // namespace corvane
