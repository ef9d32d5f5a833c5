/*
 * Builds the errors that report failed URL loads, pairing a numeric code with a fixed English
 * description and, when known, the address that failed.
 */
#include "net/URLError.h"

namespace net {

namespace {
// Returns string literals, so the caller frees nothing. Texts are not unique: kBadURL and
// kUnsupportedURL share one, so code that tells errors apart must compare the codes.
const char* describe(long code) {
    using namespace URLErrorCode;
    switch (code) {
    case kCancelled: return "cancelled";
    case kBadURL: return "unsupported URL";
    case kTimedOut: return "The request timed out.";
    case kUnsupportedURL: return "unsupported URL";
    case kCannotFindHost: return "A server with the specified hostname could not be found.";
    case kCannotConnectToHost: return "Could not connect to the server.";
    case kNetworkConnectionLost: return "The network connection was lost.";
    case kNotConnectedToInternet: return "The Internet connection appears to be offline.";
    case kBadServerResponse: return "The server returned a bad response.";
    case kCannotDecodeContentData: return "The reply could not be decoded.";
    case kAppTransportSecurityRequiresSecureConnection: return "The server redirected a secure request to an address that is not secure.";
    case kFileDoesNotExist: return "The requested file does not exist.";
    case kSecureConnectionFailed: return "An SSL error has occurred and a secure connection to the server cannot be made.";
    case kServerCertificateHasBadDate: return "The certificate for this server has expired.";
    case kServerCertificateUntrusted: return "The certificate for this server is invalid.";
    case kServerCertificateNotYetValid: return "The certificate for this server is not yet valid.";
    case kClientCertificateRejected: return "The server did not accept the certificate.";
    case kClientCertificateRequired: return "The server requires a client certificate.";
    case kCannotCreateFile: return "The file could not be created.";
    case kCannotWriteToFile: return "The file could not be written.";
    // Also reached by kUnknown and kZeroByteResource, which have no case of their own. The error
    // still carries the original number.
    default: return "An unknown error occurred.";
    }
}
} // namespace

base::Error urlError(long code, const std::string& url, const std::string& detail) {
    base::Error e(kURLErrorDomain, code, describe(code), detail);
    // An empty address leaves the key out, so a reader of the user info must expect it to be
    // absent.
    if (!url.empty()) e.setUserInfo("NSErrorFailingURLStringKey", url);
    return e;
}

} // namespace net
