/*
 * Holds a request's address, cache policy, time-out and header fields, the fields as an ordered
 * list of pairs searched without regard to case.
 */
#include "net/URLRequest.h"

#include "base/AsciiCase.h"

#include <algorithm>
#include <cctype>

namespace net {

namespace {
bool sameField(const std::string& a, const std::string& b) {
    return base::asciiEqualsIgnoringCase(a, b);
}
} // namespace

URLRequest::URLRequest(std::string url, CachePolicy cachePolicy, double timeoutInterval)
    : m_url(std::move(url)), m_cachePolicy(cachePolicy), m_timeoutInterval(timeoutInterval) {}

std::optional<std::string> URLRequest::valueForHTTPHeaderField(const std::string& field) const {
    for (const auto& [name, value] : m_headers)
        if (sameField(name, field)) return value;
    return std::nullopt;
}

// No value removes the field, and an empty string keeps it with an empty value. Replacing keeps
// the field's place and the spelling of its first name.
void URLRequest::setValueForHTTPHeaderField(const std::optional<std::string>& value, const std::string& field) {
    auto it = std::find_if(m_headers.begin(), m_headers.end(), [&](const auto& h) { return sameField(h.first, field); });
    if (!value) {
        if (it != m_headers.end()) m_headers.erase(it);
        return;
    }
    if (it != m_headers.end())
        it->second = *value;
    else
        m_headers.emplace_back(field, *value);
}

// Joins values in one entry: "gzip" and then "br" gives "gzip, br".
void URLRequest::addValueForHTTPHeaderField(const std::string& value, const std::string& field) {
    auto it = std::find_if(m_headers.begin(), m_headers.end(), [&](const auto& h) { return sameField(h.first, field); });
    if (it != m_headers.end())
        it->second += ", " + value;
    else
        m_headers.emplace_back(field, value);
}

} // namespace net
