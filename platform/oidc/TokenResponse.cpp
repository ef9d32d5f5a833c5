#include "oidc/TokenResponse.h"

#include <nlohmann/json.hpp>

#include "oidc/OIDCErrors.h"

namespace oidc {

namespace {
std::optional<std::string> text(const nlohmann::json& doc, const char* name) {
    auto it = doc.find(name);
    if (it == doc.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}
} // namespace

base::Result<TokenResponse> TokenResponse::fromJSON(const std::string& json) {
    nlohmann::json doc = nlohmann::json::parse(json, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        return generalError(GeneralErrorCode::kJSONDeserializationError, "The token reply is not a JSON object");
    }
    if (auto error = text(doc, "error")) {
        return oauthError(kOAuthTokenErrorDomain, *error, text(doc, "error_description").value_or(""));
    }
    TokenResponse r;
    r.accessToken = text(doc, "access_token");
    r.refreshToken = text(doc, "refresh_token");
    r.idToken = text(doc, "id_token");
    r.tokenType = text(doc, "token_type");
    r.scope = text(doc, "scope");
    if (auto it = doc.find("expires_in"); it != doc.end() && it->is_number()) r.expiresIn = it->get<double>();
    return r;
}

} // namespace oidc
