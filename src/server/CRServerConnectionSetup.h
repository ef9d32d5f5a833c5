#pragma once

#include "net/URLSessionConfiguration.h"

namespace corvane {

class CRPreferences;

// The session configuration of every transfer queue and classic connection,
// built from the settings. The app's start-up hands it to the services it
// creates; nothing is installed globally.
class CRServerConnectionSetup {
public:
    // Certificates are always evaluated against the trust anchors, also for
    // the hosts in "trustedHosts"; nothing here accepts a failed evaluation.
    static net::URLSessionConfiguration sessionConfiguration(const CRPreferences& preferences);
};

} // namespace corvane
