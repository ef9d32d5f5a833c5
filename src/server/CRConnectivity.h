#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/Error.h"
#include "server/CRClassicCredentials.h"

namespace corvane {

class CRPreferences;
class CRSOAPConnection;

// A synchronous check of the classic back end and its version. It blocks the
// calling thread (serving its run loop) until the server has answered.
class CRConnectivity {
public:
    // The app's one check, set by the start-up; asking before then is fatal.
    static CRConnectivity& sharedConnectivity();
    static void setSharedConnectivity(std::shared_ptr<CRConnectivity> connectivity);
    static bool hasSharedConnectivity();

    // `credentials`: whose user check it sends (by default the settings store's).
    explicit CRConnectivity(CRPreferences& preferences, CRClassicCredentials::Source credentials = nullptr);

    // The stored default server URL without one trailing "/".
    std::string serverUrl() const;
    static std::string formatServerUrl(const std::string& url);
    static bool validateServerUrl(const std::optional<std::string>& url);
    static std::string soapServiceUrlForServer(const std::string& serverURL);

    std::shared_ptr<CRSOAPConnection> checkBackendVersionForURL(const std::string& serverURL);
    std::shared_ptr<CRSOAPConnection> checkConnectionToServer(const std::string& serverURL);
    // Stores the server as the last valid one when the user check answers 200.
    bool checkConnection(std::optional<base::Error>* error = nullptr);

private:
    CRPreferences& m_preferences;
    CRClassicCredentials::Source m_credentials;
};

} // namespace corvane
