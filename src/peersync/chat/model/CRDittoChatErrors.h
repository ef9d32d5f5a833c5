#pragma once

#include <string>

#include "base/Error.h"

// The chat's two kinds of failure, as errors whose localized description is
// the text an alert shows.
namespace CRDittoChatAppError {

inline constexpr const char* kDomain = "CRDittoChatAppError";
enum class Code : long { featureUnavailable = 1, unknown = 2, qrCodeFail = 3 };

base::Error featureUnavailable(const std::string& text = {});
base::Error unknown(const std::string& text = {});
base::Error qrCodeFail();

} // namespace CRDittoChatAppError

namespace CRDittoChatAttachmentError {

inline constexpr const char* kDomain = "CRDittoChatAttachmentError";
enum class Code : long {
    dittoDataFail = 1,
    messageDocNotFound,
    unknown,
    createFail,
    deleted,
    iCloudLibraryImageFail,
    imageDataFail,
    libraryImageFail,
    thumbnailCreateFail,
    tmpStorageCreateFail,
    tmpStorageWriteFail,
    tmpStorageCleanupFail,
};

// Every case but messageDocNotFound and a non-empty unknown reads its text
// from the strings table, the English text as key.
base::Error make(Code code);
base::Error messageDocNotFound(const std::string& msgId);
base::Error unknown(const std::string& text = {});

} // namespace CRDittoChatAttachmentError
