#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace httplib {
struct Request;
struct Response;
} // namespace httplib

namespace corvane::sampleserver {

struct SampleServerOptions;

// A small OpenID provider for the second-generation sign-in, under
// "/realms/corvane" of the server's own host:
//  - GET  ".well-known/openid-configuration": the discovery document.
//  - GET  "protocol/openid-connect/auth": the authorisation-code request
//    (response type "code", PKCE with S256, a redirect of the app's own
//    scheme) answered with a login form; POST of that form with one of the
//    server's users and their password redirects with a code and the state.
//  - POST "protocol/openid-connect/token": the code with its verifier, a
//    refresh token (each is taken once; a refresh gives a new one) or the
//    password grant; answers access, refresh and id tokens.
//  - GET  "protocol/openid-connect/logout": ends the session and returns to
//    the app's redirect with the state.
// Access tokens are JWTs whose "exp" lies `accessTokenSeconds` ahead; the
// REST hosts accept them as bearer tokens, and "users/me" on the identity
// host names their user.
class IdentityProvider {
public:
    static constexpr const char* kRealmPath = "/realms/corvane";
    // Longer than the app's hour of margin before "exp".
    static constexpr long kDefaultAccessTokenSeconds = 7200;

    // True when `request` (its form body in `body`) is one of the provider's.
    bool handle(const httplib::Request& request, const std::string& body, const SampleServerOptions& options,
                const std::string& baseURL, httplib::Response& response);
    // The user of the bearer token in an "Authorization" value, when this
    // provider issued it and it has not expired.
    std::optional<std::string> userOfAuthorization(const std::string& authorization) const;
    // Makes every later access token live this long.
    void setAccessTokenSeconds(long seconds);

private:
    struct Code {
        std::string user, clientID, redirectURI, challenge, nonce;
        std::chrono::steady_clock::time_point expires;
    };
    struct Grant {
        std::string user, clientID;
    };
    struct Access {
        std::string user;
        std::chrono::system_clock::time_point expires;
    };

    void loginPage(const std::map<std::string, std::string>& fields, const std::string& error, int status,
                   httplib::Response& response) const;
    void authorize(const httplib::Request& request, const std::map<std::string, std::string>& form,
                   const SampleServerOptions& options, httplib::Response& response);
    void token(const std::map<std::string, std::string>& form, const SampleServerOptions& options,
               const std::string& issuer, httplib::Response& response);
    void issueTokens(const std::string& user, const std::string& clientID, const std::string& nonce,
                     const std::string& issuer, httplib::Response& response);

    mutable std::mutex m_mutex;
    std::map<std::string, Code> m_codes;
    std::map<std::string, Grant> m_refreshTokens;
    std::map<std::string, Access> m_accessTokens;
    long m_accessTokenSeconds = kDefaultAccessTokenSeconds;
};

} // namespace corvane::sampleserver
