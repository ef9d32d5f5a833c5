#pragma once

#include <string>

#include "base/Error.h"

namespace oidc {

// Failures of the client itself (cancelled flows, transport, unreadable replies).
inline constexpr const char* kGeneralErrorDomain = "oidc.general";
// Errors the provider returned from its token endpoint ("error" member of the reply).
inline constexpr const char* kOAuthTokenErrorDomain = "oidc.oauth_token";
// Errors the provider returned in an authorisation or end-session redirect.
inline constexpr const char* kOAuthAuthorizationErrorDomain = "oidc.oauth_authorization";

namespace GeneralErrorCode {
inline constexpr long kInvalidDiscoveryDocument = -2;
inline constexpr long kUserCanceledAuthorizationFlow = -3;
inline constexpr long kProgramCanceledAuthorizationFlow = -4;
inline constexpr long kNetworkError = -5;
inline constexpr long kServerError = -6;
inline constexpr long kJSONDeserializationError = -7;
inline constexpr long kTokenResponseConstructionError = -8;
inline constexpr long kInvalidRegistrationResponse = -9;
inline constexpr long kStateMismatch = -11;
inline constexpr long kBrowserOpenError = -12;
inline constexpr long kInvalidConfiguration = -13;
} // namespace GeneralErrorCode

// OAuth 2.0 error texts (RFC 6749 5.2 and 4.1.2.1) as codes of the two OAuth domains.
namespace OAuthErrorCode {
inline constexpr long kInvalidRequest = -2;
inline constexpr long kInvalidClient = -3;
inline constexpr long kAccessDenied = -4;
inline constexpr long kUnsupportedResponseType = -5;
inline constexpr long kInvalidScope = -6;
inline constexpr long kServerError = -7;
inline constexpr long kTemporarilyUnavailable = -8;
inline constexpr long kInvalidGrant = -10;
inline constexpr long kUnauthorizedClient = -11;
inline constexpr long kUnsupportedGrantType = -12;
inline constexpr long kLoginRequired = -13;
inline constexpr long kOther = -61439;
} // namespace OAuthErrorCode

long oauthErrorCode(const std::string& oauthError);
// An error of `domain` for the OAuth error text and description; the texts
// are kept under "error" and "error_description" in the user info.
base::Error oauthError(const char* domain, const std::string& error, const std::string& description);
base::Error generalError(long code, const std::string& text);

} // namespace oidc
