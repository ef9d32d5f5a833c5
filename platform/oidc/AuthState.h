#pragma once

#include <optional>
#include <string>

#include "oidc/TokenResponse.h"

namespace oidc {

// What a completed authorisation-code flow leaves: the code exchange's reply.
struct AuthState {
    TokenResponse lastTokenResponse;
    std::optional<std::string> scope;
};

} // namespace oidc
