/*
 * Checks a classic server with two blocking requests, first for its version and then for the user.
 * The version found goes into an endpoint value from which the second request is built. That
 * endpoint reaches the shared current server only in checkConnection(), after the user check has
 * passed, so a failed attempt does not replace the endpoint in use.
 */
#include "server/CRConnectivity.h"

#include "core/services/CRPreferences.h"
#include "server/CRCurrentServer.h"
#include "server/CRRequestBuilder.h"
#include "server/CRSOAPConnection.h"
#include "core/services/CRXMLDocument.h"

namespace corvane {

CRConnectivity::CRConnectivity(CRPreferences& preferences, std::shared_ptr<CRCurrentServer> currentServer,
                               CRClassicCredentials::Source credentials)
    : m_preferences(preferences), m_currentServer(std::move(currentServer)), m_credentials(std::move(credentials)) {}

std::string CRConnectivity::formatServerUrl(const std::string& url) {
    // Takes off a single slash: "host/app/" becomes "host/app", but "host/app//" keeps one.
    if (!url.empty() && url.back() == '/') return url.substr(0, url.size() - 1);
    return url;
}

std::string CRConnectivity::serverUrl() const {
    return m_currentServer ? formatServerUrl(m_currentServer->chosenServerURL()) : std::string();
}

bool CRConnectivity::validateServerUrl(const std::optional<std::string>& url) { return url && !url->empty(); }

std::string CRConnectivity::soapServiceUrlForServer(const std::string& serverURL) {
    return serverURL + CRPreferences::iPadManagementServicePathNew();
}

std::shared_ptr<CRSOAPConnection> CRConnectivity::checkBackendVersionForURL(const std::string& serverURL,
                                                                           std::optional<std::string>* version) {
    // The server under test, not the current one: only its address and tenant matter here.
    CRServerEndpoint endpoint;
    endpoint.baseURL = serverURL;
    auto request = CRRequestBuilder(m_preferences, endpoint).setClassicCredentials(m_credentials).backendVersionRequest();
    // Replaces whatever address the builder chose, so that the request goes to the service path of
    // the server under test.
    request.setURL(soapServiceUrlForServer(serverURL));
    auto connection = CRSOAPConnection::synchronousConnectionWithRequest(request, m_preferences);
    long status = connection->connectionStatus();
    if (status == 200 && connection->connectionData()) {
        if (auto doc = CRXMLDocument::initWithData(*connection->connectionData())) {
            auto nodes = doc->nodesForXPath("//*[local-name()='GetServiceVersionResult']");
            // A 200 reply without this element leaves `*version` as the caller set it. That
            // differs from the empty string stored below, which says the server has no classic
            // version.
            if (nodes && !nodes->empty() && version) *version = nodes->front().stringValue.value_or("");
        }
    } else if (status == 404 || status == 500 || status == 403) {
        if (version) *version = std::string();
        // Written to the settings even when the caller passed no `version` and whatever the later
        // user check says.
        m_preferences.setBoolForKey(true, "isCorvane20");
    }
    return connection;
}

std::shared_ptr<CRSOAPConnection> CRConnectivity::checkConnectionToServer(const std::string& serverURL,
                                                                         CRServerEndpoint* checked) {
    CRServerEndpoint endpoint;
    endpoint.baseURL = serverURL;
    checkBackendVersionForURL(serverURL, &endpoint.backendVersion);
    // Built after the version check: its name and credentials follow the version found.
    CRRequestBuilder builder(m_preferences, endpoint);
    builder.setClassicCredentials(m_credentials);
    // Kept with the address and version so that the endpoint handed back names the tenant whose
    // credentials were used.
    endpoint.tenant = builder.classicCredentials().tenant;
    auto request = builder.checkUserRequest();
    request.setURL(soapServiceUrlForServer(serverURL));
    // Filled in before the user check is sent, so it says nothing about success; the caller must
    // judge the returned connection first.
    if (checked) *checked = endpoint;
    return CRSOAPConnection::synchronousConnectionWithRequest(request, m_preferences, builder.classicCredentials().user);
}

bool CRConnectivity::checkConnection(std::optional<base::Error>* error) {
    if (!m_currentServer) {
        // A check with nowhere to keep its answer would look like a success that changed nothing.
        if (error) *error = base::Error("CRConnectivity", -1, "No current server was handed to the back-end check");
        return false;
    }
    CRServerEndpoint checked;
    auto connection = checkConnectionToServer(serverUrl(), &checked);
    // The status alone is not enough: a transfer can break off after a 200 head has arrived, which
    // leaves an error beside that status.
    if (connection->connectionStatus() == 200 && !connection->connectionError()) {
        m_currentServer->setEndpoint(checked);
        return true;
    }
    if (error) *error = connection->connectionError();
    return false;
}

} // namespace corvane
