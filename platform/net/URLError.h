#pragma once

#include <string>

#include "base/Error.h"

namespace net {

// Transport failures of URL sessions, with the platform's well-known codes so
// that callers can tell them apart (host not found, time-out, cancelled, ...).
inline constexpr const char* kURLErrorDomain = "NSURLErrorDomain";

namespace URLErrorCode {
inline constexpr long kUnknown = -1;
inline constexpr long kCancelled = -999;
inline constexpr long kBadURL = -1000;
inline constexpr long kTimedOut = -1001;
inline constexpr long kUnsupportedURL = -1002;
inline constexpr long kCannotFindHost = -1003;
inline constexpr long kCannotConnectToHost = -1004;
inline constexpr long kNetworkConnectionLost = -1005;
inline constexpr long kNotConnectedToInternet = -1009;
inline constexpr long kBadServerResponse = -1011;
inline constexpr long kZeroByteResource = -1014;
// A secure request was redirected to a plain "http" address, and not followed.
inline constexpr long kAppTransportSecurityRequiresSecureConnection = -1022;
inline constexpr long kCannotDecodeContentData = -1016;
inline constexpr long kFileDoesNotExist = -1100;
inline constexpr long kSecureConnectionFailed = -1200;
inline constexpr long kServerCertificateHasBadDate = -1201;
inline constexpr long kServerCertificateUntrusted = -1202;
inline constexpr long kServerCertificateNotYetValid = -1204;
inline constexpr long kClientCertificateRejected = -1205;
inline constexpr long kClientCertificateRequired = -1206;
inline constexpr long kCannotCreateFile = -3000;
inline constexpr long kCannotWriteToFile = -3003;
} // namespace URLErrorCode

// An error of kURLErrorDomain with a readable description; `url` goes to the
// user info under "NSErrorFailingURLStringKey".
base::Error urlError(long code, const std::string& url, const std::string& detail = {});

} // namespace net
