#pragma once

#include "net/URLSessionConfiguration.h"

namespace corvane {

class CRPreferences;

// Connects the transfer layer to the settings: the error domain and the
// first-generation user of reply validation, and the session configuration
// of every transfer queue and classic connection. The app core calls it once
// at start, after the settings store has loaded.
class CRServerConnectionSetup {
public:
    static void install(CRPreferences& preferences);
    // Installs over the shared settings store, once per process; the shared
    // pollers and checks call it so that they never run unconnected.
    static void installShared();
    // Certificates are always evaluated against the trust anchors, also for
    // the hosts in "trustedHosts"; nothing here accepts a failed evaluation.
    static net::URLSessionConfiguration sessionConfiguration(const CRPreferences& preferences);
};

} // namespace corvane
