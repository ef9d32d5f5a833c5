/*
 * Turns the fields of one token request into a form-encoded POST. A factory or the caller fills
 * the fields, bodyParameters lists those that are set, formURLEncodedPairs joins them, and
 * urlRequest wraps the result for the network layer. Nothing here sends the request or checks that
 * the fields suit the grant type.
 */
#include "oidc/TokenRequest.h"

#include <cstdio>

namespace oidc {

// Optional fields left unset stay out of the body, so this grant sends grant_type, refresh_token
// and client_id unless the caller sets more.
TokenRequest TokenRequest::refreshGrant(ServiceConfiguration configuration, std::string clientID,
                                        std::string refreshToken) {
    TokenRequest r;
    r.configuration = std::move(configuration);
    r.grantType = "refresh_token";
    r.clientID = std::move(clientID);
    r.refreshToken = std::move(refreshToken);
    return r;
}

TokenRequest TokenRequest::passwordGrant(ServiceConfiguration configuration, std::string clientID,
                                         std::string username, std::string password) {
    TokenRequest r;
    r.configuration = std::move(configuration);
    r.grantType = "password";
    r.clientID = std::move(clientID);
    r.username = std::move(username);
    r.password = std::move(password);
    return r;
}

std::vector<std::pair<std::string, std::string>> TokenRequest::bodyParameters() const {
    std::vector<std::pair<std::string, std::string>> p;
    p.emplace_back("grant_type", grantType);
    if (authorizationCode) p.emplace_back("code", *authorizationCode);
    if (redirectURL) p.emplace_back("redirect_uri", *redirectURL);
    if (codeVerifier) p.emplace_back("code_verifier", *codeVerifier);
    if (refreshToken) p.emplace_back("refresh_token", *refreshToken);
    if (username) p.emplace_back("username", *username);
    if (password) p.emplace_back("password", *password);
    if (scope) p.emplace_back("scope", *scope);
    p.emplace_back("client_id", clientID);
    // The map is walked in key order, which keeps the body the same for the same fields.
    for (const auto& [k, v] : additionalParameters) p.emplace_back(k, v);
    return p;
}

net::URLRequest TokenRequest::urlRequest() const {
    net::URLRequest request(configuration.tokenEndpoint);
    request.setHTTPMethod("POST");
    request.setValueForHTTPHeaderField("application/x-www-form-urlencoded", "Content-Type");
    request.setValueForHTTPHeaderField("application/json", "Accept");
    request.setHTTPBody(base::dataFromString(formURLEncodedPairs(bodyParameters())));
    return request;
}

std::string TokenRequest::formURLEncode(const std::string& value) {
    std::string out;
    out.reserve(value.size() * 3);
    // Bytes are taken as unsigned: a negative char would widen to a negative int and print as more
    // than two hex digits. The two UTF-8 bytes C3 A9 become "%C3%A9", and a space becomes "%20",
    // not "+".
    for (unsigned char c : value) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            // Room for the percent sign, two hex digits and the terminating zero.
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        }
    }
    return out;
}

std::string TokenRequest::formURLEncodedPairs(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string out;
    for (const auto& [k, v] : pairs) {
        if (!out.empty()) out += '&';
        out += k;
        out += '=';
        out += formURLEncode(v);
    }
    return out;
}

} // namespace oidc
