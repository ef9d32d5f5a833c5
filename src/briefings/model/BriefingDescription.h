#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/Date.h"
#include "core/CREntityNames.h"
#include "core/DatastoreModel.h"
#include "store/ManagedObject.h"

namespace corvane {

class Briefing;

// The briefing as the list shows it: all versions of one crID and the
// current one.
class BriefingDescription : public store::ManagedObject {
public:
    static constexpr const char* kEntityName = CREntityNames::kBriefingDescription;

    STORE_ATTRIBUTE(std::string, crID, setCrID)
    STORE_ATTRIBUTE(std::int32_t, sortOrder, setSortOrder)
    STORE_ATTRIBUTE(bool, isHidden, setIsHidden)
    STORE_ATTRIBUTE(bool, isMaster, setIsMaster)
    STORE_ATTRIBUTE(bool, ofpWarningShown, setOfpWarningShown)
    STORE_ATTRIBUTE(std::string, masterUser, setMasterUser)
    STORE_ATTRIBUTE(base::Date, updatedDate, setUpdatedDate)
    CORVANE_TO_MANY(Briefing, briefings)
    CORVANE_TO_ONE(Briefing, currentBriefing, setCurrentBriefing)

    // The new version becomes current: it takes over the state of the
    // version that was current, which becomes archived ("7"). Neither
    // stateChangeDate nor sortOrder changes here.
    void assignCurrentBriefing(Briefing* briefing);
};

} // namespace corvane
