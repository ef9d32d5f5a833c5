#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/Error.h"
#include "oidc/AuthState.h"
#include "oidc/AuthorizationRequest.h"
#include "oidc/AuthorizationSession.h"
#include "oidc/EndSessionRequest.h"
#include "oidc/ExternalUserAgent.h"
#include "oidc/ServiceConfiguration.h"
#include "oidc/TokenRequest.h"
#include "oidc/TokenResponse.h"

namespace net {
class URLSession;
}

namespace oidc {

// The OpenID Connect client's operations. Callbacks run on the network
// session's queue, or on the thread that resumed or cancelled a session;
// callers move to their own queue. No token, code or password is logged.
class AuthorizationService {
public:
    using ConfigurationCallback =
        std::function<void(std::optional<ServiceConfiguration>, std::optional<base::Error>)>;
    using TokenCallback = std::function<void(std::optional<TokenResponse>, std::optional<base::Error>)>;
    using AuthStateCallback = std::function<void(std::optional<AuthState>, std::optional<base::Error>)>;
    using EndSessionCallback = std::function<void(std::optional<base::Error>)>;

    // The session requests go through (trust anchors, client identity); the
    // process-wide session when none was set.
    static void setURLSession(std::shared_ptr<net::URLSession> session);
    static std::shared_ptr<net::URLSession> urlSession();

    // GETs "<issuer>/.well-known/openid-configuration" (30 s time-out).
    static void discoverServiceConfigurationForIssuer(const std::string& issuer, ConfigurationCallback callback);

    // POSTs the request to the token endpoint. A reply with an OAuth "error"
    // member becomes an error of kOAuthTokenErrorDomain ("invalid_grant" is -10).
    static void performTokenRequest(const TokenRequest& request, TokenCallback callback);

    // Opens the authorisation page through `agent` and returns the waiting
    // session at once. When the redirect arrives with a code and the right
    // state, the code is exchanged (with the PKCE verifier) and the callback
    // receives the state; a provider error, a state mismatch, a failed exchange
    // or cancel() reach the callback as an error.
    static std::shared_ptr<AuthorizationSession> presentAuthorizationRequest(
        const AuthorizationRequest& request, std::shared_ptr<ExternalUserAgent> agent, AuthStateCallback callback);

    // Opens the end-session page through `agent`; the callback gets none when
    // the provider redirects back with the right state.
    static std::shared_ptr<AuthorizationSession> presentEndSessionRequest(
        const EndSessionRequest& request, std::shared_ptr<ExternalUserAgent> agent, EndSessionCallback callback);
};

} // namespace oidc
