/*
 * Ends a waiting browser flow through one of two handlers. A matching redirect, a cancel or a
 * failure must each get past finish(), whose atomic flag lets only the first caller through. That
 * caller dismisses the agent and then runs its handler; a later one returns without effect.
 */
#include "oidc/AuthorizationSession.h"

#include <algorithm>
#include <cctype>

#include "base/AsciiCase.h"
#include "base/URLComponents.h"
#include "oidc/OIDCErrors.h"

namespace oidc {

namespace {
// Trailing slashes do not count: "/cb/" equals "/cb", and "/" equals an empty path.
std::string normalisedPath(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p == "/" ? std::string() : p;
}
} // namespace

AuthorizationSession::AuthorizationSession(std::string redirectURL, std::shared_ptr<ExternalUserAgent> agent,
                                           RedirectHandler onRedirect, FailureHandler onFailure)
    : m_redirectURL(std::move(redirectURL)), m_agent(std::move(agent)), m_onRedirect(std::move(onRedirect)),
      m_onFailure(std::move(onFailure)) {}

// The query is not compared, since the provider's reply arrives there. A missing host counts as
// empty.
bool AuthorizationSession::urlMatchesRedirect(const std::string& url, const std::string& redirectURL) {
    auto a = base::URLComponents::fromString(url);
    auto b = base::URLComponents::fromString(redirectURL);
    if (!a || !b || !a->scheme() || !b->scheme()) return false;
    return base::asciiLowercase(*a->scheme()) == base::asciiLowercase(*b->scheme()) && base::asciiLowercase(a->host().value_or("")) == base::asciiLowercase(b->host().value_or("")) &&
           a->port() == b->port() && normalisedPath(a->path()) == normalisedPath(b->path());
}

bool AuthorizationSession::finish() {
    bool expected = false;
    // When a redirect and a cancel race on two threads, one swaps false for true and the other
    // leaves here, so a single thread touches the handlers.
    if (!m_finished.compare_exchange_strong(expected, true)) return false;
    if (m_agent) m_agent->dismiss();
    return true;
}

bool AuthorizationSession::resumeExternalUserAgentFlowWithURL(const std::string& url) {
    if (m_finished.load() || !urlMatchesRedirect(url, m_redirectURL)) return false;
    if (!finish()) return false;
    std::map<std::string, std::string> query;
    if (auto components = base::URLComponents::fromString(url)) {
        for (const auto& item : components->queryItems().value_or(std::vector<base::URLQueryItem>{})) {
            // The first of repeated names counts; a repeated name cannot override a checked value.
            query.emplace(item.name, item.value.value_or(""));
        }
    }
    // Moved to a local, so its captures are released when this call returns; no member is used
    // after the handler runs.
    auto handler = std::move(m_onRedirect);
    m_onFailure = nullptr;
    if (handler) handler(query);
    return true;
}

void AuthorizationSession::cancel() {
    failWithError(generalError(GeneralErrorCode::kUserCanceledAuthorizationFlow, "The user cancelled the flow"));
}

void AuthorizationSession::failWithError(const base::Error& error) {
    if (!finish()) return;
    auto handler = std::move(m_onFailure);
    m_onRedirect = nullptr;
    if (handler) handler(error);
}

} // namespace oidc
