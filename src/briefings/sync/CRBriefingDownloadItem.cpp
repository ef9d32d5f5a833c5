/*
 * Copies what a package transfer needs out of a briefing or definition record into a plain value.
 * Unset text becomes an empty string, and the download managers answer an empty path, hash or
 * version id, where they need one, with no request or no destination.
 */
#include "briefings/sync/CRBriefingDownloadItem.h"

#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDefinition.h"

namespace corvane {

CRBriefingDownloadItem CRBriefingDownloadItem::fromBriefing(const Briefing& briefing) {
    CRBriefingDownloadItem item;
    item.kind = Kind::Briefing;
    item.objectID = briefing.objectID();
    item.crID = briefing.crID().value_or("");
    item.versionGuid = briefing.guid().value_or("");
    item.serverPath = briefing.serverPath().value_or("");
    item.packageHash = briefing.packageHash().value_or("");
    item.displayName = briefing.displayName().value_or("");
    item.serverStatus = briefing.serverStatus();
    item.state = briefing.state();
    return item;
}

// Sets neither `serverStatus` nor `state`, so they keep their defaults, none and Unknown.
CRBriefingDownloadItem CRBriefingDownloadItem::fromDefinition(const BriefingDefinition& definition) {
    CRBriefingDownloadItem item;
    item.kind = Kind::Definition;
    item.objectID = definition.objectID();
    item.crID = definition.crID().value_or("");
    item.versionGuid = definition.versionGuid().value_or("");
    item.serverPath = definition.serverPath().value_or("");
    item.packageHash = definition.packageHash().value_or("");
    item.displayName = definition.displayName().value_or("");
    return item;
}

} // namespace corvane
