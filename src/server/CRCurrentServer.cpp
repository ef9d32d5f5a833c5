#include "server/CRCurrentServer.h"

#include "core/services/CRPreferences.h"

namespace corvane {

CRCurrentServer::CRCurrentServer(CRPreferences& preferences)
    : m_preferences(preferences), m_baseURL(preferences.lastValidServerUrl().value_or("")),
      m_backendVersion(preferences.backendVersion()) {}

CRServerEndpoint CRCurrentServer::currentEndpoint() const {
    CRServerEndpoint endpoint;
    {
        std::lock_guard lock(m_mutex);
        endpoint.baseURL = m_baseURL;
        endpoint.backendVersion = m_backendVersion;
    }
    auto tenant = m_preferences.tenant();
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
    m_preferences.setLastValidServerUrl(endpoint.baseURL);
    m_preferences.setBackendVersion(endpoint.backendVersion.value_or(""));
}

void CRCurrentServer::clear() {
    {
        std::lock_guard lock(m_mutex);
        m_baseURL.clear();
    }
    m_preferences.setLastValidServerUrl(std::nullopt);
}

} // namespace corvane
