#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/Error.h"
#include "base/Result.h"

namespace oidc {

// The provider's endpoints, given directly or read from its discovery document.
struct ServiceConfiguration {
    std::string authorizationEndpoint;
    std::string tokenEndpoint;
    std::optional<std::string> endSessionEndpoint;
    std::optional<std::string> issuer;
    std::optional<std::string> userinfoEndpoint;

    // The discovery document's URL for an issuer ("<issuer>/.well-known/openid-configuration").
    static std::string discoveryURLForIssuer(const std::string& issuer);
    // Reads a discovery document; the authorisation and token endpoints must be absolute URLs.
    static base::Result<ServiceConfiguration> fromDiscoveryDocument(const std::string& json);
};

} // namespace oidc
