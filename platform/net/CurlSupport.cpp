/*
 * Turns text and result codes from libcurl into the forms the transfer code compares and reports.
 * Header lines are trimmed and matched by text, while URLs go through a temporary libcurl URL
 * handle that is split into scheme, host and port, so that two origins can be compared field by
 * field. Results of a transfer are mapped to URL error codes, from the code first and from the TLS
 * verification result or the message text where the code is too coarse. The functions keep no
 * state between calls.
 */
#include "net/CurlSupport.h"

#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cctype>

#include "base/AsciiCase.h"
#include "net/URLError.h"

namespace net::detail {

// The reverse search's base() points just past the last non-space character, so the second erase
// cuts only the tail: " a b\r\n" becomes "a b". Text of spaces alone is already empty after the
// first erase.
std::string trim(std::string s) {
    auto notSpace = [](unsigned char c) { return !std::isspace(c); };
    s.erase(s.begin(), std::find_if(s.begin(), s.end(), notSpace));
    s.erase(std::find_if(s.rbegin(), s.rend(), notSpace).base(), s.end());
    return s;
}

// Only `a` is lowered, so `b` must be given in lower case.
bool sameText(const std::string& a, const char* b) { return base::asciiLowercase(a) == b; }

bool hasHTTPScheme(std::string_view url) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos) return false;
    const std::string_view scheme = url.substr(0, colon);
    auto is = [&](std::string_view name) {
        // The sizes are compared first because std::equal reads as many characters of `name` as
        // `scheme` has.
        return scheme.size() == name.size() &&
               std::equal(scheme.begin(), scheme.end(), name.begin(),
                          [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
    };
    return is("http") || is("https");
}

namespace {

// A part libcurl cannot give stays empty rather than failing the whole result. The strings it
// hands out are the caller's to free, and curl_free accepts null.
std::optional<ParsedURL> partsOf(CURLU* u) {
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    ParsedURL parsed;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && scheme) parsed.scheme = base::asciiLowercase(scheme);
    if (curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK && host) parsed.host = host;
    if (curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK && port) parsed.port = port;
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
    if (!parsed.host.empty() && parsed.host.front() == '[' && parsed.host.back() == ']')
        parsed.host = parsed.host.substr(1, parsed.host.size() - 2);
    return parsed;
}

} // namespace

std::optional<ParsedURL> parseURL(const std::string& url) {
    CURLU* u = curl_url();
    if (!u) return std::nullopt;
    std::optional<ParsedURL> result;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) result = partsOf(u);
    curl_url_cleanup(u);
    return result;
}

std::optional<ParsedURL> resolveURL(const std::string& base, const std::string& reference) {
    CURLU* u = curl_url();
    if (!u) return std::nullopt;
    std::optional<ParsedURL> result;
    // The flags libcurl itself uses when it follows a "Location".
    if (curl_url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
        curl_url_set(u, CURLUPART_URL, reference.c_str(), CURLU_URLENCODE | CURLU_ALLOW_SPACE) == CURLUE_OK)
        result = partsOf(u);
    curl_url_cleanup(u);
    return result;
}

namespace {

long mapVerifyResult(long verify) {
    switch (verify) {
    case X509_V_ERR_CERT_HAS_EXPIRED: return URLErrorCode::kServerCertificateHasBadDate;
    case X509_V_ERR_CERT_NOT_YET_VALID: return URLErrorCode::kServerCertificateNotYetValid;
    default: return URLErrorCode::kServerCertificateUntrusted;
    }
}

} // namespace

long mapCurlCode(CURLcode code, long verifyResult, const std::string& detail) {
    using namespace URLErrorCode;
    const std::string lowerDetail = base::asciiLowercase(detail);
    switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL: return kUnsupportedURL;
    case CURLE_URL_MALFORMAT: return kBadURL;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return kCannotFindHost;
    case CURLE_COULDNT_CONNECT: return kCannotConnectToHost;
    case CURLE_OPERATION_TIMEDOUT: return kTimedOut;
    case CURLE_PARTIAL_FILE:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        // Under TLS 1.3 a server can reject the client's certificate after the client has finished
        // its handshake, so the alert may surface as a failed send or receive; only the message
        // tells it from a lost connection.
        if (lowerDetail.find("certificate required") != std::string::npos) return kClientCertificateRequired;
        if (lowerDetail.find("bad certificate") != std::string::npos ||
            lowerDetail.find("unknown ca") != std::string::npos)
            return kClientCertificateRejected;
        return kNetworkConnectionLost;
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY: return kBadServerResponse;
    case CURLE_BAD_CONTENT_ENCODING: return kCannotDecodeContentData;
    case CURLE_FILE_COULDNT_READ_FILE:
    case CURLE_READ_ERROR: return kFileDoesNotExist;
    // Also what a write or header callback that returns 0 leads to; finishTransfer checks for
    // cancellation and refused redirects before it uses this code.
    case CURLE_WRITE_ERROR: return kCannotWriteToFile;
    case CURLE_ABORTED_BY_CALLBACK: return kCancelled;
    case CURLE_PEER_FAILED_VERIFICATION: return mapVerifyResult(verifyResult);
    case CURLE_SSL_CERTPROBLEM: return kClientCertificateRejected;
    case CURLE_SSL_CONNECT_ERROR:
        if (lowerDetail.find("certificate required") != std::string::npos) return kClientCertificateRequired;
        if (lowerDetail.find("bad certificate") != std::string::npos ||
            lowerDetail.find("unknown ca") != std::string::npos)
            return kClientCertificateRejected;
        if (lowerDetail.find("certificate verify failed") != std::string::npos) return mapVerifyResult(verifyResult);
        return kSecureConnectionFailed;
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_SHUTDOWN_FAILED: return kSecureConnectionFailed;
    default: return kUnknown;
    }
}

} // namespace net::detail
