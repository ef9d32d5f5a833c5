/*
 * Builds the endpoints of an identity provider from its discovery document. A caller derives the
 * document's address with discoveryURLForIssuer, fetches it by its own means, and passes the body
 * to fromDiscoveryDocument, which fails unless both required endpoints are usable and otherwise
 * leaves absent members unset.
 */
#include "oidc/ServiceConfiguration.h"

#include "base/JSON.h"
#include "base/URL.h"
#include "oidc/OIDCErrors.h"

namespace oidc {

namespace {
// A host is demanded as well as a scheme, so a relative path or an address with an empty host is
// turned down.
bool isAbsoluteHTTPURL(const std::string& text) {
    auto url = base::URL::fromString(text);
    if (!url || !url->scheme() || !url->host() || url->host()->empty()) return false;
    return *url->scheme() == "https" || *url->scheme() == "http";
}

// A member of another type, such as null or a number, counts as absent.
std::optional<std::string> member(const nlohmann::json& doc, const char* name) {
    auto it = doc.find(name);
    if (it == doc.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}
} // namespace

std::string ServiceConfiguration::discoveryURLForIssuer(const std::string& issuer) {
    // Trailing slashes go first, so an issuer ending in "/" and one without it give the same
    // address.
    std::string base = issuer;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + "/.well-known/openid-configuration";
}

base::Result<ServiceConfiguration> ServiceConfiguration::fromDiscoveryDocument(const std::string& json) {
    // A discovery document nests a level or two; the limit only keeps a
    // hostile one from building a tree whose handling recurses without bound.
    constexpr std::size_t kMaxDocumentDepth = 64;
    auto parsed = base::parseJSON(json, kMaxDocumentDepth);
    if (!parsed || !parsed->is_object()) {
        return generalError(GeneralErrorCode::kJSONDeserializationError, "The discovery document is not a JSON object");
    }
    const nlohmann::json& doc = *parsed;
    ServiceConfiguration c;
    auto auth = member(doc, "authorization_endpoint");
    auto token = member(doc, "token_endpoint");
    if (!auth || !token || !isAbsoluteHTTPURL(*auth) || !isAbsoluteHTTPURL(*token)) {
        return generalError(GeneralErrorCode::kInvalidDiscoveryDocument,
                            "The discovery document lacks the authorization or token endpoint");
    }
    c.authorizationEndpoint = *auth;
    c.tokenEndpoint = *token;
    c.issuer = member(doc, "issuer");
    c.userinfoEndpoint = member(doc, "userinfo_endpoint");
    // An unusable optional endpoint is dropped and does not fail the document.
    if (auto end = member(doc, "end_session_endpoint"); end && isAbsoluteHTTPURL(*end)) c.endSessionEndpoint = end;
    return c;
}

} // namespace oidc
