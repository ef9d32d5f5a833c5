#include "server/CRSynchronizer.h"

#include "base/URLComponents.h"
#include "core/services/CRPreferences.h"
#include "server/CRRequestBuilder.h"

namespace corvane {

std::optional<std::string> CRSynchronizer::serviceURL() const {
    auto url = currentEndpoint().baseURL;
    if (url.empty()) return std::nullopt;
    return url;
}

net::URLRequest CRSynchronizer::authorizedRequest() const {
    std::string token;
    if (preferences()) token = preferences()->accessToken().value_or(std::string());
    return CRRequestBuilder::getBaseRequestWithToken(token);
}

std::optional<std::string> CRSynchronizer::urlWithQueryItems(const std::string& url,
                                                            const std::map<std::string, std::string>& items) {
    auto components = base::URLComponents::fromString(url);
    if (!components) return std::nullopt;
    auto query = components->queryItems().value_or(std::vector<base::URLQueryItem>{});
    for (const auto& [name, value] : items) query.push_back(base::URLQueryItem{name, value});
    if (!query.empty()) components->setQueryItems(query);
    return components->string();
}

std::optional<net::URLRequest> CRSynchronizer::createCheckChangesRequest() {
    auto service = serviceURL();
    if (!service || !preferences()) return std::nullopt;
    auto token = preferences()->accessToken();
    if (!token || token->empty()) return std::nullopt;
    std::string base = *service;
    if (base.back() != '/') base += '/';
    std::map<std::string, std::string> query;
    if (auto since = preferences()->stringForKey(recentModuleReleaseIDAttributeName()); since && !since->empty())
        query["since"] = *since;
    auto url = urlWithQueryItems(base + "changes/check", query);
    if (!url) return std::nullopt;
    auto request = authorizedRequest();
    request.setURL(*url);
    return request;
}

void CRSynchronizer::applyCheckChangesReply(const std::optional<base::Data>& data, std::int64_t& newContent) {
    if (!data) {
        newContent = 0;
        return;
    }
    const std::string_view text = base::textView(*data);
    if (text == "true")
        newContent = 1;
    else if (text == "false")
        newContent = 0;
}

} // namespace corvane
