/*
 * Signs users in and hands out access tokens, by a user check at a server, a password grant or a
 * browser flow. A token request is answered at once from a stored, unexpired token; otherwise it
 * joins a queue that one acquisition serves, which probes the provider and then refreshes, asks
 * for the password grant or opens the browser. A sign-in that yields a token counts only after the
 * back end is configured and the user's details are fetched. Tokens live in the token store, names
 * in the preferences, and flows and waiting callers in a state guarded by a mutex. Replies hold
 * the controller weakly, so a controller that is gone leaves them unanswered.
 */
#include "signin/services/CRAuthenticationController.h"

#include "base/Base64.h"
#include "base/Clock.h"
#include "base/DispatchQueue.h"
#include "base/Format.h"
#include "base/JSON.h"
#include "base/Localization.h"
#include "base/NotificationCenter.h"
#include "base/RunLoop.h"
#include "base/URL.h"
#include "base/URLComponents.h"
#include "core/services/CRPreferences.h"
#include "log/Log.h"
#include "net/URLError.h"
#include "oidc/AuthorizationService.h"
#include "oidc/DesktopUserAgent.h"
#include "oidc/OIDCErrors.h"
#include "oidc/TokenRequest.h"
#include "server/CRBackendConnectivity.h"
#include "server/CRClassicCredentials.h"
#include "server/CRCurrentServer.h"
#include "server/CRInternetReachability.h"
#include "server/CRRequestBuilder.h"
#include "server/CRRequestManager.h"
#include "server/CRResponse.h"
#include "server/CRSessionNotifications.h"
#include "signin/services/CRDeviceOwnerGate.h"
#include "signin/services/CRFirstGenAuthentication.h"

namespace corvane {

// The mutex guards what changes after construction: the flows, the waiters, the gate and the user
// agent. The other services are set once by the constructor and are read without the lock.
// Callbacks and completions must run outside the lock, as they can come back into methods that
// take it.
struct CRAuthenticationController::State {
    std::mutex mutex;
    Services services;
    std::unique_ptr<CRInternetReachability> reachability;
    std::optional<oidc::AuthState> authState;
    // The browser sign-in that waits for its redirect, or null. Whoever ends it takes it out under
    // the lock first, so that a second caller finds nothing left to cancel.
    std::shared_ptr<oidc::AuthorizationSession> currentFlow;
    // The state the waiting flow's redirect carries, and when the flow began
    // (on the handed-in clock).
    std::string currentFlowState;
    // Monotonic time, so that a change of the device's wall clock neither ends a waiting flow
    // early nor keeps it alive.
    base::MonoTime currentFlowStartedAt{};
    // The last end-session flow started. It is replaced by the next one, and handleRedirectURL()
    // offers it the redirects that the waiting sign-in did not take.
    std::shared_ptr<oidc::AuthorizationSession> logoutSession;
    // True from the first queued request until finishAcquisition(). While it is set, further
    // requests only queue and start nothing.
    bool acquiring = false;
    // The requests that share the running acquisition; all of them receive the same token and
    // error.
    std::vector<CRAccessTokenSource::Completion> waiters;
    // Stays null until deviceOwnerGate() is first asked, unless one is handed in before.
    std::shared_ptr<CRDeviceOwnerGate> gate;
};

namespace {

// An error titled "Error" with a text from the strings table.
base::Error titledError(const std::string& text) {
    // Title and text are both looked up here, so callers pass the plain key. flowError() takes its
    // text as it stands, and its callers localize it themselves where needed.
    return CRResponse::makeError(base::localized("Error"), base::localized(text));
}

// An error with an empty title, as the browser flows report them.
base::Error flowError(const std::string& text, long code = -1) { return CRResponse::makeError("", text, code); }

// The "state" a redirect carries (the first, as the flow reads it); none
// when it carries none.
std::optional<std::string> redirectState(const std::string& url) {
    // An address that cannot be parsed counts as one without a state. An item "state" without a
    // value gives an empty string, which is not the same as none: an absent state equals no flow's
    // state, not even an empty one.
    auto components = base::URLComponents::fromString(url);
    if (!components) return std::nullopt;
    for (const auto& item : components->queryItems().value_or(std::vector<base::URLQueryItem>{}))
        if (item.name == "state") return item.value.value_or("");
    return std::nullopt;
}

// On the main thread the work runs before this returns, so a caller there can get its completion
// inside its own call. From another thread it is queued and runs later.
void onMain(std::function<void()> work) {
    if (base::RunLoop::isMainThread()) {
        work();
    } else {
        base::DispatchQueue::main().async(std::move(work));
    }
}

// Queued even when already on the main thread. The sign-in paths call their completion first, so
// observers of the notification run after that completion has returned.
void postDidLogin() {
    base::DispatchQueue::main().async(
        [] { base::NotificationCenter::defaultCenter().post(kUserDidLoginNotification); });
}

bool nonEmpty(const std::optional<std::string>& s) { return s && !s->empty(); }

// None for an absent text and for one that cannot be read as a server address. Token requests use
// this to judge whether the authorization URL is usable at all.
std::optional<std::string> absoluteURL(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    auto url = base::serverURLFromString(*text);
    if (!url) return std::nullopt;
    return url->absoluteString();
}

// A configured redirect counts only if it parses and has a scheme: "callback" alone gives the
// default. Sign-in and end-session requests both take their redirect from here, so both return to
// the same address.
std::string redirectURLFrom(const CRPreferences& preferences) {
    auto configured = preferences.oAuthRedirectURL();
    if (configured && base::URL::fromString(*configured) && base::URL::fromString(*configured)->scheme())
        return *configured;
    return CRAuthenticationController::kDefaultRedirectURL;
}

// Recurses once for each level of nesting. The depth is bounded beforehand by the limit given to
// the parser, so a caller must not pass in JSON that was read without one.
base::Value toValue(const nlohmann::json& j) {
    switch (j.type()) {
    case nlohmann::json::value_t::string: return base::Value(j.get<std::string>());
    case nlohmann::json::value_t::boolean: return base::Value(j.get<bool>());
    case nlohmann::json::value_t::number_integer: return base::Value(j.get<std::int64_t>());
    // The JSON library classes a parsed integer without a minus sign as unsigned, so an expiry
    // such as 1700000000 arrives here and not in the signed case above.
    case nlohmann::json::value_t::number_unsigned:
        return base::Value(static_cast<std::int64_t>(j.get<std::uint64_t>()));
    case nlohmann::json::value_t::number_float: return base::Value(j.get<double>());
    case nlohmann::json::value_t::array: {
        base::ValueArray a;
        for (const auto& e : j) a.push_back(toValue(e));
        return base::Value(std::move(a));
    }
    case nlohmann::json::value_t::object: {
        base::ValueDictionary d;
        for (auto it = j.begin(); it != j.end(); ++it) d.emplace(it.key(), toValue(it.value()));
        return base::Value(std::move(d));
    }
    // A JSON null ends here and becomes an empty value, so its key stays in the dictionary.
    default: return base::Value();
    }
}

// A JSON string comes back without its quotes, which dump() would keep and which would spoil a
// token. A number such as 42 becomes "42".
std::string jsonText(const nlohmann::json& j) { return j.is_string() ? j.get<std::string>() : j.dump(); }

// A token reply is a flat object: one nested deeper than a few levels is no
// token reply, and is not built.
constexpr std::size_t kMaxTokenReplyDepth = 8;
// The server's other replies and a token's claims nest a few levels.
constexpr std::size_t kMaxReplyDepth = 32;

// The start-up handed in no current server: a fault of the wiring, which no
// sign-in may paper over with a server of its own.
base::Error missingServerError() {
    return base::Error("CRAuthenticationController", -1, "No current server was handed to the sign-in");
}

base::Error missingKeychainError() {
    return base::Error("CRAuthenticationController", -1, "No keychain was handed to the sign-in");
}

// Stands for a body that cannot be parsed as JSON; fetchUserDetails() also uses it for one that
// parses but is not an object.
base::Error jsonReaderError() {
    return base::Error(base::kCocoaErrorDomain, 3840,
                       "The data couldn't be read because it isn't in the correct format.");
}

} // namespace

// Replies are bound through weak_from_this(), which yields a usable handle only when a shared_ptr
// owns the object. A controller made in another way would drop its replies silently.
std::shared_ptr<CRAuthenticationController> CRAuthenticationController::create(
    CRPreferences& preferences, Services services, std::unique_ptr<CRFirstGenAuthentication> firstGen) {
    return std::shared_ptr<CRAuthenticationController>(
        new CRAuthenticationController(preferences, std::move(services), std::move(firstGen)));
}

// Fills each optional service that was left empty with its default. A missing server or keychain
// is only logged, since a constructor has no result to return; verify() reports it to the caller.
// The defaults are built on the local services object, which is moved into the state as the last
// step.
CRAuthenticationController::CRAuthenticationController(CRPreferences& preferences, Services services,
                                                       std::unique_ptr<CRFirstGenAuthentication> firstGen)
    : m_preferences(preferences), m_tokens(preferences), m_firstGen(firstGen ? std::shared_ptr<CRFirstGenAuthentication>(std::move(firstGen))
                                                      : std::make_shared<CRFirstGenAuthentication>(preferences, services.keychain)),
      m_state(std::make_shared<State>()) {
    if (!services.isNetworkAvailable) {
        m_state->reachability = std::make_unique<CRInternetReachability>([](CRInternetReachabilityStatus) {});
        // The raw pointer stays valid because the state owns both the reachability object and the
        // function that holds the pointer. A copy of that function must not outlive the state.
        auto* reachability = m_state->reachability.get();
        services.isNetworkAvailable = [reachability] {
            return reachability->status() == CRInternetReachabilityStatus::Reachable;
        };
    }
    if (!services.userAgent) services.userAgent = std::make_shared<oidc::DesktopUserAgent>();
    // One clock serves both the expiry of tokens and the time limit of the browser sign-in, so a
    // clock handed in governs both.
    if (!services.clock) services.clock = std::make_shared<base::SystemClock>();
    if (!services.currentServer) LOG_ERROR("%@", missingServerError().localizedDescription());
    if (!services.keychain) LOG_ERROR("%@", missingKeychainError().localizedDescription());
    if (!services.configureBackend) {
        // Held weakly, so this function does not keep the server alive. Once the server is gone,
        // the caller gets the same error as if none had been handed in.
        std::weak_ptr<CRCurrentServer> weakServer = services.currentServer;
        // The second generation's back-end check of the address the user
        // chose, making the server it accepts the current one.
        services.configureBackend = [weakServer](ErrorCompletion completion) {
            auto server = weakServer.lock();
            if (!server) return completion(missingServerError());
            auto url = CRBackendConnectivity::secondGenerationServerURL(server->chosenServerURL());
            if (!url) return completion(titledError("No valid server address is set"));
            // The change is made on a copy, so the endpoint's other fields carry over, and the
            // server sees the new address and version together in one call.
            CRServerEndpoint endpoint = server->currentEndpoint();
            endpoint.baseURL = *url;
            endpoint.backendVersion = std::string();
            server->setEndpoint(endpoint);
            // This default asks no network and answers before it returns, whereas a service handed
            // in may answer later and on another thread. Callers have to cope with both.
            completion(std::nullopt);
        };
    }
    // The default probe succeeds when the provider's discovery document can be read. Only that
    // fact is used; the endpoints of the later requests still come from the preferences.
    if (!services.probeOpenIDConfiguration) {
        services.probeOpenIDConfiguration = [](const std::string& authorizationURL, std::function<void(bool)> done) {
            // The issuer is what stands before "/protocol/": a path
            // "/realms/main/protocol/openid-connect/auth" leaves "/realms/main". An address
            // without that part is taken whole as the issuer.
            auto cut = authorizationURL.find("/protocol/");
            std::string issuer = cut == std::string::npos ? authorizationURL : authorizationURL.substr(0, cut);
            oidc::AuthorizationService::discoverServiceConfigurationForIssuer(
                issuer, [done](auto configuration, auto) { done(configuration.has_value()); });
        };
    }
    if (!services.sendRequest) {
        services.sendRequest = [](const net::URLRequest& request, ResponseCompletion completion) {
            auto manager = CRRequestManager::create();
            manager->addWithRequestCompletionBlock(request, std::move(completion));
        };
    }
    m_state->services = std::move(services);
}

CRAuthenticationController::~CRAuthenticationController() = default;

// To be asked after create(), which returns a controller even when one of these is missing. The
// server is checked first, so with both missing its error is the one reported.
base::Result<void> CRAuthenticationController::verify() const {
    if (!m_state->services.currentServer) return missingServerError();
    if (!m_state->services.keychain) return missingKeychainError();
    return {};
}

// Applies to flows started from now on, as a running flow keeps the agent it was started with.
// With a null agent the browser flows answer with an error and open nothing.
void CRAuthenticationController::setUserAgent(std::shared_ptr<oidc::ExternalUserAgent> agent) {
    m_sequence.check();
    std::lock_guard lock(m_state->mutex);
    m_state->services.userAgent = std::move(agent);
}

// The returned function reads the stored values each time it is called, so a changed user or
// password is seen without fetching a new source.
CRClassicCredentials::Source CRAuthenticationController::classicCredentialsSource() const {
    // Services that hold the source may outlive this controller: it holds only
    // a weak handle on the first-generation items, and falls back to the
    // settings once they are gone.
    std::weak_ptr<CRFirstGenAuthentication> weak = m_firstGen;
    return [weak](const CRPreferences& preferences) {
        auto firstGen = weak.lock();
        if (!firstGen) return CRClassicCredentials::fromPreferences(preferences);
        CRClassicCredentials c;
        c.user = firstGen->user();
        auto tenant = preferences.tenant();
        // The same fallback as in tenant(), taken here from the preferences that are passed in,
        // because the controller itself may be gone.
        c.tenant = nonEmpty(tenant) ? *tenant : "default";
        c.signedInUser = preferences.signedInUser().value_or("");
        c.password = firstGen->password();
        // Computed from the password at each call and not stored beside it, so the two cannot
        // drift apart. When there is no result, the field is an empty string.
        c.hashedCredentials =
            CRClassicCredentials::encryptWithString(c.password.value_or(""), preferences).value_or("");
        return c;
    };
}

// Credentials and identity.

void CRAuthenticationController::configureCredentialsItems() { m_firstGen->configureCredentialsItems(); }
std::string CRAuthenticationController::user() { return m_firstGen->user(); }
// This setter and those for the password, the service user and the service password discard what
// the first-generation items return, so a caller learns nothing here about how the write went.
void CRAuthenticationController::setUser(const std::optional<std::string>& user) { (void)m_firstGen->setUser(user); }
std::string CRAuthenticationController::password() { return m_firstGen->password(); }
void CRAuthenticationController::setPassword(const std::optional<std::string>& p) { (void)m_firstGen->setPassword(p); }
std::string CRAuthenticationController::serviceUser() { return m_firstGen->serviceUser(); }
void CRAuthenticationController::setServiceUser(const std::optional<std::string>& u) {
    (void)m_firstGen->setServiceUser(u);
}
std::string CRAuthenticationController::servicePassword() { return m_firstGen->servicePassword(); }
void CRAuthenticationController::setServicePassword(const std::optional<std::string>& p) {
    (void)m_firstGen->setServicePassword(p);
}

// An unset tenant and an empty one both read as "default", so callers that put the tenant into an
// address need no check of their own.
std::string CRAuthenticationController::tenant() const {
    auto t = m_preferences.tenant();
    return nonEmpty(t) ? *t : "default";
}
void CRAuthenticationController::setTenant(const std::optional<std::string>& tenant) {
    m_preferences.setTenant(tenant);
}
std::optional<std::string> CRAuthenticationController::token() const { return m_tokens.accessToken(); }
void CRAuthenticationController::setToken(const std::optional<std::string>& t) { m_tokens.setAccessToken(t); }
std::optional<std::string> CRAuthenticationController::refreshToken() const { return m_tokens.refreshToken(); }
void CRAuthenticationController::setRefreshToken(const std::optional<std::string>& t) { m_tokens.setRefreshToken(t); }
std::optional<std::string> CRAuthenticationController::idToken() const { return m_tokens.idToken(); }
void CRAuthenticationController::setIdToken(const std::optional<std::string>& t) { m_tokens.setIdToken(t); }
// Tells only that a token is stored; it may be empty or expired. unexpiredToken() is the one that
// judges whether it can still be used.
bool CRAuthenticationController::hasAccessToken() const { return m_tokens.accessToken().has_value(); }
std::optional<std::string> CRAuthenticationController::signedInUser() const { return m_preferences.signedInUser(); }

std::optional<std::string> CRAuthenticationController::moduleDataWarningBeforeSignOut() const {
    return m_state->services.moduleDataWarning.moduleDataWarningBeforeSignOut();
}

// What is needed depends on the mode. Without OAuth it is a stored user and password; with the
// browser sign-in only the name of a signed-in user, since no password is kept for it; with
// Keycloak both.
bool CRAuthenticationController::hasCredentials() {
    const bool oauth = m_preferences.isOAuthEnabled();
    const bool codeMode = oauth && !m_preferences.isKeycloakAuthEnabled();
    if (!codeMode && (user().empty() || password().empty())) return false;
    if (oauth && !nonEmpty(signedInUser())) return false;
    return !tenant().empty();
}

std::optional<std::string> CRAuthenticationController::encryptWithString(const std::string& text) const {
    return CRClassicCredentials::encryptWithString(text, m_preferences);
}

std::optional<std::string> CRAuthenticationController::hashedCredentials() { return encryptWithString(password()); }

// Sign-ins.

const std::shared_ptr<CRCurrentServer>& CRAuthenticationController::currentServer() const {
    return m_state->services.currentServer;
}

// Takes a copy of the endpoint that is current at the time of the call, so a server chosen while
// the request is running does not affect it.
void CRAuthenticationController::authenticateWithUserPasswordTenantCompletionHandler(const std::string& user,
                                                                                     const std::string& password,
                                                                                     const std::string& tenant,
                                                                                     SuccessCompletion completion) {
    if (!currentServer()) return completion(false, missingServerError());
    authenticateAtEndpointWithUserPasswordTenantCompletionHandler(currentServer()->currentEndpoint(), user, password,
                                                                  tenant, std::move(completion));
}

// The password and tenant arguments are not read: the request builder gets its credentials from
// classicCredentialsSource(), so they must be stored before this call. The user argument serves
// only to record who is signed in after a first-generation check.
void CRAuthenticationController::authenticateAtEndpointWithUserPasswordTenantCompletionHandler(
    const CRServerEndpoint& endpoint, const std::string& user, const std::string&, const std::string&,
    SuccessCompletion completion) {
    m_sequence.check();
    // Checked before anything is asked: a success would have nowhere to go.
    if (!currentServer()) return completion(false, missingServerError());
    CRRequestBuilder builder(m_preferences, endpoint);
    builder.setClassicCredentials(classicCredentialsSource());
    // Read once and captured, so the reply is judged by the generation its request was made for,
    // even if the preference changes meanwhile.
    const bool secondGeneration = m_preferences.isCorvane20();
    net::URLRequest request;
    if (secondGeneration) {
        request = builder.getTokenRequest();
    } else {
        request = builder.checkUserRequest();
        // The user check goes to the endpoint passed in, which need not be the current server yet.
        request.setURL(endpoint.baseURL + CRPreferences::iPadManagementServicePathNew());
    }
    std::weak_ptr<CRAuthenticationController> weak = weak_from_this();
    m_state->services.sendRequest(request, [this, weak, user, endpoint, secondGeneration,
                                            completion](std::shared_ptr<CRResponse> response) {
        const auto self = weak.lock();
        if (!self) return;
        // Checked before the body, so that an error reply is never searched for a token.
        if (auto error = response->validationError()) return completion(false, error);
        const auto& data = response->data();
        if (!data || data->empty()) return completion(false, titledError("Unknown error"));
        auto body = base::parseJSON(base::textView(*data), kMaxReplyDepth);
        // A body without a "value", or with a null one, leaves the stored token untouched, and so
        // does a body that is not a JSON object.
        if (body && body->is_object() && body->contains("value") && !(*body)["value"].is_null()) {
            setToken(jsonText((*body)["value"]));
        }
        if (!secondGeneration) {
            // Stored only now: a failed check leaves nobody signed in, at the server that was current.
            currentServer()->setEndpoint(endpoint);
            // Recorded here from the argument because this path fetches no user details. The
            // second generation takes the name from the server's answer instead.
            m_preferences.setSignedInUser(user);
            completion(true, std::nullopt);
            postDidLogin();
            return;
        }
        auto token = this->token();
        if (!nonEmpty(token)) return completion(false, titledError("Access token is empty"));
        // The endpoint is not stored on this path: the call below first runs configureBackend,
        // whose default makes the accepted server the current one.
        updateUserDetailsWithAccessTokenCompletionHandler(*token,
                                                          [this, weak, completion](std::optional<base::Error> error) {
                                                              const auto self = weak.lock();
                                                              if (!self) return;
                                                              if (error) {
                                                                  // The reply comes on a network thread; the tokens are
                                                                  // dropped on the main queue.
                                                                  return onMain([this, weak, completion, error] {
                                                                      // Locked a second time because the work may have
                                                                      // been queued, and the controller can go between the
                                                                      // reply and its turn on the main queue.
                                                                      const auto self = weak.lock();
                                                                      if (!self) return;
                                                                      resetAuthState();
                                                                      completion(false, error);
                                                                  });
                                                              }
                                                              onMain([completion] {
                                                                  completion(true, std::nullopt);
                                                                  postDidLogin();
                                                              });
                                                          });
    });
}

// The common end of the password grant and the browser flow, called with the tokens already
// stored. If the user's details cannot be fetched, the sign-in is undone through resetAuthState()
// and the caller gets the error without a token.
void CRAuthenticationController::afterSignIn(const std::string& accessToken, TokenCompletion completion) {
    std::weak_ptr<CRAuthenticationController> weak = weak_from_this();
    updateUserDetailsWithAccessTokenCompletionHandler(
        accessToken, [this, weak, accessToken, completion](std::optional<base::Error> error) {
            const auto self = weak.lock();
            if (!self) return;
            if (error) {
                // The reply comes on a network thread; the tokens are dropped on the main queue.
                return onMain([this, weak, completion, error] {
                    const auto self = weak.lock();
                    if (!self) return;
                    resetAuthState();
                    completion(std::nullopt, error);
                });
            }
            // The completion comes before the notification, so whoever asked for the sign-in hears
            // of it ahead of the observers.
            onMain([accessToken, completion] {
                completion(accessToken, std::nullopt);
                postDidLogin();
            });
        });
}

void CRAuthenticationController::acquireKeycloakAuthTokenWithUserPasswordCompletionHandler(const std::string& user,
                                                                                           const std::string& password,
                                                                                           TokenCompletion completion) {
    m_sequence.check();
    // Only the token URL is required, as the password grant opens no page. The authorization URL
    // is passed along for completeness and may be empty.
    auto tokenURL = m_preferences.oAuthTokenURL();
    if (!tokenURL) return completion(std::nullopt, titledError("Token URL is not set"));
    oidc::ServiceConfiguration configuration;
    configuration.tokenEndpoint = *tokenURL;
    configuration.authorizationEndpoint = m_preferences.oAuthAuthorizationURL().value_or("");
    // Sent and judged as every other reply of the back end, so that the
    // server's own codes (905, 906, 951, "[N]" in the body) reach the user.
    auto request =
        oidc::TokenRequest::passwordGrant(configuration, m_preferences.oAuthClientID().value_or(""), user, password)
            .urlRequest();
    std::weak_ptr<CRAuthenticationController> weak = weak_from_this();
    m_state->services.sendRequest(request, [this, weak, completion](std::shared_ptr<CRResponse> response) {
        const auto self = weak.lock();
        if (!self) return;
        if (auto error = response->validationError()) return completion(std::nullopt, error);
        const auto& data = response->data();
        if (!data || data->empty())
            return completion(std::nullopt, CRResponse::makeError(base::localized("Error"), "no token"));
        // The reason tells a body that is not JSON from one refused for another cause, such as its
        // depth. The first gets the reader's error; the others leave the access token unset and
        // end as "Access token is empty".
        base::JSONRefusal why;
        auto body = base::parseJSON(base::textView(*data), kMaxTokenReplyDepth, &why);
        if (!body && why.kind == base::JSONRefusal::Kind::NotJSON) return completion(std::nullopt, jsonReaderError());
        std::optional<std::string> accessToken;
        if (body && body->is_object()) {
            if (auto it = body->find("access_token"); it != body->end() && !it->is_null()) {
                accessToken = jsonText(*it);
                setToken(accessToken);
            }
            // An absent or null refresh token leaves the stored one as it is.
            if (auto it = body->find("refresh_token"); it != body->end() && !it->is_null())
                setRefreshToken(jsonText(*it));
        }
        // Only a token of this reply counts; an older stored one proves nothing.
        if (!nonEmpty(accessToken)) return completion(std::nullopt, titledError("Access token is empty"));
        afterSignIn(*accessToken, completion);
    });
}

// Answers at once with an error when an address is missing or the request cannot be built.
// Otherwise the answer comes from the flow's callback after the redirect, a cancel or the timeout.
void CRAuthenticationController::startAuthorizationFlow(TokenCompletion completion) {
    m_sequence.check();
    auto authURL = m_preferences.oAuthAuthorizationURL();
    auto tokenURL = m_preferences.oAuthTokenURL();
    if (!authURL || !tokenURL) return completion(std::nullopt, titledError("Authorization URL is not set"));
    oidc::ServiceConfiguration configuration;
    configuration.authorizationEndpoint = *authURL;
    configuration.tokenEndpoint = *tokenURL;
    std::map<std::string, std::string> parameters;
    if (auto prompt = m_preferences.oAuthPrompt(); nonEmpty(prompt)) parameters["prompt"] = *prompt;
    // The scope "openid" is what asks an OpenID provider for an id token. Without that token
    // unexpiredToken() would refuse the stored access token, and each later request would open the
    // browser again.
    auto request =
        oidc::AuthorizationRequest::make(configuration, m_preferences.oAuthClientID().value_or(""),
                                         {"openid", "profile", "email"}, redirectURLFrom(m_preferences), parameters);
    if (!request) return completion(std::nullopt, request.error());

    std::weak_ptr<CRAuthenticationController> weak = weak_from_this();
    // Three outcomes: a state with an access token goes on to afterSignIn(), a state without one
    // drops the tokens, and no state at all is reported as cancelled or failed.
    auto callback = [this, weak, completion](std::optional<oidc::AuthState> state, std::optional<base::Error> error) {
        const auto self = weak.lock();
        if (!self) return;
        if (state) {
            {
                // The lock ends with this block because resetAuthState(), which can follow below,
                // takes the same mutex, and that mutex is not recursive.
                std::lock_guard lock(m_state->mutex);
                m_state->authState = state;
            }
            const auto& response = state->lastTokenResponse;
            setToken(response.accessToken);
            setRefreshToken(response.refreshToken);
            setIdToken(response.idToken);
            if (nonEmpty(response.accessToken)) return afterSignIn(*response.accessToken, completion);
            return onMain([this, weak, completion, error] {
                const auto self = weak.lock();
                if (!self) return;
                resetAuthState();
                completion(std::nullopt, error);
            });
        }
        onMain([this, weak, completion, error] {
            const auto self = weak.lock();
            if (!self) return;
            resetAuthState();
            base::Error reported;
            if (error && error->is(oidc::kGeneralErrorDomain, oidc::GeneralErrorCode::kUserCanceledAuthorizationFlow)) {
                // Keeps the client's code, so that callers can tell a cancel from a failure.
                reported = flowError(base::localized("Authentication was cancelled"), error->code());
            } else {
                reported =
                    flowError(base::localized("Authentication failed") + (error ? error->localizedDescription() : ""));
                if (error) reported.setUnderlyingError(*error);
            }
            completion(std::nullopt, reported);
        });
    };

    onMain([weak, request = *request, callback, completion] {
        auto alive = weak.lock();
        if (!alive) return;
        std::shared_ptr<oidc::ExternalUserAgent> agent;
        {
            // Read under the lock and copied, so a setUserAgent() that comes meanwhile cannot
            // release the agent while the flow starts with it.
            std::lock_guard lock(alive->m_state->mutex);
            agent = alive->m_state->services.userAgent;
        }
        if (!agent) return completion(std::nullopt, flowError(base::localized("No root view controller available.")));
        // The session is kept before the browser opens, so a quick redirect finds it.
        auto session = oidc::AuthorizationService::presentAuthorizationRequest(request, agent, callback);
        {
            std::lock_guard lock(alive->m_state->mutex);
            // A session can end while it is being presented, and its callback has then had its
            // turn. Keeping it would leave a finished flow that looks like a waiting one, and it
            // needs no timeout either.
            if (session->isFinished()) return;
            alive->m_state->currentFlow = session;
            // Kept beside the session so that handleRedirectURL() can tell this flow's redirect
            // from one that belongs to an earlier flow.
            alive->m_state->currentFlowState = request.state;
            alive->m_state->currentFlowStartedAt = alive->m_state->services.clock->monotonicNow();
        }
        // Nothing tells the app that the page was closed unanswered; without
        // an end the wait would hold every later sign-in.
        base::DispatchQueue::main().after(kBrowserSignInTimeout, [weak] {
            if (auto self = weak.lock()) self->cancelWaitingFlow(true);
        });
    });
}

// Returns true only if a flow was cancelled. False means that none was waiting, or that the one
// waiting still has time left when only a timed-out flow is to end.
bool CRAuthenticationController::cancelWaitingFlow(bool onlyWhenTimedOut) {
    m_sequence.check();
    std::shared_ptr<oidc::AuthorizationSession> flow;
    {
        std::lock_guard lock(m_state->mutex);
        if (!m_state->currentFlow) return false;
        const auto waited = m_state->services.clock->monotonicNow() - m_state->currentFlowStartedAt;
        // A flow that has waited exactly the limit counts as timed out, so the timer set for that
        // length does end it.
        if (onlyWhenTimedOut && waited < kBrowserSignInTimeout) return false;
        // Taken out of the state before the cancel, so that code run by the flow's callback finds
        // no waiting flow and can start a new one.
        flow = std::move(m_state->currentFlow);
        m_state->currentFlow.reset();
        m_state->currentFlowState.clear();
    }
    if (onlyWhenTimedOut) LOG_INFO("The browser sign-in got no answer in time; it is cancelled");
    // Outside the lock: the flow's callback answers the waiting callers.
    flow->cancel();
    return true;
}

// User details.

void CRAuthenticationController::updateUserDetailsWithAccessTokenCompletionHandler(const std::string& accessToken,
                                                                                   ErrorCompletion completion) {
    // The back end is configured first because that step can change the current server, and
    // fetchUserDetails() reads its address from there. An error of that step is passed on and
    // nothing is fetched.
    std::weak_ptr<CRAuthenticationController> weak = weak_from_this();
    m_state->services.configureBackend([this, weak, accessToken, completion](std::optional<base::Error> error) {
        const auto self = weak.lock();
        if (!self) return;
        if (error) return completion(error);
        fetchUserDetails(accessToken, std::nullopt, completion);
    });
}

void CRAuthenticationController::fetchUserDetails(const std::string& accessToken, const std::optional<std::string>&,
                                                  ErrorCompletion completion) {
    if (!currentServer()) return completion(missingServerError());
    // The current server, else the address the user chose.
    const std::string server = currentServer()->knownServerURL();
    std::optional<std::string> url;
    if (!server.empty()) {
        if (auto base = base::URL::fromString(server)) {
            // Asks for "users/me" below the server's address, with the service name and the tenant
            // worked in. This can yield no address, which the check below treats like a missing
            // server.
            url = CRRequestBuilder::prependServiceNameToURLWithTenant(
                "identity", base->appendingPathComponent("users").appendingPathComponent("me").absoluteString(),
                tenant());
        }
    }
    // Without a server there is nothing to ask; the caller still gets its answer.
    if (!url) return completion(titledError("No valid server address is set"));
    // Uses the token passed in, not the stored one, so the details belong to the sign-in that
    // asked for them.
    auto request = CRRequestBuilder::getBaseRequestWithToken(accessToken);
    request.setURL(*url);
    std::weak_ptr<CRAuthenticationController> weak = weak_from_this();
    m_state->services.sendRequest(request, [this, weak, completion](std::shared_ptr<CRResponse> response) {
        const auto self = weak.lock();
        if (!self) return;
        if (auto error = response->validationError()) {
            LOG_INFO("Error on updating user details");
            return completion(error);
        }
        const auto& data = response->data();
        if (!data || data->empty()) return completion(titledError("User data could not be fetched"));
        auto body = base::parseJSON(base::textView(*data), kMaxReplyDepth);
        if (!body || !body->is_object()) return completion(jsonReaderError());
        // A field missing from the reply is stored as an empty string and so overwrites the
        // previous user's value. With OAuth on, hasCredentials() then answers false until a name
        // is known.
        m_preferences.setSignedInUserGUID(body->contains("guid") ? jsonText((*body)["guid"]) : std::string());
        m_preferences.setSignedInUser(body->contains("name") ? jsonText((*body)["name"]) : std::string());
        completion(std::nullopt);
    });
}

// Token acquisition.

void CRAuthenticationController::acquireTokenWithCompletionHandler(Completion completion) {
    // Every request asks here first: a stored token that has not expired is
    // the answer at once, with no round trip and nothing written. The server
    // judges it; a refused one fails that request alone.
    if (auto valid = unexpiredToken()) return completion(std::move(valid), std::nullopt);
    {
        // Queueing and testing the flag happen under one lock, so a request cannot slip in between
        // the emptying of the list and the clearing of the flag. Three requests that arrive during
        // one acquisition cause no second one and get three answers.
        std::lock_guard lock(m_state->mutex);
        m_state->waiters.push_back(std::move(completion));
        if (m_state->acquiring) return;
        m_state->acquiring = true;
    }
    // Outside the lock, because an early refusal calls finishAcquisition() right away, and that
    // takes the same mutex.
    runAcquisition();
}

// For a user who signs in anew while an older browser page may still be open. The callers waiting
// on that page get the cancel error, which isCancelledSignIn() recognises.
void CRAuthenticationController::acquireTokenForNewSignIn(Completion completion) {
    m_sequence.check();
    // On the main queue the cancelled flow's callback has answered its
    // callers and ended the acquisition before the new request is made.
    cancelWaitingFlow(false);
    acquireTokenWithCompletionHandler(std::move(completion));
}

// Compares the code alone, because startAuthorizationFlow() wraps the client's error in a new one
// and carries over just its code.
bool CRAuthenticationController::isCancelledSignIn(const base::Error& error) {
    return error.code() == oidc::GeneralErrorCode::kUserCanceledAuthorizationFlow;
}

// Gives a token only when OAuth is on, the authorization URL is usable and the token is unexpired.
// The network is not looked at, so a stored token is handed out offline too.
std::optional<std::string> CRAuthenticationController::unexpiredToken() const {
    if (!absoluteURL(m_preferences.oAuthAuthorizationURL()) || !m_preferences.isOAuthEnabled()) return std::nullopt;
    auto access = token();
    if (!nonEmpty(access) || isAccessTokenExpired()) return std::nullopt;
    // The browser sign-in keeps its id token to end the session with; one
    // without it signs in again (acquireOAuthToken).
    if (!m_preferences.isKeycloakAuthEnabled() && !nonEmpty(idToken())) return std::nullopt;
    return access;
}

// The list is emptied and the flag cleared before a completion runs. A completion that asks for a
// token again therefore starts a new acquisition instead of joining a list already being answered.
void CRAuthenticationController::finishAcquisition(std::optional<std::string> token, std::optional<base::Error> error) {
    std::vector<CRAccessTokenSource::Completion> waiters;
    {
        std::lock_guard lock(m_state->mutex);
        waiters.swap(m_state->waiters);
        m_state->acquiring = false;
    }
    // Passed as copies and not moved, since the next waiter needs the same token and error.
    for (auto& w : waiters) w(token, error);
}

// The way taken has to end in done: until finishAcquisition() runs, the flag stays set and later
// requests only queue. The refusals are tried in the order URL, network, OAuth, and the first that
// applies is the one reported.
void CRAuthenticationController::runAcquisition() {
    auto done = [weak = weak_from_this()](std::optional<std::string> token, std::optional<base::Error> error) {
        if (const auto self = weak.lock()) self->finishAcquisition(std::move(token), std::move(error));
    };
    auto authURL = absoluteURL(m_preferences.oAuthAuthorizationURL());
    if (!authURL) return done(std::nullopt, titledError("Authorization URL is not set"));
    if (!m_state->services.isNetworkAvailable()) {
        return done(std::nullopt, titledError("Internet connection is not available. Please, try again later"));
    }
    if (!m_preferences.isOAuthEnabled())
        return done(std::nullopt, titledError("oAuth authentication is not activated"));
    std::weak_ptr<CRAuthenticationController> weak = weak_from_this();
    // Asked before a sign-in starts, so an unreachable provider is reported with its address and
    // no browser page opens that could not load.
    m_state->services.probeOpenIDConfiguration(*authURL, [weak, authURL = *authURL, done](bool reachable) {
        if (!reachable) {
            return done(
                std::nullopt,
                CRResponse::makeError(base::localized("Error"),
                                      base::format("%@ \n %@", base::localized("Service is unavailable"), authURL)));
        }
        // The probe answers on a network thread; a sign-in, and the browser
        // flow above all, starts on the main queue.
        onMain([weak, done] {
            const auto self = weak.lock();
            if (!self) return;
            // Read on the main queue after the probe has answered, so the mode in force at that
            // moment decides, not the one at the time of the request.
            if (self->m_preferences.isKeycloakAuthEnabled()) {
                self->acquireKeycloakToken(done);
            } else {
                self->acquireOAuthToken(done);
            }
        });
    });
}

// Without both an access token and an id token it goes straight to the browser. An unexpired token
// is confirmed by fetching the user's details, an expired one is refreshed if a refresh token is
// stored, and the browser is the last resort.
void CRAuthenticationController::acquireOAuthToken(TokenCompletion completion) {
    auto access = token();
    if (!nonEmpty(access) || !nonEmpty(idToken())) return startAuthorizationFlow(completion);
    std::weak_ptr<CRAuthenticationController> weak = weak_from_this();
    if (!isAccessTokenExpired()) {
        return updateUserDetailsWithAccessTokenCompletionHandler(
            *access, [this, weak, access, completion](std::optional<base::Error> error) {
                const auto self = weak.lock();
                if (!self) return;
                // Unlike afterSignIn(), this posts no login notification: the stored token goes on
                // being used and nobody has signed in anew.
                if (!error) return onMain([access, completion] { completion(access, std::nullopt); });
                LOG_INFO("Could not fetch user data. %@", error->localizedDescription());
                // These two codes drop the tokens and start the browser sign-in. Other failures
                // keep the stored token.
                if (error->code() == 100701 || error->code() == net::URLErrorCode::kCannotFindHost) {
                    return onMain([this, weak, completion] {
                        const auto self = weak.lock();
                        if (!self) return;
                        resetAuthState();
                        startAuthorizationFlow(completion);
                    });
                }
                // The caller gets the token and the error together, so a caller must not take an
                // error to mean that there is no token.
                completion(access, error);
            });
    }
    if (nonEmpty(refreshToken())) {
        LOG_INFO("Token expired, refresh started..");
        // This calls the overload that performs the refresh; the one without arguments only reads
        // the stored refresh token.
        return refreshToken([weak, completion](std::optional<std::string> t, std::optional<base::Error> e) {
            if (const auto self = weak.lock()) self->afterRefresh(completion, std::move(t), std::move(e));
        });
    }
    startAuthorizationFlow(completion);
}

// Works with the stored refresh token and answers with a new access token or an error. It fetches
// no user details; afterRefresh() does that for its caller.
void CRAuthenticationController::refreshToken(TokenCompletion completion) {
    oidc::ServiceConfiguration configuration;
    configuration.authorizationEndpoint = m_preferences.oAuthAuthorizationURL().value_or("");
    configuration.tokenEndpoint = m_preferences.oAuthTokenURL().value_or("");
    auto request = oidc::TokenRequest::refreshGrant(configuration, m_preferences.oAuthClientID().value_or(""),
                                                    refreshToken().value_or(""));
    std::weak_ptr<CRAuthenticationController> weak = weak_from_this();
    oidc::AuthorizationService::performTokenRequest(request, [this, weak,
                                                              completion](std::optional<oidc::TokenResponse> response,
                                                                          std::optional<base::Error> error) {
        const auto self = weak.lock();
        if (!self) return;
        // A reply without an access token, or with an empty one, counts as a failure and leaves
        // the stored tokens as they were.
        if (response && nonEmpty(response->accessToken)) {
            setToken(response->accessToken);
            setRefreshToken(response->refreshToken);
            setIdToken(response->idToken);
            return completion(response->accessToken, std::nullopt);
        }
        if (response) {
            LOG_INFO("No tokens were received in the Refresh Token Grant message");
            return completion(std::nullopt, flowError("No tokens were received in the Refresh Token Grant message"));
        }
        LOG_INFO("error occured on token refresh %@", error ? error->localizedDescription() : std::string());
        // By the OAuth standard this error means that the refresh token is no longer accepted, so
        // trying it again is of no use. With both tokens dropped, acquireOAuthToken() finds no
        // access token and goes to the browser instead of refreshing once more.
        if (error && error->is(oidc::kOAuthTokenErrorDomain, oidc::OAuthErrorCode::kInvalidGrant)) {
            setRefreshToken(std::nullopt);
            setToken(std::nullopt);
            return acquireOAuthToken(completion);
        }
        completion(std::nullopt, error);
    });
}

// A refreshed token is followed by the user's details. A failed refresh either goes back to the
// caller or leads to a new browser sign-in, depending on the error's code.
void CRAuthenticationController::afterRefresh(TokenCompletion completion, std::optional<std::string> token,
                                              std::optional<base::Error> error) {
    std::weak_ptr<CRAuthenticationController> weak = weak_from_this();
    if (token && !error) {
        LOG_INFO("Token refresh was successful!");
        return updateUserDetailsWithAccessTokenCompletionHandler(
            *token, [token, completion](std::optional<base::Error> e) {
                onMain([token, completion, e] {
                    if (e) LOG_INFO("User details request failed with error %@", e->localizedDescription());
                    // The refreshed token is handed over even when the details could not be
                    // fetched, with that error beside it. It stays stored as well.
                    completion(token, e);
                });
            });
    }
    LOG_INFO("Token refresh failed. %@", error ? error->localizedDescription() : std::string());
    // Errors with these codes go back to the caller with the tokens left in place. After other
    // failures the tokens are dropped and the browser opens.
    if (error && (error->code() == 3 || error->code() == -3)) {
        return onMain([completion, error] { completion(std::nullopt, error); });
    }
    onMain([this, weak, completion] {
        const auto self = weak.lock();
        if (!self) return;
        resetAuthState();
        startAuthorizationFlow(completion);
    });
}

// Uses no refresh token: when the access token is missing or expired, a new one is requested with
// the stored user and password. An empty token differs from an expired one only in the log.
void CRAuthenticationController::acquireKeycloakToken(TokenCompletion completion) {
    auto access = token();
    if (!nonEmpty(access) || isAccessTokenExpired()) {
        if (nonEmpty(access)) LOG_INFO("Token expired, refresh started..");
        return acquireKeycloakAuthTokenWithUserPasswordCompletionHandler(user(), password(), completion);
    }
    std::weak_ptr<CRAuthenticationController> weak = weak_from_this();
    updateUserDetailsWithAccessTokenCompletionHandler(
        *access, [this, weak, access, completion](std::optional<base::Error> error) {
            const auto self = weak.lock();
            if (!self) return;
            if (!error) return onMain([access, completion] { completion(access, std::nullopt); });
            LOG_INFO("Could not fetch user data. %@", error->localizedDescription());
            // Any failure to fetch the details drops the tokens here, so the next request starts
            // with the password grant. acquireOAuthToken() is more lenient and keeps the token for
            // most errors.
            onMain([this, weak, completion, error] {
                const auto self = weak.lock();
                if (!self) return;
                resetAuthState();
                completion(std::nullopt, error);
            });
        });
}

// A token that cannot be decoded, or that has no numeric "exp", counts as expired, so a doubtful
// token leads to a new one and is not sent.
bool CRAuthenticationController::isAccessTokenExpired() const {
    auto stored = token();
    auto payload = decodeWithJwtToken(stored.value_or(""));
    if (!payload) {
        LOG_DEBUG("The access token could not be decoded: %@", payload.error().localizedDescription());
        return true;
    }
    auto exp = payload->find("exp");
    if (exp == payload->end() || !exp->second.isNumber()) return true;
    double expiresAt = exp->second.asReal().value_or(0);
    // Both sides are seconds since 1970, and the margin makes a token expire early so that it does
    // not run out on its way. With a margin of 60, say, and an "exp" of 1000, it is still good at
    // 940 and expired just after.
    return expiresAt - kRefreshMargin < m_state->services.clock->now().timeIntervalSince1970();
}

// The same decoding without the reason for a failure, for callers that only want the values.
std::optional<base::ValueDictionary> CRAuthenticationController::readValuesWithToken(const std::string& token) {
    auto r = decodeWithJwtToken(token);
    if (!r) return std::nullopt;
    return *r;
}

// Reads the middle part of the token only; the header and the signature are left aside. The result
// is the claims as they stand in the token, and their expiry is judged elsewhere.
base::Result<base::ValueDictionary> CRAuthenticationController::decodeWithJwtToken(const std::string& token) {
    auto firstDot = token.find('.');
    if (firstDot == std::string::npos) return base::Error(kJWTErrorDomain, kBadToken, "The token has no payload");
    // In "h.p.s" the dots are at 1 and 3, so one character is taken from position 2, the "p".
    // Without a second dot the payload runs to the end of the text.
    auto secondDot = token.find('.', firstDot + 1);
    std::string payload =
        token.substr(firstDot + 1, secondDot == std::string::npos ? std::string::npos : secondDot - firstDot - 1);
    // Base64URL uses "-" and "_" where the ordinary alphabet has "+" and "/", and it leaves out
    // the padding. The decoder gets the ordinary form, so a payload of 10 characters is filled up
    // with two "=" to 12.
    for (char& c : payload) {
        if (c == '-')
            c = '+';
        else if (c == '_')
            c = '/';
    }
    while (payload.size() % 4 != 0) payload += '=';
    auto bytes = base::Base64::decode(payload);
    if (!bytes) return base::Error(kJWTErrorDomain, kBadToken, "The token's payload is not Base64URL");
    auto json = base::parseJSON(base::textView(*bytes), kMaxReplyDepth);
    if (!json) return jsonReaderError();
    if (!json->is_object()) return base::Error(kJWTErrorDomain, kOther, "The token's payload is not an object");
    // The dereference holds because toValue() makes a dictionary of a JSON object, and the line
    // above has turned everything else away.
    return *toValue(*json).asDictionary();
}

// Sign-out.

void CRAuthenticationController::logout() {
    m_sequence.check();
    // Read before anything is cleared, because both notifications carry the name and the second is
    // posted when the stored user has been signed out.
    auto name = user();
    std::optional<std::string> object = name.empty() ? std::nullopt : std::optional<std::string>(name);
    auto& center = base::NotificationCenter::defaultCenter();
    // Posted while the credentials and tokens are still in place, so that observers can use them
    // for a last time.
    center.post(kUserWillLogoutNotification, nullptr, object);
    m_firstGen->logout();
    m_preferences.setSignedInUser(std::nullopt);
    m_preferences.setSignedInUserGUID(std::nullopt);
    if (currentServer()) currentServer()->clear();
    m_preferences.resetValueForKey("latestReleaseID");
    // Comes before the flow is cancelled below. The flow's callback runs resetAuthState(), which
    // opens an end-session page as long as an id token is stored.
    m_tokens.clear();
    std::shared_ptr<oidc::AuthorizationSession> flow;
    {
        std::lock_guard lock(m_state->mutex);
        m_state->authState.reset();
        flow = std::move(m_state->currentFlow);
    }
    // Cancelled outside the lock, since the callback resets the state and takes the mutex itself.
    // Callers waiting for a token get the cancel as their answer.
    if (flow) flow->cancel();
    center.post(kUserDidLogoutNotification, nullptr, object);
}

void CRAuthenticationController::logoutWithCompletionHandler(ErrorCompletion completion) {
    m_sequence.check();
    // Without an id token there is no provider session to name, and that counts as success. Call
    // this before logout(), which clears the tokens this check depends on.
    if (!nonEmpty(idToken())) return completion(std::nullopt);
    endProviderSession(std::move(completion));
}

void CRAuthenticationController::endProviderSession(ErrorCompletion completion) {
    oidc::ServiceConfiguration configuration;
    configuration.authorizationEndpoint = m_preferences.oAuthAuthorizationURL().value_or("");
    configuration.tokenEndpoint = m_preferences.oAuthTokenURL().value_or("");
    configuration.endSessionEndpoint = m_preferences.oAuthLogoutURL();
    // Unlike the other two addresses, which may be empty here, this one is required, as the
    // request is sent to it.
    if (!configuration.endSessionEndpoint) return completion(titledError("Logout URL is not set"));
    std::shared_ptr<oidc::ExternalUserAgent> agent;
    {
        std::lock_guard lock(m_state->mutex);
        agent = m_state->services.userAgent;
    }
    if (!agent) return completion(flowError(base::localized("No root view controller available.")));
    oidc::EndSessionRequest request;
    request.configuration = configuration;
    // Tells the provider which session to end. The request holds its own copy, so the stored id
    // token may be removed while the page is still open.
    request.idTokenHint = idToken().value_or("");
    request.postLogoutRedirectURL = redirectURLFrom(m_preferences);
    request.state = oidc::AuthorizationRequest::randomURLSafeValue().valueOr(std::string());
    std::weak_ptr<CRAuthenticationController> weak = weak_from_this();
    auto session = oidc::AuthorizationService::presentEndSessionRequest(request, agent, completion);
    std::lock_guard lock(m_state->mutex);
    // Kept so that the redirect from the logout page can be handed to this session; the sign-in
    // flow would not accept it.
    m_state->logoutSession = session;
}

// Undoes a sign-in, whether it failed halfway or its tokens are no longer accepted. It must run on
// the controller's own sequence, so callers that answer on a network thread go through onMain()
// first.
void CRAuthenticationController::resetAuthState() {
    m_sequence.check();
    {
        std::lock_guard lock(m_state->mutex);
        m_state->authState.reset();
    }
    setToken(std::nullopt);
    setRefreshToken(std::nullopt);
    if (nonEmpty(idToken())) {
        std::weak_ptr<CRAuthenticationController> weak = weak_from_this();
        // The id token outlives the other two because the provider session is ended with it. It is
        // removed when that attempt has answered, whether it succeeded or failed.
        endProviderSession([weak](std::optional<base::Error>) {
            if (auto self = weak.lock()) self->m_tokens.setIdToken(std::nullopt);
        });
    }
    LOG_INFO("resetAuthState()");
}

// Returns whether a flow took the address, so the caller can pass an address that is not taken on
// to others. The waiting sign-in is asked first and the logout session after it.
bool CRAuthenticationController::handleRedirectURL(const std::string& url) {
    m_sequence.check();
    std::shared_ptr<oidc::AuthorizationSession> flow, logoutSession;
    std::string flowState;
    {
        // The sessions are copied out and resumed without the lock, because resuming runs their
        // callbacks, which take the mutex.
        std::lock_guard lock(m_state->mutex);
        flow = m_state->currentFlow;
        flowState = m_state->currentFlowState;
        logoutSession = m_state->logoutSession;
    }
    // Every sign-in returns to the same address: a late redirect of a flow
    // that was cancelled (its state is another) must not end the one now
    // waiting.
    if (flow && redirectState(url) == flowState && flow->resumeExternalUserAgentFlowWithURL(url)) {
        std::lock_guard lock(m_state->mutex);
        // The callback may already have put another flow in place, so the state is cleared only if
        // it still holds the flow that was just resumed.
        if (m_state->currentFlow == flow) {
            m_state->currentFlow.reset();
            m_state->currentFlowState.clear();
        }
        return true;
    }
    return logoutSession && logoutSession->resumeExternalUserAgentFlowWithURL(url);
}

// Returned as a copy made under the lock, so a later sign-in or reset does not change what the
// caller holds.
std::optional<oidc::AuthState> CRAuthenticationController::authState() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->authState;
}

std::shared_ptr<oidc::AuthorizationSession> CRAuthenticationController::currentAuthorizationFlow() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->currentFlow;
}

std::shared_ptr<oidc::AuthorizationSession> CRAuthenticationController::logoutSessions() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->logoutSession;
}

// After a null gate is set, the next call of deviceOwnerGate() makes a default one.
void CRAuthenticationController::setDeviceOwnerGate(std::shared_ptr<CRDeviceOwnerGate> gate) {
    m_sequence.check();
    std::lock_guard lock(m_state->mutex);
    m_state->gate = std::move(gate);
}

// Created on first use and under the lock, so that two callers asking at the same time get the
// same gate.
std::shared_ptr<CRDeviceOwnerGate> CRAuthenticationController::deviceOwnerGate() {
    std::lock_guard lock(m_state->mutex);
    if (!m_state->gate)
        m_state->gate = std::make_shared<CRDeviceOwnerGate>(m_preferences, nullptr, nullptr, m_state->services.clock);
    return m_state->gate;
}

// The presenter goes to the gate in use now. A gate set afterwards does not receive it, so set the
// gate first and the presenter second.
void CRAuthenticationController::setDeviceOwnerGatePresenter(std::shared_ptr<CRDeviceOwnerGate::Presenter> presenter) {
    m_sequence.check();
    deviceOwnerGate()->setPresenter(std::move(presenter));
}

void CRAuthenticationController::authenticateWithBioMetrics() {
    m_sequence.check();
    deviceOwnerGate()->authenticateWithBioMetrics();
}

void CRAuthenticationController::showPasscodeAuthenticationWithMessage(const std::string& message) {
    m_sequence.check();
    deviceOwnerGate()->showPasscodeAuthenticationWithMessage(message);
}

} // namespace corvane
