#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/Result.h"
#include "oidc/ServiceConfiguration.h"

namespace oidc {

// An authorisation-code request with PKCE (S256), a fresh state and a nonce.
// The verifier stays in memory for the code exchange.
struct AuthorizationRequest {
    ServiceConfiguration configuration;
    std::string clientID;
    std::vector<std::string> scopes;
    std::string redirectURL;
    std::string responseType = "code";
    std::map<std::string, std::string> additionalParameters;
    std::string state;
    std::string nonce;
    std::string codeVerifier;
    std::string codeChallenge;
    std::string codeChallengeMethod = "S256";

    // Fills state, nonce and the PKCE pair from the secure random source.
    static base::Result<AuthorizationRequest> make(ServiceConfiguration configuration, std::string clientID,
                                                   std::vector<std::string> scopes, std::string redirectURL,
                                                   std::map<std::string, std::string> additionalParameters = {});
    // The S256 challenge of a verifier (Base64URL of its SHA-256, no padding).
    static std::string codeChallengeS256(const std::string& verifier);
    // 32 random bytes as Base64URL without padding (43 characters).
    static base::Result<std::string> randomURLSafeValue();

    // The authorisation endpoint with the request's query items.
    std::string authorizationRequestURL() const;
};

} // namespace oidc
