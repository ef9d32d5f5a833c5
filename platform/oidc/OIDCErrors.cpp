/*
 * Turns failures into base::Error values: OAuth error texts get their code from a fixed table,
 * while the client's own failures keep the code they are given.
 */
#include "oidc/OIDCErrors.h"

#include <map>

namespace oidc {

long oauthErrorCode(const std::string& oauthError) {
    // Never destroyed: replies are read on threads that outlive the statics.
    static const auto& codes = *new std::map<std::string, long>{
        {"invalid_request", OAuthErrorCode::kInvalidRequest},
        {"invalid_client", OAuthErrorCode::kInvalidClient},
        {"access_denied", OAuthErrorCode::kAccessDenied},
        {"unsupported_response_type", OAuthErrorCode::kUnsupportedResponseType},
        {"invalid_scope", OAuthErrorCode::kInvalidScope},
        {"server_error", OAuthErrorCode::kServerError},
        {"temporarily_unavailable", OAuthErrorCode::kTemporarilyUnavailable},
        {"invalid_grant", OAuthErrorCode::kInvalidGrant},
        {"unauthorized_client", OAuthErrorCode::kUnauthorizedClient},
        {"unsupported_grant_type", OAuthErrorCode::kUnsupportedGrantType},
        {"login_required", OAuthErrorCode::kLoginRequired},
    };
    // The match is exact, including case. Any other text gives kOther, so only the "error" user
    // info tells such texts apart.
    auto it = codes.find(oauthError);
    return it == codes.end() ? OAuthErrorCode::kOther : it->second;
}

base::Error oauthError(const char* domain, const std::string& error, const std::string& description) {
    // The message reads like "invalid_grant: expired", or is the error text alone without a
    // description.
    base::Error e(domain, oauthErrorCode(error), description.empty() ? error : error + ": " + description);
    e.setUserInfo("error", error);
    if (!description.empty()) e.setUserInfo("error_description", description);
    return e;
}

// Codes mean something only with their domain: -3 is a user's cancel here but kInvalidClient among
// the OAuth codes.
base::Error generalError(long code, const std::string& text) { return base::Error(kGeneralErrorDomain, code, text); }

} // namespace oidc
