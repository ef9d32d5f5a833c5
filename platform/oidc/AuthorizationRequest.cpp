/*
 * Builds an authorisation request with fresh random values and turns it into the URL for the
 * browser. make draws the state, nonce and verifier and derives the challenge from the verifier.
 * authorizationRequestURL sends the challenge but not the verifier, which the later code exchange
 * presents as proof that it comes from the same client.
 */
#include "oidc/AuthorizationRequest.h"

#include "base/Base64.h"
#include "base/URLComponents.h"
#include "sec/Digest.h"
#include "sec/Random.h"

namespace oidc {

namespace {
// Swaps the two characters that have a meaning of their own in URLs and drops the padding. For 32
// bytes, ten groups of three give 40 characters and the last two bytes give three more and one
// '=', so 44 characters become 43.
std::string base64URL(base::ByteView bytes) {
    std::string s = base::Base64::encode(bytes);
    for (char& c : s) {
        if (c == '+') c = '-';
        else if (c == '/') c = '_';
    }
    while (!s.empty() && s.back() == '=') s.pop_back();
    return s;
}
} // namespace

base::Result<std::string> AuthorizationRequest::randomURLSafeValue() {
    auto bytes = sec::Random::bytes(32);
    if (!bytes) return bytes.error();
    return base64URL(*bytes);
}

std::string AuthorizationRequest::codeChallengeS256(const std::string& verifier) {
    // The hash is taken over the verifier's text as it will be sent, not over the random bytes it
    // encodes, since the server hashes the text it receives.
    return base64URL(sec::sha256(verifier));
}

base::Result<AuthorizationRequest> AuthorizationRequest::make(ServiceConfiguration configuration,
                                                              std::string clientID, std::vector<std::string> scopes,
                                                              std::string redirectURL,
                                                              std::map<std::string, std::string> additionalParameters) {
    AuthorizationRequest r;
    r.configuration = std::move(configuration);
    r.clientID = std::move(clientID);
    r.scopes = std::move(scopes);
    r.redirectURL = std::move(redirectURL);
    r.additionalParameters = std::move(additionalParameters);
    auto state = randomURLSafeValue();
    auto nonce = randomURLSafeValue();
    auto verifier = randomURLSafeValue();
    if (!state) return state.error();
    if (!nonce) return nonce.error();
    if (!verifier) return verifier.error();
    r.state = *state;
    r.nonce = *nonce;
    r.codeVerifier = *verifier;
    r.codeChallenge = codeChallengeS256(r.codeVerifier);
    return r;
}

std::string AuthorizationRequest::authorizationRequestURL() const {
    auto components = base::URLComponents::fromString(configuration.authorizationEndpoint).value_or(base::URLComponents());
    // Query items already in the configured endpoint are kept, and the request's own are appended
    // after them.
    std::vector<base::URLQueryItem> items = components.queryItems().value_or(std::vector<base::URLQueryItem>{});
    std::string scope;
    // Joins with single spaces and none at the front: "openid" and "email" give "openid email".
    // With no scopes the parameter is left out.
    for (const auto& s : scopes) scope += (scope.empty() ? "" : " ") + s;
    items.push_back({"response_type", responseType});
    items.push_back({"client_id", clientID});
    items.push_back({"redirect_uri", redirectURL});
    if (!scope.empty()) items.push_back({"scope", scope});
    items.push_back({"state", state});
    items.push_back({"nonce", nonce});
    items.push_back({"code_challenge", codeChallenge});
    items.push_back({"code_challenge_method", codeChallengeMethod});
    for (const auto& [k, v] : additionalParameters) items.push_back({k, v});
    components.setQueryItems(items);
    return components.string();
}

} // namespace oidc
