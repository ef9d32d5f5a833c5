/*
 * Builds the bearer requests for the second-generation services from the settings, server and
 * token the object holds. A URL starts from a service host, gets its path segments in below() and
 * then its query items, and bearerRequest() puts the token on the result. The URL steps hand back
 * nullopt when they cannot give a usable URL, and their callers pass that on, so no request goes
 * out with a half-built address.
 */
#include "server/CRServiceRequests.h"

#include "base/URLCharacterSet.h"
#include "base/URLComponents.h"
#include "core/services/CRPreferences.h"
#include "server/CRRequestBuilder.h"
#include "server/CRSynchronizer.h"

namespace corvane {

std::optional<std::string> CRServiceRequests::pathSegment(std::string_view id) {
    // Percent-encoding leaves dots as they are, and "." or ".." would then act as a path step
    // instead of an id, so both are refused first. An id "a/b" passes and becomes "a%2Fb".
    if (id.empty() || id == "." || id == ".." || id.find('\0') != std::string_view::npos) return std::nullopt;
    // The path-segment set, not the host's: ";", "[" and "]" would stand raw
    // and make the path one the URL refuses.
    return base::percentEncode(id, base::URLCharacterSet::pathSegmentAllowed());
}

std::optional<std::string> CRServiceRequests::hostURL(const std::string& service,
                                                      const std::vector<std::string>& path) const {
    if (m_endpoint.isEmpty()) return std::nullopt;
    auto host = CRRequestBuilder::prependServiceNameToURLWithTenant(service, m_endpoint.baseURL, m_endpoint.tenant);
    if (!host) return std::nullopt;
    return below(*host, path);
}

std::optional<std::string> CRServiceRequests::below(const std::string& base, const std::vector<std::string>& path) {
    auto url = base::URLComponents::fromString(base);
    if (!url) return std::nullopt;
    // Joined in encoded form because the segments are already encoded; setting them as a decoded
    // path would encode their percent signs a second time.
    std::string full = url->percentEncodedPath();
    for (const auto& component : path) {
        auto segment = pathSegment(component);
        if (!segment) return std::nullopt;
        // Adds a slash only where one is lacking: "/api" and "/api/" both become
        // "/api/changes/check" for the elements "changes" and "check".
        if (full.empty() || full.back() != '/') full += '/';
        full += *segment;
    }
    if (!url->setPercentEncodedPath(full)) return std::nullopt;
    return url->string();
}

net::URLRequest CRServiceRequests::bearerRequest(const std::string& url) const {
    auto request = CRRequestBuilder::getBaseRequestWithToken(m_token);
    request.setURL(url);
    return request;
}

std::optional<net::URLRequest> CRServiceRequests::get(const std::string& service, const std::vector<std::string>& path,
                                                      const std::map<std::string, std::string>& query) const {
    auto url = hostURL(service, path);
    if (url && !query.empty()) url = CRSynchronizer::urlWithQueryItems(*url, query);
    if (!url) return std::nullopt;
    return bearerRequest(*url);
}

std::optional<net::URLRequest> CRServiceRequests::checkChangesRequestBelow(const std::optional<std::string>& base,
                                                                           const std::string& releaseIDKey) const {
    if (!m_preferences || m_token.empty() || !base || base->empty()) return std::nullopt;
    std::map<std::string, std::string> query;
    // An empty stored release counts as none, so the request then carries no "since".
    if (auto since = m_preferences->stringForKey(releaseIDKey); since && !since->empty()) query["since"] = *since;
    auto url = below(*base, {"changes", "check"});
    if (url && !query.empty()) url = CRSynchronizer::urlWithQueryItems(*url, query);
    if (!url) return std::nullopt;
    return bearerRequest(*url);
}

std::optional<net::URLRequest> CRServiceRequests::checkChangesRequest(const std::string& releaseIDKey) const {
    if (m_endpoint.isEmpty()) return std::nullopt;
    return checkChangesRequestBelow(
        CRRequestBuilder::prependServiceNameToURLWithTenant("identity", m_endpoint.baseURL, m_endpoint.tenant),
        releaseIDKey);
}

std::string CRServiceRequests::contentState() const {
    return m_preferences && m_preferences->isTesting() ? "test|prod" : "prod";
}

} // namespace corvane
