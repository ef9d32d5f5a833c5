#include "oidc/TokenResponse.h"

#include "base/JSON.h"
#include "oidc/OIDCErrors.h"

namespace oidc {

namespace {
// A token reply is a flat object; the limit only keeps a hostile one from
// building a tree whose handling recurses without bound.
constexpr std::size_t kMaxReplyDepth = 64;

std::optional<std::string> text(const nlohmann::json& doc, const char* name) {
    auto it = doc.find(name);
    if (it == doc.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}
} // namespace

base::Result<TokenResponse> TokenResponse::fromJSON(const std::string& json) {
    auto parsed = base::parseJSON(json, kMaxReplyDepth);
    if (!parsed || !parsed->is_object()) {
        return generalError(GeneralErrorCode::kJSONDeserializationError, "The token reply is not a JSON object");
    }
    const nlohmann::json& doc = *parsed;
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
