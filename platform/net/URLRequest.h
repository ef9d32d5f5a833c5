#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/Data.h"

namespace net {

// How a request treats cached replies. The sessions keep no cache of their own,
// so every policy fetches from the origin; the value is kept for callers.
enum class CachePolicy {
    UseProtocolCachePolicy,
    ReloadIgnoringLocalCacheData,
};

// One HTTP request as a plain value: URL, method, header fields, body, time-out.
class URLRequest {
public:
    URLRequest() = default;
    explicit URLRequest(std::string url, CachePolicy cachePolicy = CachePolicy::UseProtocolCachePolicy,
                        double timeoutInterval = 60.0);

    const std::string& url() const { return m_url; }
    void setURL(std::string url) { m_url = std::move(url); }

    const std::string& httpMethod() const { return m_method; }
    void setHTTPMethod(std::string method) { m_method = std::move(method); }

    CachePolicy cachePolicy() const { return m_cachePolicy; }
    void setCachePolicy(CachePolicy policy) { m_cachePolicy = policy; }

    // Seconds without any progress after which the request fails with a time-out.
    double timeoutInterval() const { return m_timeoutInterval; }
    void setTimeoutInterval(double seconds) { m_timeoutInterval = seconds; }

    // Header fields; names compare without regard to case. Setting replaces,
    // adding appends ", value" to an existing field.
    std::optional<std::string> valueForHTTPHeaderField(const std::string& field) const;
    void setValueForHTTPHeaderField(const std::optional<std::string>& value, const std::string& field);
    void addValueForHTTPHeaderField(const std::string& value, const std::string& field);
    const std::vector<std::pair<std::string, std::string>>& allHTTPHeaderFields() const { return m_headers; }

    const std::optional<base::Data>& httpBody() const { return m_body; }
    void setHTTPBody(std::optional<base::Data> body) { m_body = std::move(body); }

    bool operator==(const URLRequest&) const = default;

private:
    std::string m_url;
    std::string m_method = "GET";
    CachePolicy m_cachePolicy = CachePolicy::UseProtocolCachePolicy;
    double m_timeoutInterval = 60.0;
    std::vector<std::pair<std::string, std::string>> m_headers;
    std::optional<base::Data> m_body;
};

} // namespace net
