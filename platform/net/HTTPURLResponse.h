#pragma once

#include <map>
#include <optional>
#include <string>

#include "net/URLResponse.h"

namespace net {

// The head of an HTTP reply: status code and header fields (names lower-cased).
class HTTPURLResponse final : public URLResponse {
public:
    HTTPURLResponse(std::string url, int statusCode, std::map<std::string, std::string> headers,
                    std::int64_t expectedContentLength);

    int statusCode() const { return m_statusCode; }
    const std::map<std::string, std::string>& allHeaderFields() const { return m_headers; }
    std::optional<std::string> valueForHTTPHeaderField(const std::string& field) const;

private:
    int m_statusCode;
    std::map<std::string, std::string> m_headers;
};

} // namespace net
