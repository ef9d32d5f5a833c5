/*
 * Answers sign-in requests under one realm path. handle() filters by path, turns the query or the
 * posted form into a map and passes it to authorize() or token(). A login accepted by authorize()
 * stores a short-lived code; token() trades a code, a refresh token or a password for new tokens
 * through issueTokens(), and userOfAuthorization() later finds an access token by its exact text.
 * The three maps and the token lifetime are shared between requests and live in memory under
 * m_mutex. That mutex is not recursive, so each method lets go of it before calling another that
 * locks it.
 */
#include "IdentityProvider.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "SampleServer.h"
#include "base/Base64.h"
#include "base/HTMLDocument.h"
#include "sec/Digest.h"
#include "sec/Random.h"

namespace corvane::sampleserver {

namespace {

// Used both for the published endpoint addresses and for matching request paths, so the discovery
// document and the routing cannot drift apart.
const std::string kProtocol = "/protocol/openid-connect";
// Counted on the steady clock, so a change of the system time neither shortens nor stretches a
// code's life.
constexpr auto kCodeLifetime = std::chrono::minutes(2);
// A form or a token request is a few hundred bytes.
constexpr std::size_t kMaxFormFields = 32;

// Base64 in the URL alphabet and without padding, the form that JWT parts and S256 challenges use.
// The single byte 0xFB encodes as "+w==" and leaves here as "-w".
std::string base64URL(std::string_view bytes) {
    std::string text = base::Base64::encode(bytes);
    for (char& c : text) {
        if (c == '+') c = '-';
        else if (c == '/') c = '_';
    }
    while (!text.empty() && text.back() == '=') text.pop_back();
    return text;
}

// 32 bytes give 43 characters once the padding is gone. An empty result means that no random bytes
// were to be had, so a caller that uses the value as a map key must test for it first.
std::string randomValue() {
    auto bytes = sec::Random::bytes(32);
    if (!bytes) return {};
    return base64URL(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

// The random third part also keeps two tokens apart when the same user gets both within one second
// with equal claims. That matters because the access token's text is the key of m_accessTokens.
std::string jwt(const nlohmann::json& claims) {
    const std::string header = nlohmann::json{{"alg", "HS256"}, {"typ", "JWT"}}.dump();
    // Nobody checks the signature: the server knows its tokens by value.
    return base64URL(header) + "." + base64URL(claims.dump()) + "." + randomValue();
}

// The first value of each name; none when there are too many fields.
std::optional<std::map<std::string, std::string>> fieldsOf(const httplib::Params& params) {
    // Repeated names count too: 33 fields of one name with different values are refused, though
    // the map would hold a single entry.
    if (params.size() > kMaxFormFields) return std::nullopt;
    std::map<std::string, std::string> fields;
    // emplace() leaves an existing key alone, so "state=a&state=b" yields "a".
    for (const auto& [name, value] : params) fields.emplace(name, value);
    return fields;
}

// An absent field and an empty one both give "", so callers need just one test for the two.
std::string field(const std::map<std::string, std::string>& fields, const std::string& name) {
    auto it = fields.find(name);
    return it == fields.end() ? std::string() : it->second;
}

// Only the app's own scheme: the provider redirects nowhere else, so that
// its codes cannot be sent to a page of someone else's.
bool isAppRedirect(const std::string& uri) {
    // The scheme with its colon takes 8 characters and at least one must follow: "corvane:" is
    // refused, "corvane:x" passes.
    if (uri.size() < 9 || uri.size() > 512) return false;
    std::string scheme = uri.substr(0, 8);
    // Schemes ignore case, so "Corvane:x" passes as well. The cast is needed because tolower() is
    // undefined for negative char values.
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (scheme != "corvane:") return false;
    // The address ends up in a Location header, where a line break would start another header. A
    // '#' is refused because parameters appended after it would belong to the fragment and not to
    // the query.
    for (unsigned char c : uri)
        if (c <= 0x20 || c >= 0x7f || c == '#') return false;
    return true;
}

// Values are percent-encoded but names go out as they are, so callers must pass names that need no
// encoding. With code "a", "corvane:cb" becomes "corvane:cb?code=a" and "corvane:cb?x=1" becomes
// "corvane:cb?x=1&code=a".
std::string withQuery(const std::string& uri, const std::vector<std::pair<std::string, std::string>>& items) {
    std::string out = uri;
    char separator = uri.find('?') == std::string::npos ? '?' : '&';
    for (const auto& [name, value] : items) {
        // A request that came without a state thus gets no state parameter back, rather than an
        // empty one.
        if (value.empty()) continue;
        out += separator;
        out += name + "=" + httplib::detail::encode_query_param(value);
        separator = '&';
    }
    return out;
}

void jsonError(httplib::Response& response, int status, const std::string& error, const std::string& description) {
    response.status = status;
    response.set_content(nlohmann::json{{"error", error}, {"error_description", description}}.dump(),
                         "application/json");
}

} // namespace

// Tokens already handed out keep their expiry, since it is stored with each of them. Zero or a
// negative number makes new tokens count as expired at once.
void IdentityProvider::setAccessTokenSeconds(long seconds) {
    std::lock_guard lock(m_mutex);
    m_accessTokenSeconds = seconds;
}

std::optional<std::string> IdentityProvider::userOfAuthorization(const std::string& authorization) const {
    static const std::string kBearer = "Bearer ";
    // A prefix test that respects case: "bearer x" is not recognised.
    if (authorization.rfind(kBearer, 0) != 0) return std::nullopt;
    std::lock_guard lock(m_mutex);
    auto it = m_accessTokens.find(authorization.substr(kBearer.size()));
    // A token is refused from the very instant of its expiry. The system clock is used here
    // because the same instant goes out as the "exp" claim.
    if (it == m_accessTokens.end() || it->second.expires <= std::chrono::system_clock::now()) return std::nullopt;
    return it->second.user;
}

// Returns false, with the response untouched, for paths outside the realm. Once the path lies
// inside, the answer is true even for an error, and the caller has nothing left to do.
bool IdentityProvider::handle(const httplib::Request& request, const std::string& body,
                              const SampleServerOptions& options, const std::string& baseURL,
                              httplib::Response& response) {
    const std::string realm = kRealmPath;
    if (request.path.rfind(realm + "/", 0) != 0) return false;
    // Serves as the issuer in the discovery document and as "iss" in the tokens, which OpenID
    // clients compare. The base URL must come without a trailing slash, because the realm path
    // begins with one.
    const std::string issuer = baseURL + realm;
    const std::string path = request.path.substr(realm.size());
    // Set before any branch, so that codes, tokens and the login form stay out of caches whichever
    // way the request ends.
    response.set_header("Cache-Control", "no-store");
    if (request.method == "GET" && path == "/.well-known/openid-configuration") {
        nlohmann::json document = {
            {"issuer", issuer},
            {"authorization_endpoint", issuer + kProtocol + "/auth"},
            {"token_endpoint", issuer + kProtocol + "/token"},
            {"end_session_endpoint", issuer + kProtocol + "/logout"},
            {"response_types_supported", {"code"}},
            {"grant_types_supported", {"authorization_code", "refresh_token", "password"}},
            {"code_challenge_methods_supported", {"S256"}},
            {"scopes_supported", {"openid", "profile", "email"}},
            {"token_endpoint_auth_methods_supported", {"none"}},
        };
        response.set_content(document.dump(), "application/json");
        return true;
    }
    httplib::Params params;
    // A POST is read from `body` alone; parameters in its URL play no part.
    if (request.method == "POST") httplib::detail::parse_query_text(body, params);
    else params = request.params;
    auto form = fieldsOf(params);
    if (!form) {
        jsonError(response, 400, "invalid_request", "Too many fields");
        return true;
    }
    if (path == kProtocol + "/auth" && (request.method == "GET" || request.method == "POST")) {
        authorize(request, *form, options, response);
        return true;
    }
    if (path == kProtocol + "/token" && request.method == "POST") {
        token(*form, options, issuer, response);
        return true;
    }
    if (path == kProtocol + "/logout" && (request.method == "GET" || request.method == "POST")) {
        const std::string redirect = field(*form, "post_logout_redirect_uri");
        // A missing redirect, or one outside the app's scheme, gets the plain page instead of an
        // error.
        if (!redirect.empty() && isAppRedirect(redirect)) {
            response.status = 302;
            response.set_header("Location", withQuery(redirect, {{"state", field(*form, "state")}}));
        } else {
            response.set_content("<!DOCTYPE html><title>Signed out</title><p>You are signed out.</p>",
                                 "text/html; charset=utf-8");
        }
        return true;
    }
    // What matched no branch above ends here, including a known endpoint asked with the wrong
    // method, such as GET on the token endpoint.
    response.status = 404;
    response.set_content("{\"error\":\"[404] Not found\"}", "application/json");
    return true;
}

// Serves the first GET and the retry after a refused login. The username is filled in again, the
// password is not.
void IdentityProvider::loginPage(const std::map<std::string, std::string>& fields, const std::string& error,
                                 int status, httplib::Response& response) const {
    std::string hidden;
    // Nothing is stored between showing the form and its POST, so the form itself carries the
    // authorisation request. A field that authorize() reads must be on this list: without
    // "code_challenge", for one, each POST would end as "invalid_request".
    for (const char* name : {"response_type", "client_id", "redirect_uri", "state", "scope", "nonce", "prompt",
                             "code_challenge", "code_challenge_method"}) {
        hidden += "<input type=\"hidden\" name=\"" + std::string(name) + "\" value=\"" +
                  base::htmlAttributeEscaped(field(fields, name)) + "\">\n";
    }
    std::string page =
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>Sign in</title></head>\n"
        "<body><main><h1>Sign in to your account</h1>\n" +
        (error.empty() ? std::string() : "<p role=\"alert\" id=\"error\">" + base::htmlAttributeEscaped(error) + "</p>\n") +
        "<form method=\"post\" id=\"login\">\n" + hidden +
        "<label for=\"username\">Username</label> <input id=\"username\" name=\"username\" autocomplete=\"username\" "
        "value=\"" + base::htmlAttributeEscaped(field(fields, "username")) + "\">\n"
        "<label for=\"password\">Password</label> <input id=\"password\" name=\"password\" type=\"password\" "
        "autocomplete=\"current-password\">\n"
        "<button type=\"submit\" id=\"signin\">Sign In</button>\n</form></main></body></html>\n";
    response.status = status;
    response.set_content(page, "text/html; charset=utf-8");
}

// The order of checks matters: the redirect comes first, because later errors are sent to it. A
// POST goes through the same checks as the GET before it, since its hidden fields come from the
// browser again.
void IdentityProvider::authorize(const httplib::Request& request, const std::map<std::string, std::string>& form,
                                 const SampleServerOptions& options, httplib::Response& response) {
    const std::string redirect = field(form, "redirect_uri");
    // A request that names no redirect of the app's is answered here, never sent on.
    if (field(form, "client_id").empty() || !isAppRedirect(redirect)) {
        response.status = 400;
        response.set_content("<!DOCTYPE html><title>Error</title><p>Invalid client or redirect URI.</p>",
                             "text/html; charset=utf-8");
        return;
    }
    const std::string state = field(form, "state");
    // Reports the error to the app by way of the redirect, so it may be called only after that
    // address has passed isAppRedirect().
    auto fail = [&](const std::string& error) {
        response.status = 302;
        response.set_header("Location", withQuery(redirect, {{"error", error}, {"state", state}}));
    };
    if (field(form, "response_type") != "code") return fail("unsupported_response_type");
    if (field(form, "code_challenge").empty() || field(form, "code_challenge_method") != "S256")
        return fail("invalid_request");
    // A GET ends here even if its query holds a username and password; credentials count only in a
    // POST.
    if (request.method == "GET") return loginPage(form, {}, 200, response);

    const std::string user = field(form, "username");
    const std::string password = field(form, "password");
    // The hook is optional: when set it converts the typed password before the check, otherwise
    // the text goes on as typed. A result of 0 from credentialsRefusal() means accepted.
    const std::string sent = options.sentPasswordForm ? options.sentPasswordForm(password) : password;
    if (user.empty() || password.empty() || options.credentialsRefusal(user, sent) != 0)
        return loginPage(form, "Invalid username or password.", 401, response);
    const std::string code = randomValue();
    // An empty code must not be stored: a token request without a code looks up "" and would find
    // it.
    if (code.empty()) return fail("server_error");
    {
        std::lock_guard lock(m_mutex);
        // Ties the code to the client, redirect and challenge that token() will insist on. The
        // values follow the member order of Code; the first five are all strings, so a swap would
        // still compile.
        m_codes[code] = Code{user, field(form, "client_id"), redirect, field(form, "code_challenge"),
                             field(form, "nonce"), std::chrono::steady_clock::now() + kCodeLifetime};
    }
    response.status = 302;
    response.set_header("Location", withQuery(redirect, {{"code", code}, {"state", state}}));
}

// The three grants differ in how they establish the user and then share issueTokens(). No client
// secret is asked for, but a client id must be named.
void IdentityProvider::token(const std::map<std::string, std::string>& form, const SampleServerOptions& options,
                             const std::string& issuer, httplib::Response& response) {
    const std::string grantType = field(form, "grant_type");
    const std::string clientID = field(form, "client_id");
    if (clientID.empty()) return jsonError(response, 401, "invalid_client", "Client id missing");
    if (grantType == "authorization_code") {
        std::optional<Code> code;
        {
            // Finding and erasing under one lock keeps two simultaneous requests from both using
            // the code. The copy lets the checks below run unlocked, and issueTokens() could not
            // take the lock if it were still held.
            std::lock_guard lock(m_mutex);
            auto it = m_codes.find(field(form, "code"));
            // A code counts once, whatever the outcome.
            if (it != m_codes.end()) {
                code = it->second;
                m_codes.erase(it);
            }
        }
        // Unknown, used and expired codes get the same answer.
        if (!code || code->expires < std::chrono::steady_clock::now())
            return jsonError(response, 400, "invalid_grant", "Code not valid");
        // Compared as exact text: "Corvane:cb" does not match "corvane:cb", though isAppRedirect()
        // takes both. After a mismatch the user has to sign in again, as the code is gone.
        if (code->clientID != clientID || code->redirectURI != field(form, "redirect_uri"))
            return jsonError(response, 400, "invalid_grant", "Incorrect redirect_uri or client");
        const std::string verifier = field(form, "code_verifier");
        const auto digest = sec::sha256(verifier);
        // The S256 check of PKCE: the hash of the verifier must equal the challenge given at
        // sign-in. The digest's 32 bytes become 43 characters without padding, so a challenge sent
        // with "=" at its end cannot match. An empty verifier is refused explicitly because it,
        // too, has a hash.
        if (verifier.empty() ||
            base64URL(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size())) != code->challenge)
            return jsonError(response, 400, "invalid_grant", "PKCE verification failed");
        return issueTokens(code->user, clientID, code->nonce, issuer, response);
    }
    if (grantType == "refresh_token") {
        std::optional<Grant> grant;
        {
            // Removed before the client id is compared, so a request with the wrong client spends
            // the token as well. Unlike a code, a Grant has no expiry.
            std::lock_guard lock(m_mutex);
            auto it = m_refreshTokens.find(field(form, "refresh_token"));
            if (it != m_refreshTokens.end()) {
                grant = it->second;
                m_refreshTokens.erase(it);
            }
        }
        if (!grant || grant->clientID != clientID)
            return jsonError(response, 400, "invalid_grant", "Token is not active");
        // The nonce belongs to the original sign-in and is not kept in Grant, so refreshed id
        // tokens carry none.
        return issueTokens(grant->user, clientID, {}, issuer, response);
    }
    if (grantType == "password") {
        const std::string user = field(form, "username");
        const std::string password = field(form, "password");
        const std::string sent = options.sentPasswordForm ? options.sentPasswordForm(password) : password;
        if (user.empty() || options.credentialsRefusal(user, sent) != 0)
            return jsonError(response, 401, "invalid_grant", "Invalid user credentials");
        return issueTokens(user, clientID, {}, issuer, response);
    }
    jsonError(response, 400, "unsupported_grant_type", "Unsupported grant_type");
}

// The access and refresh tokens are stored for later requests; the id token is only sent, for the
// app to read.
void IdentityProvider::issueTokens(const std::string& user, const std::string& clientID, const std::string& nonce,
                                   const std::string& issuer, httplib::Response& response) {
    const auto now = std::chrono::system_clock::now();
    long lifetime;
    {
        // Read once, so that the stored expiry, "exp" and "expires_in" agree even if
        // setAccessTokenSeconds() runs in the meantime.
        std::lock_guard lock(m_mutex);
        lifetime = m_accessTokenSeconds;
    }
    const auto expires = now + std::chrono::seconds(lifetime);
    // JWT times are whole seconds. The fraction is cut off, so "exp" can lie up to a second before
    // the stored expiry: 1000.7 is written as 1000.
    const auto seconds = [](std::chrono::system_clock::time_point t) {
        return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
    };
    const std::string access = jwt({{"iss", issuer}, {"sub", user}, {"preferred_username", user}, {"azp", clientID},
                                    {"iat", seconds(now)}, {"exp", seconds(expires)}, {"typ", "Bearer"}});
    nlohmann::json idClaims = {{"iss", issuer}, {"sub", user}, {"aud", clientID}, {"preferred_username", user},
                               {"name", user}, {"iat", seconds(now)}, {"exp", seconds(expires)}};
    if (!nonce.empty()) idClaims["nonce"] = nonce;
    const std::string refresh = randomValue();
    // Tested before either map is written, so a failure leaves no access token behind without its
    // refresh token.
    if (refresh.empty()) return jsonError(response, 500, "server_error", "No random bytes");
    {
        std::lock_guard lock(m_mutex);
        m_accessTokens[access] = Access{user, expires};
        m_refreshTokens[refresh] = Grant{user, clientID};
    }
    nlohmann::json reply = {{"access_token", access},   {"token_type", "Bearer"},    {"expires_in", lifetime},
                            {"refresh_token", refresh}, {"id_token", jwt(idClaims)}, {"scope", "openid profile email"}};
    response.set_content(reply.dump(), "application/json");
}

} // namespace corvane::sampleserver
