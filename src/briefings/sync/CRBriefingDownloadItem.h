#pragma once

#include <optional>
#include <string>

#include "briefings/model/BriefingState.h"
#include "store/ObjectID.h"

namespace corvane {

class Briefing;
class BriefingDefinition;

// What a briefing download needs of a briefing version or a briefing
// definition, copied out of its record on the record's own context queue so
// that the transfer threads never touch the record itself.
struct CRBriefingDownloadItem {
    enum class Kind { Briefing, Definition };
    Kind kind = Kind::Briefing;
    store::ObjectID objectID;
    std::string crID;
    // The server's id of the briefing version (a briefing's `guid`) or of the
    // definition version (`versionGuid`); empty when it has none.
    std::string versionGuid;
    std::string serverPath;
    std::string packageHash;
    std::string displayName;
    // A briefing's `serverStatus` and `state`.
    std::optional<std::string> serverStatus;
    BriefingState state = BriefingState::Unknown;

    static CRBriefingDownloadItem fromBriefing(const Briefing& briefing);
    static CRBriefingDownloadItem fromDefinition(const BriefingDefinition& definition);
};

} // namespace corvane
