/*
 * Holds an HTTP reply's status and headers, lower-casing the header names at construction so that
 * lookups ignore case and the MIME type can be read from them.
 */
#include "net/HTTPURLResponse.h"

#include "base/AsciiCase.h"

#include <algorithm>
#include <cctype>

namespace net {

namespace {
std::optional<std::string> mimeFromHeaders(const std::map<std::string, std::string>& headers) {
    auto it = headers.find("content-type");
    if (it == headers.end()) return std::nullopt;
    std::string value = it->second.substr(0, it->second.find(';'));
    while (!value.empty() && value.back() == ' ') value.pop_back();
    return base::asciiLowercase(value);
}

std::map<std::string, std::string> lowerKeys(std::map<std::string, std::string> in) {
    std::map<std::string, std::string> out;
    // Names that differ only in case merge, and the later in byte order wins: "Content-Type" sorts
    // before "content-type", so the latter's value stays.
    for (auto& [k, v] : in) out[base::asciiLowercase(k)] = std::move(v);
    return out;
}
} // namespace

// The base is initialised before the members, so it works from a copy of the headers and only the
// last use moves them.
HTTPURLResponse::HTTPURLResponse(std::string url, int statusCode, std::map<std::string, std::string> headers,
                                 std::int64_t expectedContentLength)
    : URLResponse(std::move(url), mimeFromHeaders(lowerKeys(headers)), expectedContentLength),
      m_statusCode(statusCode),
      m_headers(lowerKeys(std::move(headers))) {}

std::optional<std::string> HTTPURLResponse::valueForHTTPHeaderField(const std::string& field) const {
    auto it = m_headers.find(base::asciiLowercase(field));
    if (it == m_headers.end()) return std::nullopt;
    return it->second;
}

} // namespace net
