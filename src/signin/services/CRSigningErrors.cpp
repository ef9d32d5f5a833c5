/*
 * Converts between the signing error cases and base::Error: the enum value becomes the code within
 * kCRSigningErrorsDomain, and signingErrorOf reads it back.
 */
#include "signin/services/CRSigningErrors.h"

#include "base/Localization.h"

namespace corvane {

std::optional<std::string> textForSigningError(CRSigningErrors error) {
    switch (error) {
    case CRSigningErrors::wrongPassword: return base::localized("Wrong password");
    case CRSigningErrors::fileNotExists: return base::localized("Cannot find certificate file");
    case CRSigningErrors::dataImportFailed: return std::nullopt;
    case CRSigningErrors::emptyItems: return base::localized("Certificate items are empty");
    case CRSigningErrors::wrongItemsFormat: return base::localized("Wrong format of certificate items");
    case CRSigningErrors::readPrivateKeyFailed: return base::localized("Cannot read private key");
    }
    return std::nullopt;
}

base::Error makeSigningError(CRSigningErrors error) {
    // A case without text, dataImportFailed, gets an empty message.
    return base::Error(kCRSigningErrorsDomain, static_cast<long>(error), textForSigningError(error).value_or(""));
}

std::optional<CRSigningErrors> signingErrorOf(const base::Error& error) {
    // The upper bound is the last enum value, so it must grow with the enum: code 5 gives
    // readPrivateKeyFailed, code 6 gives none.
    if (error.domain() != kCRSigningErrorsDomain || error.code() < 0 || error.code() > 5) return std::nullopt;
    return static_cast<CRSigningErrors>(error.code());
}

} // namespace corvane
