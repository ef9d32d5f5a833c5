#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/Error.h"
#include "server/CRClassicCredentials.h"
#include "server/CRServerEndpoint.h"

namespace corvane {

class CRCurrentServer;
class CRPreferences;
class CRSOAPConnection;

// A synchronous check of the classic back end and its version. It blocks the
// calling thread (serving its run loop) until the server has answered.
class CRConnectivity {
public:
    // `currentServer`: the address it checks, and where a server that passes
    // the check becomes the current one. `credentials`: whose user check it
    // sends (by default the settings store's).
    CRConnectivity(CRPreferences& preferences, std::shared_ptr<CRCurrentServer> currentServer,
                   CRClassicCredentials::Source credentials = nullptr);

    // The address the user chose (kept by the current server's owner) without
    // one trailing "/"; empty without an owner.
    std::string serverUrl() const;
    static std::string formatServerUrl(const std::string& url);
    static bool validateServerUrl(const std::optional<std::string>& url);
    static std::string soapServiceUrlForServer(const std::string& serverURL);

    // Asks for the service version: `version` becomes the version answered,
    // or empty when the server has none (a 404, 500 or 403 also marks the
    // second generation in the settings).
    std::shared_ptr<CRSOAPConnection> checkBackendVersionForURL(const std::string& serverURL,
                                                                std::optional<std::string>* version = nullptr);
    // The version check, then the user check to the server with the version found.
    std::shared_ptr<CRSOAPConnection> checkConnectionToServer(const std::string& serverURL,
                                                              CRServerEndpoint* checked = nullptr);
    // Makes the server the current one when the user check answers 200; a
    // failed check leaves the current server as it was.
    bool checkConnection(std::optional<base::Error>* error = nullptr);

private:
    CRPreferences& m_preferences;
    std::shared_ptr<CRCurrentServer> m_currentServer;
    CRClassicCredentials::Source m_credentials;
};

} // namespace corvane
