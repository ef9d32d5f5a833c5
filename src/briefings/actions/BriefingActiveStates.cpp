/*
 * Gives each reader of the briefing states its own test, so that a change for one leaves the
 * others alone. The two state tests depend only on the value passed in; the two context questions
 * are handed to the model, and no result is kept.
 */
#include "briefings/actions/BriefingActiveStates.h"

#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingQueries.h"
#include "store/FetchRequest.h"
#include "store/ManagedObjectContext.h"

namespace corvane {

bool BriefingActiveStates::isActiveOnDevice(BriefingState state) {
    return state == BriefingState::Active || state == BriefingState::ActiveCopy;
}

bool BriefingActiveStates::countsAsActiveInWidget(BriefingState state) {
    return state == BriefingState::Active || state == BriefingState::FailoverCopy;
}

Briefing* BriefingActiveStates::soleMasterBriefing(store::ManagedObjectContext& context) {
    return Briefing::activeBriefingInContext(context);
}

bool BriefingActiveStates::noneActiveOrFailover(store::ManagedObjectContext& context) {
    // A hit in either query makes the answer false; the second runs only when the first finds
    // nothing.
    return !coredata::BriefingQueries::activeBriefingInContext(context) &&
           !coredata::BriefingQueries::activeBriefingCopyInContext(context);
}

} // namespace corvane
