#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace net {

// The head of a reply of any protocol (file:// replies carry no status code).
class URLResponse {
public:
    URLResponse(std::string url, std::optional<std::string> mimeType, std::int64_t expectedContentLength)
        : m_url(std::move(url)), m_mimeType(std::move(mimeType)), m_expectedContentLength(expectedContentLength) {}
    virtual ~URLResponse() = default;

    const std::string& url() const { return m_url; }
    const std::optional<std::string>& mimeType() const { return m_mimeType; }
    // -1 when the length is not known.
    std::int64_t expectedContentLength() const { return m_expectedContentLength; }

private:
    std::string m_url;
    std::optional<std::string> m_mimeType;
    std::int64_t m_expectedContentLength;
};

} // namespace net
