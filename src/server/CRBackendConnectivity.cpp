/*
 * Checks a server address and hands the outcome to a completion, in one of two ways chosen by the
 * preferences. For the second generation the address is only parsed, and the completion runs
 * before the call returns. For the classic one a check operation and a second operation depending
 * on it go into a serial queue, and the completion runs on the main queue. The configure methods
 * wrap that check and turn its URL and version into an endpoint, or its failure into an error. The
 * OpenID probe stands apart, using the shared URL session and answering only true or false.
 */
#include "server/CRBackendConnectivity.h"

#include "base/BlockOperation.h"
#include "base/DispatchQueue.h"
#include "base/Localization.h"
#include "base/OperationQueue.h"
#include "base/URL.h"
#include "core/services/CRPreferences.h"
#include "log/Log.h"
#include "net/HTTPURLResponse.h"
#include "net/URLError.h"
#include "net/URLSession.h"
#include "server/CRCheckServerOperation.h"
#include "server/CRCurrentServer.h"

namespace corvane {

namespace {

base::Error invalidURLError(const std::string& url) {
    return base::Error(CRPreferences::errorDomain(), -1, base::localized("Error"), "Invalid url  " + url);
}

// Carries the domain and code of a cancelled URL request, so a caller can tell it from a failed
// check by these two.
base::Error cancelledError() {
    return base::Error(net::kURLErrorDomain, net::URLErrorCode::kCancelled, "cancelled");
}

} // namespace

CRBackendConnectivity::CRBackendConnectivity(CRPreferences& preferences)
    : m_preferences(preferences), m_anchor(std::make_shared<Anchor>()) {}
CRBackendConnectivity::~CRBackendConnectivity() = default;

// `completion` must hold a function, as it is called here untested. The configure methods meet
// this by passing a lambda that tests their own completion before calling it.
void CRBackendConnectivity::check(const std::string& serverURL, const std::string& tenant,
                                  CheckCompletion completion) {
    if (m_preferences.isCorvane20()) {
        if (auto url = secondGenerationServerURL(serverURL))
            completion(*url, std::nullopt, std::nullopt);
        else
            completion(std::nullopt, std::nullopt, invalidURLError(serverURL));
        return;
    }
    m_operationQueue = std::make_shared<base::OperationQueue>();
    m_operationQueue->setMaxConcurrentOperationCount(1);
    struct Slots {
        std::optional<std::string> url;
        std::optional<std::string> version;
        std::optional<base::Error> error;
    };
    // Filled by the check's callback and read by `handOn`. No lock guards it, so `handOn` must not
    // start before the callback has run, which is what the dependency below is for.
    auto slots = std::make_shared<Slots>();
    auto [versionRequest, tokenRequest] = CRCheckServerOperation::requestsFor(serverURL, tenant, m_preferences);
    auto checkOperation = CRCheckServerOperation::create(
        serverURL, std::move(versionRequest), std::move(tokenRequest),
        [slots](std::optional<std::string> url, std::optional<std::string> version, std::optional<base::Error> error) {
            slots->url = std::move(url);
            slots->version = std::move(version);
            slots->error = std::move(error);
        });
    // The answer goes to the main queue, where this object and the settings
    // it was given live and die.
    auto handOn = base::BlockOperation::create([slots, completion] {
        base::DispatchQueue::main().async([slots, completion] { completion(slots->url, slots->version, slots->error); });
    });
    // Set before either operation is queued, so that `handOn` cannot be picked up first and answer
    // with empty slots.
    handOn->addDependency(checkOperation);
    m_operationQueue->addOperation(checkOperation);
    m_operationQueue->addOperation(handOn);
}

void CRBackendConnectivity::configureConnectionWithServerURLTenantCompletionHandler(const std::string& serverURL,
                                                                                   const std::string& tenant,
                                                                                   Completion completion) {
    // The lambda holds the weak anchor and no `this`, so it can still run and answer once this
    // object is gone. It must not come to use a member without changing that.
    std::weak_ptr<Anchor> anchor = m_anchor;
    check(serverURL, tenant,
          [anchor, tenant, completion](std::optional<std::string> url, std::optional<std::string> version,
                                       std::optional<base::Error> error) {
              if (!anchor.lock()) {
                  LOG_INFO("The server check of %@ ended after its owner was gone", url.value_or(""));
                  if (completion) completion(std::nullopt, cancelledError());
                  return;
              }
              if (!error && url) {
                  LOG_INFO("Found a valid server: %@", *url);
                  CRServerEndpoint endpoint;
                  endpoint.baseURL = *url;
                  // An empty tenant becomes "default" and an absent version an empty string. The
                  // second generation's check gives no version, so with no tenant its endpoint has
                  // "default" and "".
                  endpoint.tenant = tenant.empty() ? "default" : tenant;
                  endpoint.backendVersion = version.value_or("");
                  if (completion) completion(endpoint, std::nullopt);
                  return;
              }
              LOG_ERROR("CheckConnection failed for server: %@  Error: %@", url.value_or(""),
                        error ? error->debugDescription() : std::string());
              // A check that brought neither a URL nor an error still answers with an error, so
              // the completion never gets both empty.
              if (completion) completion(std::nullopt, error ? error : invalidURLError(url.value_or("")));
          });
}

void CRBackendConnectivity::configureConnectionWithCompletionHandler(const CRCurrentServer& server,
                                                                     Completion completion) {
    auto chosen = server.chosenServerURL();
    // Parsed only as a test: the chosen text itself goes on to the check, with the tenant of the
    // server's current endpoint.
    if (!base::serverURLFromString(chosen)) {
        // Callers wait for an answer before they go on: give them one.
        auto error = invalidURLError(chosen);
        LOG_ERROR("CheckConnection failed for server: %@  Error: %@", chosen, error.debugDescription());
        if (completion) completion(std::nullopt, error);
        return;
    }
    configureConnectionWithServerURLTenantCompletionHandler(chosen, server.currentEndpoint().tenant,
                                                            std::move(completion));
}

void CRBackendConnectivity::checkConnectionWithServerURLTenantCompletionHandler(const std::string& serverURL,
                                                                               const std::string& tenant,
                                                                               CheckCompletion completion) {
    // No anchor is tested on this path, so a caller cannot count on a cancellation error to learn
    // that this object is gone.
    check(serverURL, tenant, std::move(completion));
}

std::optional<std::string> CRBackendConnectivity::secondGenerationServerURL(const std::string& serverURL) {
    auto url = base::serverURLFromString(serverURL);
    if (!url) return std::nullopt;
    return url->absoluteString();
}

// The first "/protocol/" and all after it are replaced: a path "/realms/a/protocol/x" becomes
// "/realms/a/.well-known/openid-configuration". The result is parsed as well, so a text that is no
// URL gives none.
std::optional<std::string> CRBackendConnectivity::openIDConfigurationURL(const std::string& authorizationURL) {
    auto at = authorizationURL.find("/protocol/");
    if (at == std::string::npos) return std::nullopt;
    std::string text = authorizationURL.substr(0, at) + "/.well-known/openid-configuration";
    if (!base::URL::fromString(text)) return std::nullopt;
    return text;
}

// Without a discovery URL the completion gets false before this returns; otherwise it is called
// from the session's handler, so callers must cope with both.
void CRBackendConnectivity::probeOpenIDConfiguration(const std::string& authorizationURL,
                                                     std::function<void(bool)> completion) {
    auto url = openIDConfigurationURL(authorizationURL);
    if (!url) {
        if (completion) completion(false);
        return;
    }
    net::URLRequest request(*url, net::CachePolicy::UseProtocolCachePolicy, 30.0);
    auto task = net::URLSession::shared()->dataTaskWithRequest(
        request, [completion](std::optional<base::Data>, std::shared_ptr<const net::URLResponse> response,
                              std::optional<base::Error> error) {
            // The cast gives null for a missing response or one that is not HTTP, so `http` is
            // tested before its status is read. Only 200 counts: a 204 answers false.
            auto http = std::dynamic_pointer_cast<const net::HTTPURLResponse>(response);
            bool ok = !error && http && http->statusCode() == 200;
            if (completion) completion(ok);
        });
    task->resume();
}

} // namespace corvane
