/*
 * Builds the chat's errors, each from a domain, a numeric code and the text to show. App errors
 * carry a fixed English sentence or the caller's text. Attachment errors pick an English sentence
 * by code, and that sentence is also the key of its translation, so rewording one here changes the
 * key that is looked up. Both enums start at 1, so a code identifies an error only together with
 * its domain.
 */
#include "peersync/chat/model/CRDittoChatErrors.h"

#include "base/Localization.h"

namespace CRDittoChatAppError {

// These three stand as they are: the alert shows them untranslated.
base::Error featureUnavailable(const std::string& text) {
    return base::Error(kDomain, long(Code::featureUnavailable), text.empty() ? "Feature not available" : text);
}
base::Error unknown(const std::string& text) {
    return base::Error(kDomain, long(Code::unknown), text.empty() ? "An unknown error occurred" : text);
}
base::Error qrCodeFail() {
    return base::Error(kDomain, long(Code::qrCodeFail), "QR code failed to generate for unknown reasons");
}

} // namespace CRDittoChatAppError

namespace CRDittoChatAttachmentError {

namespace {
const char* englishText(Code code) {
    // There is no default label, so a compiler that warns about unhandled enum values can point
    // out a code added without a text. The return after the switch covers values outside the enum.
    switch (code) {
    case Code::dittoDataFail: return "Fetching the attachment data from the peer-sync store failed.";
    case Code::messageDocNotFound: return "No document found for message document with id: ";
    case Code::unknown: return "An unknown error occurred";
    case Code::createFail: return "Error updating attachment";
    case Code::deleted: return "Attachment deleted";
    case Code::iCloudLibraryImageFail:
        return "Error accessing image from Photos. This can occur when Bluetooth is the only transport and the "
               "image is not completely synced by iCloud.";
    case Code::imageDataFail: return "Unknown error occurred initializing image from data";
    case Code::libraryImageFail: return "Unknown error accessing image from Photos";
    case Code::thumbnailCreateFail: return "Error creating thumbnail image";
    case Code::tmpStorageCreateFail: return "Error creating tmp storage directory";
    case Code::tmpStorageWriteFail: return "Error writing attachment data to file";
    case Code::tmpStorageCleanupFail: return "Error deleting tmp storage directory";
    }
    return "An unknown error occurred";
}
} // namespace

base::Error make(Code code) {
    // Without an id the text simply ends after "with id: ".
    if (code == Code::messageDocNotFound) return messageDocNotFound({});
    return base::Error(kDomain, long(code), base::localized(englishText(code)));
}
base::Error messageDocNotFound(const std::string& msgId) {
    // The id is appended to the English text, and the joined sentence is not looked up for
    // translation.
    return base::Error(kDomain, long(Code::messageDocNotFound), englishText(Code::messageDocNotFound) + msgId);
}
base::Error unknown(const std::string& text) {
    if (text.empty()) return make(Code::unknown);
    return base::Error(kDomain, long(Code::unknown), text);
}

} // namespace CRDittoChatAttachmentError
