#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "net/URLRequest.h"
#include "oidc/ServiceConfiguration.h"

namespace oidc {

// One request to the token endpoint: the code exchange, the refresh grant or
// the password grant. Public clients only: no client secret.
struct TokenRequest {
    ServiceConfiguration configuration;
    std::string grantType;  // "authorization_code", "refresh_token", "password"
    std::string clientID;
    std::optional<std::string> authorizationCode;
    std::optional<std::string> redirectURL;
    std::optional<std::string> codeVerifier;
    std::optional<std::string> refreshToken;
    std::optional<std::string> username;
    std::optional<std::string> password;
    std::optional<std::string> scope;
    std::map<std::string, std::string> additionalParameters;

    static TokenRequest refreshGrant(ServiceConfiguration configuration, std::string clientID, std::string refreshToken);
    static TokenRequest passwordGrant(ServiceConfiguration configuration, std::string clientID, std::string username,
                                      std::string password);

    // The body's pairs, in a fixed order.
    std::vector<std::pair<std::string, std::string>> bodyParameters() const;
    // A POST of application/x-www-form-urlencoded pairs to the token endpoint.
    net::URLRequest urlRequest() const;

    // key=value pairs joined by "&": ASCII letters, digits and "-._~" stay,
    // every other byte of a value's UTF-8 form becomes "%XX"; keys are written as they are.
    static std::string formURLEncodedPairs(const std::vector<std::pair<std::string, std::string>>& pairs);
    // The percent-encoding of one value as above.
    static std::string formURLEncode(const std::string& value);
};

} // namespace oidc
