/*
 * Selects briefings, their descriptions and definitions from the store, often by the text code in
 * a briefing's state field, and decides from the same fields whether a briefing may be activated
 * or finalised. A description ties the versions of a briefing together and points at one of them
 * as currentBriefing, so some queries test a version's own state and others that of the current
 * version. Nothing is cached here, so each check queries again. The unhiding methods are the ones
 * that write: they clear isHidden on descriptions.
 */
#include "core/services/BriefingQueries.h"

#include <set>

#include "core/services/CREntityNames.h"
#include "core/services/CoreDataQuerySupport.h"
#include "store/ManagedObject.h"
#include "store/StoreError.h"

namespace corvane::coredata {

namespace {

// The entities that these queries fetch.
constexpr const char* kBriefing = CREntityNames::kBriefing;
constexpr const char* kBriefingDefinition = CREntityNames::kBriefingDefinition;
constexpr const char* kBriefingDescription = CREntityNames::kBriefingDescription;

// Opening needs both localURL_ and arincEFF. The unloaded queries use the opposite test,
// (localURL_==nil || arincEFF==nil), so a change to one belongs in the other too.
bool canBeOpened(const Object& briefing) {
    return text(briefing, "localURL_").has_value() && briefing.toOne("arincEFF") != nullptr;
}

// Sections alone are not enough: a briefing whose sections are all empty gives false, like one
// with no sections.
bool hasBriefingDocuments(const Object& briefing) {
    for (auto* section : briefing.toMany("sections")) {
        if (section->countOf("documents") > 0) {
            return true;
        }
    }
    return false;
}

} // namespace

// ---- Briefings ---------------------------------------------------------------------------------

Objects BriefingQueries::allBriefingsInManagedObjectContext(Context& context) {
    return list(kBriefing, std::nullopt, context);
}

std::optional<Objects> BriefingQueries::briefingsWithPredicateInManagedObjectContext(const Predicate& predicate,
                                                                                   Context& context) {
    return listOrNone(kBriefing, predicate, context);
}

namespace {
std::optional<Objects> briefingsWhere(std::string_view format, std::vector<Value> args, Context& context) {
    auto p = parse(format, std::move(args));
    // Keeps a condition that did not parse distinct from a query without matches.
    if (!p) {
        return std::nullopt;
    }
    return BriefingQueries::briefingsWithPredicateInManagedObjectContext(*p, context);
}
} // namespace

std::optional<Objects> BriefingQueries::briefingsWithStateInManagedObjectContext(const std::string& state,
                                                                               Context& context) {
    return briefingsWhere("state==%@", {state}, context);
}

std::optional<Objects> BriefingQueries::briefingsForHashInManagedObjectContext(const std::string& packageHash,
                                                                             Context& context) {
    return briefingsWhere("packageHash==%@", {packageHash}, context);
}

std::optional<Objects> BriefingQueries::briefingsForServerPathInManagedObjectContext(const std::string& serverPath,
                                                                                   Context& context) {
    return briefingsWhere("serverPath==%@", {serverPath}, context);
}

std::optional<Objects> BriefingQueries::briefingsWithCRIDPackageHashInManagedObjectContext(
    const std::string& crID, const std::string& packageHash, Context& context) {
    return briefingsWhere("crID == %@ && packageHash == %@", {crID, packageHash}, context);
}

// Three things must hold: no confirmation recorded, an update date present, and nothing merged
// into this briefing. One entry in mergedFromBriefings makes the count 1 and leaves the briefing
// out.
std::optional<Objects> BriefingQueries::briefingsAreDownloadedNotConfirmed(Context& context) {
    return briefingsWhere("(downloadConfirmed==%@) && (updateDate_!=%@) && (mergedFromBriefings.@count==0)",
                          {kNone, kNone}, context);
}

// Goes by the state of the description's current briefing, not of the version itself: a version in
// state 5 is left out once the current one is in state 7. The version's own state only has to be
// present.
std::optional<Objects> BriefingQueries::allUnArchivedBriefingsInManagedObjectContext(Context& context) {
    return briefingsWhere("(briefingDescription.currentBriefing.state != %@) && (state != %@)", {"7", kNone},
                          context);
}

Objects BriefingQueries::briefingsWithCRIDInManagedObjectContext(const std::string& crID, Context& context) {
    return list(kBriefing, parse("(crID==%@)", {crID}), context, "modificationDate", false, 1);
}

Objects BriefingQueries::briefingsForBriefingDefinitionServerPathWithContext(const std::string& definitionId,
                                                                            Context& context) {
    return list(kBriefing, parse("(briefingDefinitionId==%@)", {definitionId}), context, {}, true, 1);
}

// Finds briefings that carry a definition's id while their relation to the definition object is
// still nil.
Objects BriefingQueries::briefingsWithUnresolvedBriefingDefinitionInManagedObjectContext(Context& context) {
    return list(kBriefing,
                parse("briefingDefinitionId != nil AND briefingDefinitionId != %@ AND briefingDefinition == nil",
                      {""}),
                context);
}

Object* BriefingQueries::briefingForGUIDInManagedObjectContext(const std::string& guid, Context& context) {
    return first(kBriefing, parse("guid==%@", {guid}), context);
}

Object* BriefingQueries::briefingForDittoIDManagedObjectContext(const std::string& dittoID, Context& context) {
    return first(kBriefing, parse("dittoID==%@", {dittoID}), context);
}

// States 2 and 3 both count as active here. State 4 is looked up separately by
// activeBriefingCopyInContext, and canActivateBriefing asks both.
Object* BriefingQueries::activeBriefingInContext(Context& context) {
    return first(kBriefing, parse("(state==%@) || (state==%@)", {"2", "3"}), context);
}

Object* BriefingQueries::activeBriefingCopyInContext(Context& context) {
    return first(kBriefing, parse("(state==%@)", {"4"}), context);
}

Objects BriefingQueries::informativeMasterBriefingsInContext(Context& context) {
    return list(kBriefing, parse("(state==%@)", {"1"}), context, "scheduledTimeOfDeparture", true);
}

// Null means either that a briefing is already in state 2 or 3, or that none waits in state 1. The
// waiting list is sorted by scheduled departure, so of two at 08:00 and 11:00 the 08:00 one is
// returned. Whether it can be opened is not tested, so canActivateBriefing may still refuse it.
Object* BriefingQueries::nextBriefingToBeActivatedInContext(Context& context) {
    if (activeBriefingInContext(context)) {
        return nullptr;
    }
    Objects waiting = informativeMasterBriefingsInContext(context);
    return waiting.empty() ? nullptr : waiting.front();
}

std::optional<Objects> BriefingQueries::hiddenMasterBriefingsInManagedObjectContext(Context& context) {
    return listOrNone(kBriefing,
                      parse("(briefingDescription.isHidden==%@) && (briefingDescription.isMaster == %@) && "
                            "(state == %@) ",
                            {true, true, "1"}),
                      context);
}

// One missing part is enough to be listed. The modificationDate order is the reverse of that in
// the current and history variants.
Objects BriefingQueries::unloadedBriefings(Context& context) {
    return list(kBriefing, parse("(localURL_==nil || arincEFF==nil) && (SELF.briefingDescription != nil)"), context,
                "modificationDate", false);
}

// Splits the unloaded briefings with the history variant: if a description has unloaded versions A
// and B and B is its current briefing, B is listed here and A there.
Objects BriefingQueries::unloadedCurrentBriefingsInContext(Context& context) {
    return list(kBriefing,
                parse("(localURL_==nil || arincEFF==nil) && (SELF.briefingDescription != nil) && "
                      "(SELF.briefingDescription.currentBriefing == SELF)"),
                context, "modificationDate", true);
}

Objects BriefingQueries::unloadedHistoryBriefingsInContext(Context& context) {
    return list(kBriefing,
                parse("(localURL_==nil || arincEFF==nil) && (SELF.briefingDescription != nil) && "
                      "(SELF.briefingDescription.currentBriefing != SELF)"),
                context, "modificationDate", true);
}

// Picks briefings that have both parts needed for opening but no sections yet. Those whose
// description has a current briefing in state 7 are passed over.
Objects BriefingQueries::allBriefingsUninitializedInManagedObjectContext(Context& context) {
    return list(kBriefing,
                parse("(localURL_!= %@) && (arincEFF != %@) && (sections.@count == 0) && "
                      "(briefingDescription.currentBriefing.state != %@)",
                      {kNone, kNone, "7"}),
                context);
}

// Searches for unmerged updates but returns their descriptions, each once and in order of first
// appearance: two pending updates of one description give one entry. The set compares object
// pointers, and an update without a description is skipped.
Objects BriefingQueries::allUnmergedBriefingDescriptionsInManagedObjectContext(Context& context) {
    Objects out;
    std::set<Object*> seen;
    for (auto* briefing : list(kBriefing, parse("(isUUpdate == %@) && (mergedBriefing == %@)", {true, kNone}),
                               context)) {
        if (auto* description = briefing->toOne("briefingDescription"); description && seen.insert(description).second) {
            out.push_back(description);
        }
    }
    return out;
}

Count BriefingQueries::countBriefingsActive(Context& context) {
    return count(kBriefing, parse("state=%@ || state=%@", {"2", "4"}), context);
}

Count BriefingQueries::countBriefingsRecent(Context& context) {
    return count(kBriefing, parse("state=%@ || state=%@", {"0", "1"}), context);
}

// Comparing hashes keeps older versions from inflating the number: three versions in state 7 with
// hashes a, b and c, where c is the current one, add 1 and not 3.
Count BriefingQueries::countBriefingsArchived(Context& context) {
    return count(kBriefing,
                 parse("(state == %@) && (packageHash == briefingDescription.currentBriefing.packageHash)", {"7"}),
                 context);
}

Count BriefingQueries::countBriefingsFinalized(Context& context) {
    return count(kBriefing, parse("state=%@", {"5"}), context);
}

Count BriefingQueries::countBriefingsMissing(Context& context) {
    return count(kBriefing, parse("(localURL_==nil)"), context);
}

// The first condition covers every version of the description, and the second is joined on only
// when updates are to be left out. With four versions, one having isUUpdate true and three false,
// the count is 4 or 3.
Count BriefingQueries::countBriefingVersionsForBriefingDescriptionDisplayUUpdates(
    Object& description, bool displayUUpdates) {
    auto* context = description.managedObjectContext();
    if (!context) {
        return store::storeError(store::kErrorFetch, "The description has no context");
    }
    Predicate p = must("(briefingDescription == %@)", {Value(&description)});
    if (!displayUUpdates) {
        p = andOf({p, must("(isUUpdate != %@)", {true})});
    }
    return count(kBriefing, p, *context);
}

// The two lookups span the whole context, so another briefing in state 2, 3 or 4 blocks
// activation. The briefing itself must be in state 1; a missing state compares unequal and gives
// false.
bool BriefingQueries::canActivateBriefing(Object& briefing) {
    auto* context = briefing.managedObjectContext();
    if (!context) {
        return false;
    }
    return !activeBriefingInContext(*context) && !activeBriefingCopyInContext(*context) && canBeOpened(briefing) &&
           text(briefing, "state") == std::optional<std::string>("1");
}

// Only state 2 qualifies, so a briefing in state 3 is refused although activeBriefingInContext can
// return it.
bool BriefingQueries::canFinalizeBriefing(Object& briefing) {
    auto* description = briefing.toOne("briefingDescription");
    // Only the master finalises: the flag must be true, not merely present.
    bool isMaster = description && flag(*description, "isMaster");
    return text(briefing, "state") == std::optional<std::string>("2") && canBeOpened(briefing) &&
           hasBriefingDocuments(briefing) && isMaster;
}

// True means that the flag was changed by this call, so a second call for the same description
// gives false. A briefing outside states 2, 3 and 4 leaves its description hidden.
bool BriefingQueries::unhideBriefingDescriptionIfBriefingIsActive(Object& briefing) {
    auto* description = const_cast<Object*>(briefing.toOne("briefingDescription"));
    if (!description || !flag(*description, "isHidden")) {
        return false;
    }
    auto state = text(briefing, "state").value_or("");
    if (state != "2" && state != "3" && state != "4") {
        return false;
    }
    description->set("isHidden", Value(false));
    return true;
}

// Counts descriptions, not briefings: if two active versions share one hidden description, the
// first call clears the flag, the second returns false, and the result is 1. The list is fetched
// before the loop, so clearing flags does not disturb the iteration.
std::size_t BriefingQueries::repairHiddenActiveBriefingDescriptionsInManagedObjectContext(Context& context) {
    std::set<Object*> repaired;
    for (auto* briefing : list(kBriefing,
                               parse("((state == %@) || (state == %@) || (state == %@)) && "
                                     "(briefingDescription.isHidden == %@)",
                                     {"2", "3", "4", true}),
                               context)) {
        auto* description = briefing->toOne("briefingDescription");
        if (unhideBriefingDescriptionIfBriefingIsActive(*briefing) && description) {
            repaired.insert(description);
        }
    }
    return repaired.size();
}

// ---- Briefing descriptions and definitions -----------------------------------------------------

Object* BriefingQueries::briefingDescriptionForCRIDInManagedObjectContext(const std::string& crID, Context& context) {
    return first(kBriefingDescription, parse("crID==%@", {crID}), context);
}

std::optional<Objects> BriefingQueries::briefingDescriptionsForCRIDInManagedObjectContext(const std::string& crID,
                                                                                        Context& context) {
    return listOrNone(kBriefingDescription, parse("crID==%@", {crID}), context);
}

// State and date are both read from the current briefing. The comparison is strict, so a change
// exactly at the given date is not included, and a briefing without a change date is left out.
Objects BriefingQueries::briefingDescriptionsWithStateStateChangeDateBeforeInManagedObjectContext(
    const std::string& state, base::Date before, Context& context) {
    return list(kBriefingDescription,
                parse("currentBriefing.state==%@ && ((currentBriefing.stateChangeDate != nil) && "
                      "(currentBriefing.stateChangeDate < %@))",
                      {state, before}),
                context);
}

// The parameter widens the result and does not select: true gives archived and other descriptions
// together, false drops those whose current briefing is in state 7. Hidden descriptions are left
// out either way.
Objects BriefingQueries::allBriefingDescriptionsWithArchvivedInManagedObjectContext(bool archived, Context& context) {
    Predicate p = must("(isHidden==%@)", {false});
    if (!archived) {
        p = andOf({p, must("(currentBriefing.state != %@)", {"7"})});
    }
    return list(kBriefingDescription, p, context, "currentBriefing.scheduledTimeOfDeparture", false);
}

Objects BriefingQueries::allBriefingDefinitionsInManagedObjectContext(Context& context) {
    return list(kBriefingDefinition, std::nullopt, context);
}

Objects BriefingQueries::briefingDefinitionsInManagedObjectContext(Context& context) {
    return list(kBriefingDefinition, std::nullopt, context, {}, true, 1);
}

Objects BriefingQueries::allBriefingDefinitionsForCRIDInManagedObjectContext(const std::string& crID,
                                                                            Context& context) {
    return list(kBriefingDefinition, parse("crID==%@", {crID}), context);
}

// No sort is requested, so when several definitions share a crID, callers cannot rely on which of
// them is returned.
Object* BriefingQueries::briefingDefinitionForCRIDInManagedObjectContext(const std::string& crID, Context& context) {
    Objects all = allBriefingDefinitionsForCRIDInManagedObjectContext(crID, context);
    return all.empty() ? nullptr : all.front();
}

Objects BriefingQueries::briefingDefinitionsWithCRIDManagedObjectContext(const std::string& crID, Context& context) {
    return list(kBriefingDefinition, parse("(crID == %@)", {crID}), context);
}

Objects BriefingQueries::briefingDefinitionsWithServerPathManagedObjectContext(const std::string& serverPath,
                                                                             Context& context) {
    return list(kBriefingDefinition, parse("(serverPath == %@)", {serverPath}), context);
}

} // namespace corvane::coredata
