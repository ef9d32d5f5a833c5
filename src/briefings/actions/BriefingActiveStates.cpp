#include "briefings/actions/BriefingActiveStates.h"

#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingQueries.h"
#include "store/FetchRequest.h"
#include "store/ManagedObjectContext.h"

namespace corvane {

bool BriefingActiveStates::isActiveOnDevice(const std::string& state) {
    return state == Briefing::kStateActive || state == Briefing::kStateActiveCopy;
}

bool BriefingActiveStates::countsAsActiveInWidget(const std::string& state) {
    return state == Briefing::kStateActive || state == Briefing::kStateFailoverCopy;
}

Briefing* BriefingActiveStates::soleMasterBriefing(store::ManagedObjectContext& context) {
    return Briefing::activeBriefingInContext(context);
}

bool BriefingActiveStates::noneActiveOrFailover(store::ManagedObjectContext& context) {
    return !coredata::BriefingQueries::activeBriefingInContext(context) &&
           !coredata::BriefingQueries::activeBriefingCopyInContext(context);
}

} // namespace corvane
