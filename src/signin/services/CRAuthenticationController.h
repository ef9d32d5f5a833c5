#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/Clock.h"
#include "base/Error.h"
#include "base/Result.h"
#include "base/SequenceChecker.h"
#include "base/Value.h"
#include "server/CRAccessTokenSource.h"
#include "server/CRClassicCredentials.h"
#include "server/CRServerEndpoint.h"
#include "signin/services/CRDeviceOwnerGate.h"
#include "signin/services/CRFirstGenAuthentication.h"
#include "signin/services/CRModuleDataWarning.h"
#include "signin/services/CRTokenStore.h"

namespace net {
class URLRequest;
}
namespace oidc {
class AuthorizationSession;
class ExternalUserAgent;
struct AuthState;
} // namespace oidc

namespace corvane {

class CRCurrentServer;
class CRPreferences;
class CRResponse;

// Who is signed in and how, for the whole app: first-generation credentials
// against the classic server, the OpenID authorisation-code flow in the
// user's browser, or the password grant at the provider's token endpoint
// (chosen by the settings `isOAuthEnabled` and `isKeycloakAuthEnabled`).
//
// Tokens and passwords live only in the keychain stand-in (through
// CRTokenStore and CRFirstGenAuthentication) and are never logged.
//
// Every operation with a completion calls it exactly once. Successful
// sign-ins complete on the main queue and then post
// "CRUserDidLoginNotification" on the main queue; other outcomes may complete
// on a network queue, so screens hop to the main queue themselves.
//
// Always shared (made by `create`): a reply that arrives after the last owner
// let go finds no controller and does nothing, and one that arrives before
// keeps it alive until its work is done.
class CRAuthenticationController : public CRAccessTokenSource,
                                   public std::enable_shared_from_this<CRAuthenticationController> {
public:
    // The redirect used when the setting `oAuthRedirectURL` does not parse.
    static constexpr const char* kDefaultRedirectURL = "corvane://keycloak";
    // A token counts as expired this many seconds before its "exp".
    static constexpr double kRefreshMargin = 3600.0;
    // How long a browser sign-in waits for the provider's redirect; one left
    // longer (the page closed unanswered) ends as cancelled.
    static constexpr std::chrono::minutes kBrowserSignInTimeout{15};

    using TokenCompletion = std::function<void(std::optional<std::string> token, std::optional<base::Error> error)>;
    using SuccessCompletion = std::function<void(bool success, std::optional<base::Error> error)>;
    using ErrorCompletion = std::function<void(std::optional<base::Error> error)>;
    using ResponseCompletion = std::function<void(std::shared_ptr<CRResponse>)>;

    // What the controller reaches outside itself; each has a working default.
    struct Services {
        // Whether the network path is satisfied (default: a CRInternetReachability).
        std::function<bool()> isNetworkAvailable;
        // Shows provider pages; the login screen may hand in its own. Without
        // one, the flows fail with "No root view controller available.".
        std::shared_ptr<oidc::ExternalUserAgent> userAgent;
        // The app's current server: read for every request, set by a
        // successful sign-in, cleared by a sign-out. Required, and never
        // made here: a second owner would keep a server of its own (`verify`
        // names it when missing, and every sign-in then fails).
        std::shared_ptr<CRCurrentServer> currentServer;
        // Checks the address the user chose for the second generation and
        // makes it the current server (default: needs a scheme and a host).
        std::function<void(ErrorCompletion)> configureBackend;
        // GETs the provider's OpenID configuration under the authorisation URL's
        // part before "/protocol/"; true on HTTP 200 (default: the OIDC client).
        std::function<void(const std::string& authorizationURL, std::function<void(bool)>)> probeOpenIDConfiguration;
        // Runs one request on a new transfer manager and hands over the reply
        // (default: CRRequestManager / CRDataTransferManager).
        std::function<void(const net::URLRequest&, ResponseCompletion)> sendRequest;
        // Asked before a sign-out whether a module holds data it would lose
        // (default: nothing is reported).
        CRModuleDataWarning moduleDataWarning;
        // The time tokens expire at and the device owner's reuse window are
        // measured on (default: the system's time).
        std::shared_ptr<base::Clock> clock;
        // Where the first-generation credentials are kept: the keychain the
        // settings store keeps its secrets in. Required, and never made here
        // (`verify` names it when missing; without it no credential is kept).
        std::shared_ptr<sec::Keychain> keychain;
    };

    static std::shared_ptr<CRAuthenticationController> create(
        CRPreferences& preferences, Services services = {},
        std::unique_ptr<CRFirstGenAuthentication> firstGen = nullptr);
    ~CRAuthenticationController() override;
    CRAuthenticationController(const CRAuthenticationController&) = delete;
    CRAuthenticationController& operator=(const CRAuthenticationController&) = delete;
    // An error naming what the start-up did not hand in (the current server,
    // the keychain).
    base::Result<void> verify() const;

    void setUserAgent(std::shared_ptr<oidc::ExternalUserAgent> agent);
    // The first-generation credentials as this controller keeps them, for the
    // services that build classic requests.
    CRClassicCredentials::Source classicCredentialsSource() const;

    // First-generation credentials and identity.
    void configureCredentialsItems();
    CRFirstGenAuthentication& firstGenAuthentication() { return *m_firstGen; }
    std::string user();
    void setUser(const std::optional<std::string>& user);
    std::string password();
    void setPassword(const std::optional<std::string>& password);
    std::string serviceUser();
    void setServiceUser(const std::optional<std::string>& user);
    std::string servicePassword();
    void setServicePassword(const std::optional<std::string>& password);
    std::string tenant() const;
    void setTenant(const std::optional<std::string>& tenant);
    std::optional<std::string> token() const;
    void setToken(const std::optional<std::string>& token);
    std::optional<std::string> refreshToken() const;
    void setRefreshToken(const std::optional<std::string>& token);
    std::optional<std::string> idToken() const;
    void setIdToken(const std::optional<std::string>& token);
    std::optional<std::string> signedInUser() const;
    // Whether an access token is kept (expired or not): someone signed in at
    // the second-generation back end.
    bool hasAccessToken() const;
    bool hasCredentials();
    // The modules' notes on data a sign-out now would lose, if any.
    std::optional<std::string> moduleDataWarningBeforeSignOut() const;
    // The password in the classic server's form (none when the key settings are missing).
    std::optional<std::string> hashedCredentials();
    std::optional<std::string> encryptWithString(const std::string& text) const;

    // The three sign-ins. The first-generation check sends the stored
    // credentials and tenant (the caller stores them first); `user` becomes
    // "signedInUser" only when the check succeeded.
    void authenticateWithUserPasswordTenantCompletionHandler(const std::string& user, const std::string& password,
                                                             const std::string& tenant, SuccessCompletion completion);
    // The same at `endpoint` (a server the back-end check accepted), which
    // becomes the current server only when the sign-in succeeds.
    void authenticateAtEndpointWithUserPasswordTenantCompletionHandler(const CRServerEndpoint& endpoint,
                                                                       const std::string& user,
                                                                       const std::string& password,
                                                                       const std::string& tenant,
                                                                       SuccessCompletion completion);
    // The server the controller signs in at and asks (none only when the
    // start-up handed in none, which `verify` names).
    const std::shared_ptr<CRCurrentServer>& currentServer() const;
    void acquireKeycloakAuthTokenWithUserPasswordCompletionHandler(const std::string& user, const std::string& password,
                                                                   TokenCompletion completion);
    // The browser flow; the redirect comes back through handleRedirectURL.
    // It ends as cancelled when no redirect came within kBrowserSignInTimeout
    // of the handed-in clock.
    void startAuthorizationFlow(TokenCompletion completion);

    // Back-end connection, then "users"/"me" of the identity service.
    void updateUserDetailsWithAccessTokenCompletionHandler(const std::string& accessToken, ErrorCompletion completion);
    void fetchUserDetails(const std::string& accessToken, const std::optional<std::string>& serviceURL,
                          ErrorCompletion completion);

    // A fresh access token, refreshing or signing in as the mode requires.
    // A stored one that has not expired is answered at once, on the caller's
    // thread. Calls made while one acquisition runs share its outcome, so a
    // refresh token is never sent twice.
    void acquireTokenWithCompletionHandler(Completion completion) override;
    // A sign-in the user asked for (the Login button): a browser flow still
    // waiting for its redirect (its page closed, say) ends as cancelled
    // first, so that this starts a fresh one rather than joining the wait.
    // Main queue.
    void acquireTokenForNewSignIn(Completion completion);
    // True for the error a cancelled browser sign-in answers with.
    static bool isCancelledSignIn(const base::Error& error);
    void acquireOAuthToken(TokenCompletion completion);
    void acquireKeycloakToken(TokenCompletion completion);
    void refreshToken(TokenCompletion completion);
    bool isAccessTokenExpired() const;
    static std::optional<base::ValueDictionary> readValuesWithToken(const std::string& token);
    // Errors: domain kJWTErrorDomain, codes kBadToken (not Base64URL, or fewer
    // than two parts) and kOther (JSON that is not an object); unreadable JSON
    // keeps the reader's error.
    static constexpr const char* kJWTErrorDomain = "CRJWTDecodeErrors";
    enum JWTDecodeError : long { kBadToken = 0, kOther = 1 };
    static base::Result<base::ValueDictionary> decodeWithJwtToken(const std::string& token);

    // Signs out on the device: posts "CRUserWillLogoutNotification", forgets
    // the login, the user, the server and the tokens, cancels a running
    // browser flow, posts "CRUserDidLogoutNotification" (both synchronously,
    // with the first-generation user name or none as object).
    void logout();
    // Ends the provider session (id-token hint) in the browser; completes at
    // once without an id token. Changes nothing on the device.
    void logoutWithCompletionHandler(ErrorCompletion completion);
    // Drops the OAuth tokens after a sign-in that cannot complete, ending the
    // provider session first when an id token is stored.
    void resetAuthState();

    // The app's URL handler offers incoming URLs here; true when a running
    // sign-in or end-session flow took it.
    bool handleRedirectURL(const std::string& url);

    std::optional<oidc::AuthState> authState() const;
    std::shared_ptr<oidc::AuthorizationSession> currentAuthorizationFlow() const;
    std::shared_ptr<oidc::AuthorizationSession> logoutSessions() const;

    // The device-owner gate (run by the app core when it becomes active).
    void setDeviceOwnerGate(std::shared_ptr<CRDeviceOwnerGate> gate);
    // What the gate shows its alerts and its cover with; without one the
    // gate can neither ask nor hide the app's content.
    void setDeviceOwnerGatePresenter(std::shared_ptr<CRDeviceOwnerGate::Presenter> presenter);
    void authenticateWithBioMetrics();
    void showPasscodeAuthenticationWithMessage(const std::string& message);

private:
    // The gate, made on first use over the controller's settings and clock.
    std::shared_ptr<CRDeviceOwnerGate> deviceOwnerGate();

    CRAuthenticationController(CRPreferences& preferences, Services services,
                               std::unique_ptr<CRFirstGenAuthentication> firstGen);
    struct State;
    // The stored access token when it may be used as it is (signed in,
    // not expired); none when an acquisition must run.
    std::optional<std::string> unexpiredToken() const;
    void afterSignIn(const std::string& accessToken, TokenCompletion completion);
    void finishAcquisition(std::optional<std::string> token, std::optional<base::Error> error);
    void runAcquisition();
    void afterRefresh(TokenCompletion completion, std::optional<std::string> token, std::optional<base::Error> error);
    void endProviderSession(ErrorCompletion completion);
    // Ends the waiting browser flow as cancelled: always, or only when it has
    // waited kBrowserSignInTimeout. True when one ended.
    bool cancelWaitingFlow(bool onlyWhenTimedOut);

    CRPreferences& m_preferences;
    CRTokenStore m_tokens;
    std::shared_ptr<CRFirstGenAuthentication> m_firstGen;
    std::shared_ptr<State> m_state;
    // Sign-ins, sign-outs and the redirects of the browser flows start on the main queue; the token source and the
    // credentials may be asked from anywhere.
    base::SequenceChecker m_sequence{"CRAuthenticationController"};
};

} // namespace corvane
