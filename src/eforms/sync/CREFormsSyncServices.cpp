/*
 * Lists the required members the synchronisation was made without, so that a create function can
 * refuse before any run starts; paths count as missing when empty.
 */
#include "eforms/sync/CREFormsSyncServices.h"

#include "base/RequiredMembers.h"

namespace corvane {

base::Result<void> CREFormsSyncServices::verify() const {
    return base::RequiredMembers("CRSynchronizeEReports", "The eForms synchronisation was made without")
        .require(preferences, "preferences")
        .require(coordinator, "coordinator")
        .require(transfer.endpoint, "transfer.endpoint")
        .require(userName, "userName")
        .requireThat(!paths.empty(), "paths")
        .result();
}

} // namespace corvane
