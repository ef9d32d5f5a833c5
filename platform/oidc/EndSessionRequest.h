#pragma once

#include <map>
#include <optional>
#include <string>

#include "oidc/ServiceConfiguration.h"

namespace oidc {

// RP-initiated logout: the end-session endpoint with the id token as hint.
struct EndSessionRequest {
    ServiceConfiguration configuration;
    std::string idTokenHint;
    std::string postLogoutRedirectURL;
    std::string state;
    std::map<std::string, std::string> additionalParameters;

    // Needs configuration.endSessionEndpoint; none without it.
    std::optional<std::string> endSessionRequestURL() const;
};

} // namespace oidc
