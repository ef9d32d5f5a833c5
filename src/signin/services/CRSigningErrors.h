#pragma once

#include <optional>
#include <string>

#include "base/Error.h"

namespace corvane {

// The ways opening a signing certificate fails.
enum class CRSigningErrors {
    wrongPassword = 0,
    fileNotExists = 1,
    dataImportFailed = 2,
    emptyItems = 3,
    wrongItemsFormat = 4,
    readPrivateKeyFailed = 5,
};

inline constexpr const char* kCRSigningErrorsDomain = "CRSigningErrors";

// The text the signing screen shows (looked up in the strings table); none
// for dataImportFailed, which shows the error's generic description.
std::optional<std::string> textForSigningError(CRSigningErrors error);
base::Error makeSigningError(CRSigningErrors error);
// The case an error of makeSigningError stands for.
std::optional<CRSigningErrors> signingErrorOf(const base::Error& error);

} // namespace corvane
