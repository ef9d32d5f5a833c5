#pragma once

// Helpers shared by the libcurl side of URL sessions. Included only by the
// session's own sources, so that libcurl stays out of the public headers.

#include <curl/curl.h>

#include <optional>
#include <string>
#include <string_view>

namespace net::detail {

std::string trim(std::string s);
bool sameText(const std::string& a, const char* b);

struct ParsedURL {
    std::string scheme; // lower case
    std::string host;   // without the brackets of an IPv6 literal
    // As given, or the scheme's own when none is (80 for http, 443 for
    // https); empty only for a scheme without ports.
    std::string port;
};

// The scheme, host and port of `url` as libcurl reads them; none when it cannot.
std::optional<ParsedURL> parseURL(const std::string& url);
// Whether `url` starts with the scheme "http" or "https" (in any case), read
// from its text alone: a reply learns from its URL only whether it is an
// HTTP reply, and parsing the whole URL for that cost a few percent of the
// transfer thread's time with many small files.
bool hasHTTPScheme(std::string_view url);
// `reference` (a redirect's "Location") resolved against `base` as libcurl
// follows it; none when it cannot be.
std::optional<ParsedURL> resolveURL(const std::string& base, const std::string& reference);

// The URL error code for a libcurl result; `verifyResult` is the TLS
// library's verification code and `detail` libcurl's message.
long mapCurlCode(CURLcode code, long verifyResult, const std::string& detail);

} // namespace net::detail
