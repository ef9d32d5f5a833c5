/*
 * Writes the log line for a peer service this build lacks.
 */
#include "NotAvailableHere.h"

#include "log/Log.h"

namespace corvane {

void PeerServicesNotAvailableHere::notAvailable(const char* what) {
    LOG_INFO("%@ is not available in this build of the app", std::string(what));
}

} // namespace corvane
