/*
 * Runs the network and browser steps of sign-in and logout and reports each result through a
 * callback. Discovery and token requests are data tasks on a replaceable session. Presenting a
 * request opens its URL in the agent and returns an AuthorizationSession holding one handler for
 * the redirect and one for failures. After a sign-in redirect, the handler checks the reply, then
 * exchanges the code through performTokenRequest and passes on an AuthState.
 */
#include "oidc/AuthorizationService.h"

#include <mutex>

#include "net/HTTPURLResponse.h"
#include "net/URLSession.h"
#include "oidc/OIDCErrors.h"

namespace oidc {

namespace {

std::mutex g_sessionMutex;
// Never destroyed: token requests complete on threads that outlive the statics.
std::shared_ptr<net::URLSession>& sessionSlot() {
    // The reference is to shared state, so callers hold g_sessionMutex for as long as they use it.
    static auto* session = new std::shared_ptr<net::URLSession>();
    return *session;
}

base::Error networkError(const base::Error& underlying) {
    base::Error e = generalError(GeneralErrorCode::kNetworkError, "Network error: " + underlying.localizedDescription());
    e.setUnderlyingError(underlying);
    return e;
}

int statusOf(const std::shared_ptr<const net::URLResponse>& response) {
    auto http = std::dynamic_pointer_cast<const net::HTTPURLResponse>(response);
    // A null response or one that is not HTTP gives 0, which the callers treat like any other
    // status that is not 200.
    return http ? http->statusCode() : 0;
}

} // namespace

void AuthorizationService::setURLSession(std::shared_ptr<net::URLSession> session) {
    std::lock_guard lock(g_sessionMutex);
    // Null brings back the shared session. Tasks already made keep the session they were made
    // with.
    sessionSlot() = std::move(session);
}

std::shared_ptr<net::URLSession> AuthorizationService::urlSession() {
    std::lock_guard lock(g_sessionMutex);
    auto& session = sessionSlot();
    return session ? session : net::URLSession::shared();
}

void AuthorizationService::discoverServiceConfigurationForIssuer(const std::string& issuer,
                                                                 ConfigurationCallback callback) {
    net::URLRequest request(ServiceConfiguration::discoveryURLForIssuer(issuer), net::CachePolicy::ReloadIgnoringLocalCacheData,
                            30.0);
    auto task = urlSession()->dataTaskWithRequest(
        request, [callback](std::optional<base::Data> data, std::shared_ptr<const net::URLResponse> response,
                            std::optional<base::Error> error) {
            // Each branch returns after its callback, so the caller hears exactly once: a
            // transport error first, then a wrong status, then a document that does not parse.
            if (error) return callback(std::nullopt, networkError(*error));
            int status = statusOf(response);
            if (status != 200) {
                return callback(std::nullopt, generalError(GeneralErrorCode::kServerError,
                                                           "The discovery document answered HTTP " + std::to_string(status)));
            }
            auto configuration = ServiceConfiguration::fromDiscoveryDocument(base::stringFromData(data.value_or(base::Data{})));
            if (!configuration) return callback(std::nullopt, configuration.error());
            callback(*configuration, std::nullopt);
        });
    // Tasks are created suspended, so nothing is sent before this call.
    task->resume();
}

void AuthorizationService::performTokenRequest(const TokenRequest& request, TokenCallback callback) {
    auto task = urlSession()->dataTaskWithRequest(
        request.urlRequest(), [callback](std::optional<base::Data> data, std::shared_ptr<const net::URLResponse> response,
                                         std::optional<base::Error> error) {
            if (error) return callback(std::nullopt, networkError(*error));
            int status = statusOf(response);
            std::string body = base::stringFromData(data.value_or(base::Data{}));
            // Parsed before the status is looked at, because a refused request also carries its
            // reason in the body. The test further down goes by the error's domain and not by the
            // number, so an OAuth error sent with 403 is passed on too, while a 500 without one
            // becomes a server error naming the status.
            auto parsed = TokenResponse::fromJSON(body);
            if (status == 200) {
                if (!parsed) return callback(std::nullopt, parsed.error());
                return callback(*parsed, std::nullopt);
            }
            // 400 and 401 carry the OAuth error; anything else is the server's failure.
            if (!parsed && parsed.error().domain() == kOAuthTokenErrorDomain) return callback(std::nullopt, parsed.error());
            callback(std::nullopt, generalError(GeneralErrorCode::kServerError,
                                                "The token endpoint answered HTTP " + std::to_string(status)));
        });
    task->resume();
}

std::shared_ptr<AuthorizationSession> AuthorizationService::presentAuthorizationRequest(
    const AuthorizationRequest& request, std::shared_ptr<ExternalUserAgent> agent, AuthStateCallback callback) {
    // The request and callback are captured by value, since the redirect may arrive long after
    // this function has returned and its reference parameters are gone.
    auto onRedirect = [request, callback](const std::map<std::string, std::string>& query) {
        // Tells a missing parameter (nullopt) from an empty one. A reply without a state therefore
        // differs from every expected string, even an empty one, and is refused.
        auto get = [&](const char* name) -> std::optional<std::string> {
            auto it = query.find(name);
            return it == query.end() ? std::nullopt : std::optional<std::string>(it->second);
        };
        // The state is checked first: a redirect that does not belong to this
        // request must not reveal or act on anything it carries.
        if (get("state") != request.state) {
            return callback(std::nullopt, generalError(GeneralErrorCode::kStateMismatch,
                                                       "The authorization reply does not belong to this request"));
        }
        if (auto error = get("error")) {
            return callback(std::nullopt,
                            oauthError(kOAuthAuthorizationErrorDomain, *error, get("error_description").value_or("")));
        }
        auto code = get("code");
        if (!code || code->empty()) {
            return callback(std::nullopt, generalError(GeneralErrorCode::kTokenResponseConstructionError,
                                                       "The authorization reply has no code"));
        }
        // The exchange repeats the client and redirect URL of the first request, which the server
        // compares with those the code was issued for, and adds the verifier that matches the
        // challenge sent then.
        TokenRequest exchange;
        exchange.configuration = request.configuration;
        exchange.grantType = "authorization_code";
        exchange.clientID = request.clientID;
        exchange.authorizationCode = *code;
        exchange.redirectURL = request.redirectURL;
        exchange.codeVerifier = request.codeVerifier;
        performTokenRequest(exchange, [callback](std::optional<TokenResponse> response, std::optional<base::Error> error) {
            if (!response) return callback(std::nullopt, error);
            AuthState state;
            // Copied before the next line moves the response away; in the other order the scope
            // would be read from a moved-from object.
            state.scope = response->scope;
            state.lastTokenResponse = std::move(*response);
            callback(std::move(state), std::nullopt);
        });
    };
    // Made before the agent is checked, so that a missing browser or a failed launch is reported
    // through the session too, and the caller gets a session object in every case.
    auto session = std::make_shared<AuthorizationSession>(
        request.redirectURL, agent, onRedirect, [callback](const base::Error& e) { callback(std::nullopt, e); });
    if (!agent) {
        session->failWithError(generalError(GeneralErrorCode::kBrowserOpenError, "No browser to show the sign-in page"));
        return session;
    }
    if (auto shown = agent->presentURL(request.authorizationRequestURL()); !shown) session->failWithError(shown.error());
    return session;
}

std::shared_ptr<AuthorizationSession> AuthorizationService::presentEndSessionRequest(
    const EndSessionRequest& request, std::shared_ptr<ExternalUserAgent> agent, EndSessionCallback callback) {
    auto onRedirect = [request, callback](const std::map<std::string, std::string>& query) {
        auto state = query.find("state");
        // Unlike at sign-in, the state is optional here: an empty one in the request skips the
        // check. With "abc" in the request, a reply with no state or with "abd" is refused.
        if (!request.state.empty() && (state == query.end() || state->second != request.state)) {
            return callback(generalError(GeneralErrorCode::kStateMismatch, "The logout reply does not belong to this request"));
        }
        if (auto error = query.find("error"); error != query.end()) {
            auto description = query.find("error_description");
            return callback(oauthError(kOAuthAuthorizationErrorDomain, error->second,
                                       description == query.end() ? "" : description->second));
        }
        // No error means that the logout went through.
        callback(std::nullopt);
    };
    auto session = std::make_shared<AuthorizationSession>(request.postLogoutRedirectURL, agent, onRedirect,
                                                          [callback](const base::Error& e) { callback(e); });
    // The checks form one chain, so at most one failure is reported per call, and the URL is
    // dereferenced only once it is known to exist. A missing endpoint is reported ahead of a
    // missing browser.
    auto url = request.endSessionRequestURL();
    if (!url) {
        session->failWithError(generalError(GeneralErrorCode::kInvalidConfiguration, "No end-session endpoint is configured"));
    } else if (!agent) {
        session->failWithError(generalError(GeneralErrorCode::kBrowserOpenError, "No browser to show the logout page"));
    } else if (auto shown = agent->presentURL(*url); !shown) {
        session->failWithError(shown.error());
    }
    return session;
}

} // namespace oidc
