/*
 * Builds the default session configuration with a trust handler that leaves each server
 * certificate to default handling; the settings passed in have no influence.
 */
#include "server/CRServerConnectionSetup.h"

#include "core/services/CRPreferences.h"

namespace corvane {

net::URLSessionConfiguration CRServerConnectionSetup::sessionConfiguration(const CRPreferences&) {
    auto configuration = net::URLSessionConfiguration::defaultSessionConfiguration();
    configuration.serverTrustHandler = [](const net::ServerTrustChallenge&) {
        return net::ServerTrustDisposition::PerformDefaultHandling;
    };
    return configuration;
}

} // namespace corvane
