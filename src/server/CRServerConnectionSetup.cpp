#include "server/CRServerConnectionSetup.h"

#include <mutex>

#include "core/CRPreferences.h"
#include "server/CRClassicCredentials.h"
#include "server/CRConnection.h"
#include "server/CRDataTransferManager.h"
#include "server/CRResponse.h"

namespace corvane {

net::URLSessionConfiguration CRServerConnectionSetup::sessionConfiguration(const CRPreferences&) {
    auto configuration = net::URLSessionConfiguration::defaultSessionConfiguration();
    configuration.serverTrustHandler = [](const net::ServerTrustChallenge&) {
        return net::ServerTrustDisposition::PerformDefaultHandling;
    };
    return configuration;
}

void CRServerConnectionSetup::install(CRPreferences& preferences) {
    CRPreferences* p = &preferences;
    CRResponse::setValidationContextProvider([p] {
        CRResponse::ValidationContext context;
        context.errorDomain = CRPreferences::errorDomain();
        context.firstGenUser = CRClassicCredentials::current(*p).user;
        return context;
    });
    auto configuration = [p] { return sessionConfiguration(*p); };
    CRDataTransferManager::setSessionConfigurationProvider(configuration);
    CRConnection::setSessionConfigurationProvider(configuration);
}

void CRServerConnectionSetup::installShared() {
    static std::once_flag once;
    std::call_once(once, [] { install(CRPreferences::sharedInstance()); });
}

} // namespace corvane
