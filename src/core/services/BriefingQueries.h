/*
 * Declares static queries and checks for the stages a briefing passes through. For activation,
 * nextBriefingToBeActivatedInContext proposes a candidate and canActivateBriefing decides; moving
 * the briefing to its new state is left to the caller, since no method here writes the state.
 * canFinalizeBriefing applies afterwards, once the briefing is in state 2. Methods that take a
 * briefing or description object need no context argument, because they get it from the object or
 * work on its fields alone. Optional lists can be absent, pointers can be null, and a Count can
 * hold an error.
 */
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "base/Date.h"
#include "core/services/CoreDataQueries.h"
#include "store/Predicate.h"

namespace corvane::coredata {

// The fixed queries of briefings, their descriptions and definitions: which
// briefing is active, which may be activated or finalised, which wait for
// their package, and the states that count as recent, archived or finalised.
class BriefingQueries : public CoreDataQueries {
public:
    // ---- Briefings
    static Objects allBriefingsInManagedObjectContext(Context& context);
    // Key paths in the predicate start at a briefing, for example briefingDescription.isHidden.
    static std::optional<Objects> briefingsWithPredicateInManagedObjectContext(const store::Predicate& predicate,
                                                                              Context& context);
    static std::optional<Objects> briefingsWithStateInManagedObjectContext(const std::string& state,
                                                                          Context& context);
    static std::optional<Objects> briefingsForHashInManagedObjectContext(const std::string& packageHash,
                                                                        Context& context);
    static std::optional<Objects> briefingsForServerPathInManagedObjectContext(const std::string& serverPath,
                                                                              Context& context);
    static std::optional<Objects> briefingsWithCRIDPackageHashInManagedObjectContext(const std::string& crID,
                                                                                    const std::string& packageHash,
                                                                                    Context& context);
    static std::optional<Objects> briefingsAreDownloadedNotConfirmed(Context& context);
    static std::optional<Objects> allUnArchivedBriefingsInManagedObjectContext(Context& context);
    static Objects briefingsWithCRIDInManagedObjectContext(const std::string& crID, Context& context);
    // The argument is compared with briefingDefinitionId, not with serverPath; use
    // briefingsForServerPathInManagedObjectContext to search by path.
    static Objects briefingsForBriefingDefinitionServerPathWithContext(const std::string& definitionId,
                                                                       Context& context);
    static Objects briefingsWithUnresolvedBriefingDefinitionInManagedObjectContext(Context& context);
    static Object* briefingForGUIDInManagedObjectContext(const std::string& guid, Context& context);
    static Object* briefingForDittoIDManagedObjectContext(const std::string& dittoID, Context& context);
    static Object* activeBriefingInContext(Context& context);
    static Object* activeBriefingCopyInContext(Context& context);
    static Objects informativeMasterBriefingsInContext(Context& context);
    static Object* nextBriefingToBeActivatedInContext(Context& context);
    static std::optional<Objects> hiddenMasterBriefingsInManagedObjectContext(Context& context);
    static Objects unloadedBriefings(Context& context);
    static Objects unloadedCurrentBriefingsInContext(Context& context);
    static Objects unloadedHistoryBriefingsInContext(Context& context);
    static Objects allBriefingsUninitializedInManagedObjectContext(Context& context);
    static Objects allUnmergedBriefingDescriptionsInManagedObjectContext(Context& context);
    static Count countBriefingsActive(Context& context);
    // Covers states 0 and 1, so briefings that wait for activation in state 1 are part of this
    // number.
    static Count countBriefingsRecent(Context& context);
    static Count countBriefingsArchived(Context& context);
    static Count countBriefingsFinalized(Context& context);
    // Looks at localURL_ alone, so a briefing that has it but lacks arincEFF is not counted here,
    // though unloadedBriefings can list it.
    static Count countBriefingsMissing(Context& context);
    // Holds a fetch error when the description has no context, so check the Count before using its
    // number.
    static Count countBriefingVersionsForBriefingDescriptionDisplayUUpdates(Object& description,
                                                                           bool displayUUpdates);
    // False for a briefing without a context, since the search for other active briefings cannot
    // be made.
    static bool canActivateBriefing(Object& briefing);
    // Looks at the briefing, its sections and its description only; unlike canActivateBriefing, it
    // does not consider other briefings.
    static bool canFinalizeBriefing(Object& briefing);
    // Sets the flag on the description object without calling a save, so a true result tells the
    // caller that there is a change to keep.
    static bool unhideBriefingDescriptionIfBriefingIsActive(Object& briefing);
    // Gives the number of descriptions it changed; zero means that no flag was touched.
    static std::size_t repairHiddenActiveBriefingDescriptionsInManagedObjectContext(Context& context);

    // ---- Briefing descriptions and definitions
    static Object* briefingDescriptionForCRIDInManagedObjectContext(const std::string& crID, Context& context);
    static std::optional<Objects> briefingDescriptionsForCRIDInManagedObjectContext(const std::string& crID,
                                                                                   Context& context);
    static Objects briefingDescriptionsWithStateStateChangeDateBeforeInManagedObjectContext(
        const std::string& state, base::Date before, Context& context);
    static Objects allBriefingDescriptionsWithArchvivedInManagedObjectContext(bool archived, Context& context);
    static Objects allBriefingDefinitionsInManagedObjectContext(Context& context);
    static Objects briefingDefinitionsInManagedObjectContext(Context& context);
    static Objects allBriefingDefinitionsForCRIDInManagedObjectContext(const std::string& crID, Context& context);
    // Null when no definition carries this crID.
    static Object* briefingDefinitionForCRIDInManagedObjectContext(const std::string& crID, Context& context);
    static Objects briefingDefinitionsWithCRIDManagedObjectContext(const std::string& crID, Context& context);
    static Objects briefingDefinitionsWithServerPathManagedObjectContext(const std::string& serverPath,
                                                                        Context& context);
};

} // namespace corvane::coredata
