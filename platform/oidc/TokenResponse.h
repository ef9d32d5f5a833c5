#pragma once

#include <optional>
#include <string>

#include "base/Result.h"

namespace oidc {

// A successful reply of the token endpoint. Holds secrets: never log it.
struct TokenResponse {
    std::optional<std::string> accessToken;
    std::optional<std::string> refreshToken;
    std::optional<std::string> idToken;
    std::optional<std::string> tokenType;
    std::optional<double> expiresIn;
    std::optional<std::string> scope;

    // Reads the JSON reply; an "error" member gives an error of the token-error domain.
    static base::Result<TokenResponse> fromJSON(const std::string& json);
};

} // namespace oidc
