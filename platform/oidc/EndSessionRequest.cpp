/*
 * Builds the logout address by appending the request's parameters to whatever query the configured
 * endpoint already carries.
 */
#include "oidc/EndSessionRequest.h"

#include "base/URLComponents.h"

namespace oidc {

std::optional<std::string> EndSessionRequest::endSessionRequestURL() const {
    if (!configuration.endSessionEndpoint) return std::nullopt;
    auto components = base::URLComponents::fromString(*configuration.endSessionEndpoint);
    if (!components) return std::nullopt;
    std::vector<base::URLQueryItem> items = components->queryItems().value_or(std::vector<base::URLQueryItem>{});
    items.push_back({"id_token_hint", idTokenHint});
    items.push_back({"post_logout_redirect_uri", postLogoutRedirectURL});
    // An empty state is left out, not sent as a blank parameter.
    if (!state.empty()) items.push_back({"state", state});
    // Appended, not merged: a key already in the list appears twice.
    for (const auto& [k, v] : additionalParameters) items.push_back({k, v});
    components->setQueryItems(items);
    return components->string();
}

} // namespace oidc
