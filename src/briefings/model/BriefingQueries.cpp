/*
 * Builds the fixed queries as predicate texts with %@ arguments and hands them to the shared list,
 * first and count helpers, with briefing states compared by their stored text. Rules that need
 * more than one lookup, such as whether a briefing may be activated or finalised, are put together
 * from these queries and from checks on the object itself. Two methods change data:
 * unhideBriefingDescriptionIfBriefingIsActive clears a flag on one description, and the repair
 * method finds the candidates and runs it over them. The rest read, so what they answer holds only
 * until the context changes.
 */
#include "briefings/model/BriefingQueries.h"

#include <set>

#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDefinition.h"
#include "briefings/model/BriefingDescription.h"
#include "core/services/CoreDataQuerySupport.h"
#include "store/ManagedObject.h"
#include "store/StoreError.h"

namespace corvane::coredata {

namespace {

// The entity that these queries count.
constexpr const char* kBriefing = Briefing::kEntityName;

// A state as the predicates compare it: its stored text.
Value stored(BriefingState state) { return Value(std::string(briefingStateText(state))); }

// A briefing can be opened when it has both a local URL and its linked arincEFF object; either one
// alone is not enough. The unloaded queries further down test the same two values in the opposite
// sense, so a change here has to be made there as well.
bool canBeOpened(const Object& briefing) {
    return text(briefing, "localURL_").has_value() && briefing.toOne("arincEFF") != nullptr;
}

// Stops at the first section that has a document. A briefing without sections, or with nothing but
// empty ones, answers false.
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

std::vector<Briefing*> BriefingQueries::allBriefingsInManagedObjectContext(Context& context) {
    return listOf<Briefing>(std::nullopt, context);
}

std::optional<std::vector<Briefing*>>
BriefingQueries::briefingsWithPredicateInManagedObjectContext(const Predicate& predicate, Context& context) {
    return listOrNoneOf<Briefing>(predicate, context);
}

namespace {
// Shared path of the queries that answer an optional list. A format that does not parse gives
// none, which callers can tell apart from an empty list of matches. The arguments are moved into
// the parser, so they must not be used after that call.
std::optional<std::vector<Briefing*>> briefingsWhere(std::string_view format, std::vector<Value> args,
                                                     Context& context) {
    auto p = parse(format, std::move(args));
    if (!p) {
        return std::nullopt;
    }
    return BriefingQueries::briefingsWithPredicateInManagedObjectContext(*p, context);
}
} // namespace

std::optional<std::vector<Briefing*>> BriefingQueries::briefingsWithStateInManagedObjectContext(BriefingState state,
                                                                                                Context& context) {
    return briefingsWhere("state==%@", {stored(state)}, context);
}

std::optional<std::vector<Briefing*>>
BriefingQueries::briefingsForHashInManagedObjectContext(const std::string& packageHash, Context& context) {
    return briefingsWhere("packageHash==%@", {packageHash}, context);
}

std::optional<std::vector<Briefing*>>
BriefingQueries::briefingsForServerPathInManagedObjectContext(const std::string& serverPath, Context& context) {
    return briefingsWhere("serverPath==%@", {serverPath}, context);
}

// Both values must match, so the same package hash under another crID is not found.
std::optional<std::vector<Briefing*>>
BriefingQueries::briefingsWithCRIDPackageHashInManagedObjectContext(const std::string& crID,
                                                                    const std::string& packageHash, Context& context) {
    return briefingsWhere("crID == %@ && packageHash == %@", {crID, packageHash}, context);
}

// Three conditions hold together: downloadConfirmed equals kNone, updateDate_ differs from kNone,
// and no briefing has been merged into this one. A merged briefing is therefore left out even
// while its download is unconfirmed.
std::optional<std::vector<Briefing*>> BriefingQueries::briefingsAreDownloadedNotConfirmed(Context& context) {
    return briefingsWhere("(downloadConfirmed==%@) && (updateDate_!=%@) && (mergedFromBriefings.@count==0)",
                          {kNone, kNone}, context);
}

// The archive test looks at the current briefing of the description, not at the briefing's own
// state. For example, an archived older version whose description now has a Ready current briefing
// is still listed, while the versions of a description whose current briefing is archived are not.
std::optional<std::vector<Briefing*>> BriefingQueries::allUnArchivedBriefingsInManagedObjectContext(Context& context) {
    return briefingsWhere("(briefingDescription.currentBriefing.state != %@) && (state != %@)",
                          {stored(BriefingState::Archived), kNone}, context);
}

std::vector<Briefing*> BriefingQueries::briefingsWithCRIDInManagedObjectContext(const std::string& crID,
                                                                                Context& context) {
    return listOf<Briefing>(parse("(crID==%@)", {crID}), context, "modificationDate", false, 1);
}

std::vector<Briefing*>
BriefingQueries::briefingsForBriefingDefinitionServerPathWithContext(const std::string& definitionId,
                                                                     Context& context) {
    return listOf<Briefing>(parse("(briefingDefinitionId==%@)", {definitionId}), context, {}, true, 1);
}

// Finds briefings that name a definition by its id but have no definition object linked yet, so
// that the link can be made once that object exists.
std::vector<Briefing*>
BriefingQueries::briefingsWithUnresolvedBriefingDefinitionInManagedObjectContext(Context& context) {
    return listOf<Briefing>(
        parse("briefingDefinitionId != nil AND briefingDefinitionId != %@ AND briefingDefinition == nil", {""}),
        context);
}

Briefing* BriefingQueries::briefingForGUIDInManagedObjectContext(const std::string& guid, Context& context) {
    return firstOf<Briefing>(parse("guid==%@", {guid}), context);
}

Briefing* BriefingQueries::briefingForDittoIDManagedObjectContext(const std::string& dittoID, Context& context) {
    return firstOf<Briefing>(parse("dittoID==%@", {dittoID}), context);
}

// Active and ActiveCopy both count as the active briefing here. FailoverCopy does not;
// activeBriefingCopyInContext looks for that state, and canActivateBriefing has to ask both.
Briefing* BriefingQueries::activeBriefingInContext(Context& context) {
    return firstOf<Briefing>(
        parse("(state==%@) || (state==%@)", {stored(BriefingState::Active), stored(BriefingState::ActiveCopy)}),
        context);
}

Briefing* BriefingQueries::activeBriefingCopyInContext(Context& context) {
    return firstOf<Briefing>(parse("(state==%@)", {stored(BriefingState::FailoverCopy)}), context);
}

std::vector<Briefing*> BriefingQueries::informativeMasterBriefingsInContext(Context& context) {
    return listOf<Briefing>(parse("(state==%@)", {stored(BriefingState::Ready)}), context, "scheduledTimeOfDeparture",
                            true);
}

// Offers nothing while a briefing is in state Active or ActiveCopy. Otherwise it is the front of
// the Ready list, so the departure-time order given in informativeMasterBriefingsInContext decides
// which briefing is chosen.
Briefing* BriefingQueries::nextBriefingToBeActivatedInContext(Context& context) {
    if (activeBriefingInContext(context)) {
        return nullptr;
    }
    std::vector<Briefing*> waiting = informativeMasterBriefingsInContext(context);
    // The empty check must come first, because front() on an empty vector is undefined.
    return waiting.empty() ? nullptr : waiting.front();
}

// Three conditions together: the description is hidden, it is a master, and the briefing itself is
// Ready.
std::optional<std::vector<Briefing*>> BriefingQueries::hiddenMasterBriefingsInManagedObjectContext(Context& context) {
    return listOrNoneOf<Briefing>(parse("(briefingDescription.isHidden==%@) && (briefingDescription.isMaster == %@) && "
                                        "(state == %@) ",
                                        {true, true, stored(BriefingState::Ready)}),
                                  context);
}

// One missing part is enough: a briefing with a local URL but no arincEFF is still unloaded.
// Briefings without a description are left out. The two queries that follow narrow this one by
// whether the briefing is its description's current one, and they pass the opposite order flag for
// modificationDate.
std::vector<Briefing*> BriefingQueries::unloadedBriefings(Context& context) {
    return listOf<Briefing>(parse("(localURL_==nil || arincEFF==nil) && (SELF.briefingDescription != nil)"), context,
                            "modificationDate", false);
}

std::vector<Briefing*> BriefingQueries::unloadedCurrentBriefingsInContext(Context& context) {
    return listOf<Briefing>(parse("(localURL_==nil || arincEFF==nil) && (SELF.briefingDescription != nil) && "
                                  "(SELF.briefingDescription.currentBriefing == SELF)"),
                            context, "modificationDate", true);
}

// Same test as for the current briefings, but with the comparison to SELF reversed, so a change to
// the shared part of the predicate belongs in both.
std::vector<Briefing*> BriefingQueries::unloadedHistoryBriefingsInContext(Context& context) {
    return listOf<Briefing>(parse("(localURL_==nil || arincEFF==nil) && (SELF.briefingDescription != nil) && "
                                  "(SELF.briefingDescription.currentBriefing != SELF)"),
                            context, "modificationDate", true);
}

// These have their package in place, with both the local URL and arincEFF set, but no section has
// been made from it yet. Briefings whose description has an archived current briefing are passed
// over, so they are not offered for that work.
std::vector<Briefing*> BriefingQueries::allBriefingsUninitializedInManagedObjectContext(Context& context) {
    return listOf<Briefing>(parse("(localURL_!= %@) && (arincEFF != %@) && (sections.@count == 0) && "
                                  "(briefingDescription.currentBriefing.state != %@)",
                                  {kNone, kNone, stored(BriefingState::Archived)}),
                            context);
}

// Several updates can belong to one description, so the set keeps track of what was already taken
// while the vector keeps the order of first appearance. Updates of descriptions A, B and A again
// give A, B.
std::vector<BriefingDescription*>
BriefingQueries::allUnmergedBriefingDescriptionsInManagedObjectContext(Context& context) {
    std::vector<BriefingDescription*> out;
    std::set<BriefingDescription*> seen;
    for (auto* briefing :
         listOf<Briefing>(parse("(isUUpdate == %@) && (mergedBriefing == %@)", {true, kNone}), context)) {
        // A briefing without a description is skipped before the insert; insert(...).second is
        // true only the first time a pointer is seen.
        if (auto* description = briefing->briefingDescription(); description && seen.insert(description).second) {
            out.push_back(description);
        }
    }
    return out;
}

// Counts Active and FailoverCopy. ActiveCopy is not part of this number, although
// activeBriefingInContext does accept it, so the two cannot stand in for each other.
Count BriefingQueries::countBriefingsActive(Context& context) {
    return count(kBriefing,
                 parse("state=%@ || state=%@", {stored(BriefingState::Active), stored(BriefingState::FailoverCopy)}),
                 context);
}

// Recent means either of two states, Informational or Ready; no date is looked at.
Count BriefingQueries::countBriefingsRecent(Context& context) {
    return count(kBriefing,
                 parse("state=%@ || state=%@", {stored(BriefingState::Informational), stored(BriefingState::Ready)}),
                 context);
}

// Counts an archived briefing only if its package hash equals that of its description's current
// briefing. With archived versions of hashes A and B and a current hash of B, the version with A
// is not counted.
Count BriefingQueries::countBriefingsArchived(Context& context) {
    return count(kBriefing,
                 parse("(state == %@) && (packageHash == briefingDescription.currentBriefing.packageHash)",
                       {stored(BriefingState::Archived)}),
                 context);
}

Count BriefingQueries::countBriefingsFinalized(Context& context) {
    return count(kBriefing, parse("state=%@", {stored(BriefingState::Finalized)}), context);
}

// Looks at the local URL alone. A briefing that has the URL but lacks arincEFF is not missing
// here, although unloadedBriefings would list it if it has a description.
Count BriefingQueries::countBriefingsMissing(Context& context) {
    return count(kBriefing, parse("(localURL_==nil)"), context);
}

// Counts the versions that belong to one description. The context is taken from the description,
// so one that is in no context answers an error instead of a count of zero.
Count BriefingQueries::countBriefingVersionsForBriefingDescriptionDisplayUUpdates(BriefingDescription& description,
                                                                                  bool displayUUpdates) {
    auto* context = description.managedObjectContext();
    if (!context) {
        return store::storeError(store::kErrorFetch, "The description has no context");
    }
    Predicate p = must("(briefingDescription == %@)", {objectValue(description)});
    if (!displayUUpdates) {
        // Narrows the first predicate instead of replacing it, so the restriction to this
        // description stays in force.
        p = andOf({p, must("(isUUpdate != %@)", {true})});
    }
    return count(kBriefing, p, *context);
}

// All four conditions must hold: no Active or ActiveCopy briefing, no FailoverCopy, a package that
// can be opened, and state Ready. The first two search the whole context, so any other briefing in
// one of those states blocks this one. A briefing without a context cannot be checked and answers
// false.
bool BriefingQueries::canActivateBriefing(Briefing& briefing) {
    auto* context = briefing.managedObjectContext();
    if (!context) {
        return false;
    }
    return !activeBriefingInContext(*context) && !activeBriefingCopyInContext(*context) && canBeOpened(briefing) &&
           briefing.state() == BriefingState::Ready;
}

// The description is looked up first because a briefing may have none; it then counts as not being
// the master, and the answer is false. Finalising also needs at least one document in some
// section, so a package that opens but has no documents does not qualify.
bool BriefingQueries::canFinalizeBriefing(Briefing& briefing) {
    auto* description = briefing.briefingDescription();
    // Only the master finalises: the flag must be true, not merely present.
    bool isMaster = description && flag(*description, "isMaster");
    return briefing.state() == BriefingState::Active && canBeOpened(briefing) && hasBriefingDocuments(briefing) &&
           isMaster;
}

// Answers true only when it changed the flag, which lets the repair below count real changes. A
// second call for the same description finds isHidden already cleared and answers false.
bool BriefingQueries::unhideBriefingDescriptionIfBriefingIsActive(Briefing& briefing) {
    auto* description = briefing.briefingDescription();
    if (!description || !flag(*description, "isHidden")) {
        return false;
    }
    const auto state = briefing.state();
    // The three states here must match those in the repair query below; a state added to only one
    // of them would be fetched but not unhidden, or not fetched at all.
    if (state != BriefingState::Active && state != BriefingState::ActiveCopy && state != BriefingState::FailoverCopy) {
        return false;
    }
    description->set("isHidden", Value(false));
    return true;
}

// Answers the number of descriptions unhidden, not of briefings found. If an Active and an
// ActiveCopy briefing share one hidden description, the first clears the flag, the second answers
// false, and the result is 1.
std::size_t BriefingQueries::repairHiddenActiveBriefingDescriptionsInManagedObjectContext(Context& context) {
    std::set<BriefingDescription*> repaired;
    for (auto* briefing : listOf<Briefing>(parse("((state == %@) || (state == %@) || (state == %@)) && "
                                                 "(briefingDescription.isHidden == %@)",
                                                 {stored(BriefingState::Active), stored(BriefingState::ActiveCopy),
                                                  stored(BriefingState::FailoverCopy), true}),
                                           context)) {
        auto* description = briefing->briefingDescription();
        if (unhideBriefingDescriptionIfBriefingIsActive(*briefing) && description) {
            repaired.insert(description);
        }
    }
    return repaired.size();
}

// ---- Briefing descriptions and definitions -----------------------------------------------------

BriefingDescription* BriefingQueries::briefingDescriptionForCRIDInManagedObjectContext(const std::string& crID,
                                                                                       Context& context) {
    return firstOf<BriefingDescription>(parse("crID==%@", {crID}), context);
}

std::optional<std::vector<BriefingDescription*>>
BriefingQueries::briefingDescriptionsForCRIDInManagedObjectContext(const std::string& crID, Context& context) {
    return listOrNoneOf<BriefingDescription>(parse("crID==%@", {crID}), context);
}

std::vector<BriefingDescription*>
BriefingQueries::briefingDescriptionsWithStateStateChangeDateBeforeInManagedObjectContext(BriefingState state,
                                                                                          base::Date before,
                                                                                          Context& context) {
    // The comparison is strict, so a state change exactly at `before` is not included. A current
    // briefing without a change date is left out by the explicit nil test.
    return listOf<BriefingDescription>(
        parse("currentBriefing.state==%@ && ((currentBriefing.stateChangeDate != nil) && "
              "(currentBriefing.stateChangeDate < %@))",
              {stored(state), before}),
        context);
}

// Hidden descriptions are left out in both cases. Passing true adds the archived ones to the list;
// it does not limit the list to them.
std::vector<BriefingDescription*>
BriefingQueries::allBriefingDescriptionsWithArchvivedInManagedObjectContext(bool archived, Context& context) {
    Predicate p = must("(isHidden==%@)", {false});
    if (!archived) {
        p = andOf({p, must("(currentBriefing.state != %@)", {stored(BriefingState::Archived)})});
    }
    return listOf<BriefingDescription>(p, context, "currentBriefing.scheduledTimeOfDeparture", false);
}

std::vector<BriefingDefinition*> BriefingQueries::allBriefingDefinitionsInManagedObjectContext(Context& context) {
    return listOf<BriefingDefinition>(std::nullopt, context);
}

std::vector<BriefingDefinition*> BriefingQueries::briefingDefinitionsInManagedObjectContext(Context& context) {
    return listOf<BriefingDefinition>(std::nullopt, context, {}, true, 1);
}

std::vector<BriefingDefinition*>
BriefingQueries::allBriefingDefinitionsForCRIDInManagedObjectContext(const std::string& crID, Context& context) {
    return listOf<BriefingDefinition>(parse("crID==%@", {crID}), context);
}

// Takes the front of the full list for the crID. That list is fetched without a sort key, so with
// several definitions nothing here settles which one comes first.
BriefingDefinition* BriefingQueries::briefingDefinitionForCRIDInManagedObjectContext(const std::string& crID,
                                                                                     Context& context) {
    std::vector<BriefingDefinition*> all = allBriefingDefinitionsForCRIDInManagedObjectContext(crID, context);
    return all.empty() ? nullptr : all.front();
}

std::vector<BriefingDefinition*>
BriefingQueries::briefingDefinitionsWithCRIDManagedObjectContext(const std::string& crID, Context& context) {
    return listOf<BriefingDefinition>(parse("(crID == %@)", {crID}), context);
}

std::vector<BriefingDefinition*>
BriefingQueries::briefingDefinitionsWithServerPathManagedObjectContext(const std::string& serverPath,
                                                                       Context& context) {
    return listOf<BriefingDefinition>(parse("(serverPath == %@)", {serverPath}), context);
}

} // namespace corvane::coredata
