#include "NotAvailableHere.h"

#include "log/Log.h"

namespace corvane {

void PeerServicesNotAvailableHere::notAvailable(const char* what) {
    LOG_INFO("%@ is not available in this build of the app", std::string(what));
}

void CrashReporterNotAvailableHere::install() {
    LOG_INFO("%@", std::string("The crash reporter is not available in this build of the app"));
}

} // namespace corvane
