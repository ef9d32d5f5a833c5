/*
 * Keeps the server address and back-end version in memory under one mutex and mirrors them to the
 * settings, so that a reader copies both in one step. A successful check or sign-in enters through
 * setEndpoint, which updates memory first and the settings after; clear does the same with an
 * absent address. The readers build on one another: serverName starts from knownServerURL, and
 * putDataAbsoluteUrl from currentEndpoint.
 */
#include "server/CRCurrentServer.h"

#include "base/URL.h"
#include "core/services/CRPreferences.h"

namespace corvane {

namespace {

// The keys earlier versions stored the remembered server under; files and
// upgrades rely on them.
constexpr const char* kRememberedServerKey = "lastValidServerUrl";
constexpr const char* kRememberedVersionKey = "backendVersion";

std::string removingEvery(std::string text, const std::string& what) {
    // The search starts over after each erase, so a match formed by the joined ends goes too.
    // `what` must not be empty: it would be found forever.
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what)) text.erase(at, what.size());
    return text;
}

} // namespace

CRCurrentServer::CRCurrentServer(CRPreferences& preferences)
    : m_preferences(preferences), m_baseURL(preferences.stringForKey(kRememberedServerKey).value_or("")),
      m_backendVersion(preferences.stringForKey(kRememberedVersionKey)) {}

CRServerEndpoint CRCurrentServer::currentEndpoint() const {
    CRServerEndpoint endpoint;
    {
        std::lock_guard lock(m_mutex);
        endpoint.baseURL = m_baseURL;
        endpoint.backendVersion = m_backendVersion;
    }
    auto tenant = m_preferences.tenant();
    // An unset tenant and an empty one both become "default", so the endpoint's tenant is not left
    // blank.
    endpoint.tenant = tenant && !tenant->empty() ? *tenant : "default";
    return endpoint;
}

void CRCurrentServer::setEndpoint(const CRServerEndpoint& endpoint) {
    if (endpoint.isEmpty()) return clear();
    {
        std::lock_guard lock(m_mutex);
        m_baseURL = endpoint.baseURL;
        m_backendVersion = endpoint.backendVersion;
    }
    m_preferences.setStringForKey(endpoint.baseURL, kRememberedServerKey);
    // A missing version is stored as empty text, replacing the one kept for the previous server.
    m_preferences.setStringForKey(endpoint.backendVersion.value_or(""), kRememberedVersionKey);
}

void CRCurrentServer::useForThisStart(const std::string& url) {
    if (url.empty()) return;
    std::lock_guard lock(m_mutex);
    m_baseURL = url;
}

void CRCurrentServer::clear() {
    {
        std::lock_guard lock(m_mutex);
        m_baseURL.clear();
    }
    m_preferences.setStringForKey(std::nullopt, kRememberedServerKey);
}

std::string CRCurrentServer::chosenServerURL() const { return m_preferences.defaultServerUrl().value_or(""); }

void CRCurrentServer::setChosenServerURL(const std::string& url) { m_preferences.setDefaultServerUrl(url); }

std::string CRCurrentServer::knownServerURL() const {
    {
        std::lock_guard lock(m_mutex);
        if (!m_baseURL.empty()) return m_baseURL;
    }
    return chosenServerURL();
}

std::optional<std::string> CRCurrentServer::serverName() const {
    std::string text = knownServerURL();
    if (text.empty()) return std::nullopt;
    if (text.rfind("http://", 0) == 0) text = removingEvery(text, "http://");
    if (text.rfind("https://", 0) == 0) text = removingEvery(text, "https://");
    return text;
}

std::optional<std::string> CRCurrentServer::putDataAbsoluteUrl() const {
    auto endpoint = currentEndpoint();
    if (endpoint.isEmpty()) return std::nullopt;
    std::string text = endpoint.urlForPath(CRPreferences::putDataRelativeUrl());
    if (!base::serverURLFromString(text)) return std::nullopt;
    return text;
}

} // namespace corvane
