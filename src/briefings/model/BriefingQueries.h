/*
 * Declares the lookups by which the rest of the program finds briefings, descriptions and
 * definitions, and the rules built on them. All methods are static and the class declares no
 * fields, so each answer depends on the context passed in, or on the context of the object passed
 * in. The return type tells how absence is reported: a pointer is null, a plain vector is empty,
 * and an optional vector can also be none. Most methods only read;
 * unhideBriefingDescriptionIfBriefingIsActive and the repair method built on it write the hidden
 * flag.
 */
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include <vector>

#include "base/Date.h"
#include "briefings/model/BriefingState.h"
#include "core/services/CoreDataQueries.h"
#include "store/Predicate.h"

namespace corvane {
// Forward declarations are enough because the queries use these classes only through pointers and
// references; code that looks inside an answer must include the class's own header.
class Briefing;
class BriefingDefinition;
class BriefingDescription;
} // namespace corvane

namespace corvane::coredata {

// The fixed queries of briefings, their descriptions and definitions: which
// briefing is active, which may be activated or finalised, which wait for
// their package, and the states that count as recent, archived or finalised.
// Each query answers objects of its entity's class.
class BriefingQueries : public CoreDataQueries {
public:
    // ---- Briefings
    static std::vector<Briefing*> allBriefingsInManagedObjectContext(Context& context);
    // The base of the state, hash, server path and similar optional queries, which parse their
    // predicate and then come here. Check the optional before using the list: none means that no
    // answer was obtained, an empty list that nothing matched.
    static std::optional<std::vector<Briefing*>>
    briefingsWithPredicateInManagedObjectContext(const store::Predicate& predicate, Context& context);
    static std::optional<std::vector<Briefing*>> briefingsWithStateInManagedObjectContext(BriefingState state,
                                                                                          Context& context);
    static std::optional<std::vector<Briefing*>> briefingsForHashInManagedObjectContext(const std::string& packageHash,
                                                                                        Context& context);
    static std::optional<std::vector<Briefing*>>
    briefingsForServerPathInManagedObjectContext(const std::string& serverPath, Context& context);
    static std::optional<std::vector<Briefing*>>
    briefingsWithCRIDPackageHashInManagedObjectContext(const std::string& crID, const std::string& packageHash,
                                                       Context& context);
    static std::optional<std::vector<Briefing*>> briefingsAreDownloadedNotConfirmed(Context& context);
    static std::optional<std::vector<Briefing*>> allUnArchivedBriefingsInManagedObjectContext(Context& context);
    static std::vector<Briefing*> briefingsWithCRIDInManagedObjectContext(const std::string& crID, Context& context);
    static std::vector<Briefing*> briefingsForBriefingDefinitionServerPathWithContext(const std::string& definitionId,
                                                                                      Context& context);
    static std::vector<Briefing*> briefingsWithUnresolvedBriefingDefinitionInManagedObjectContext(Context& context);
    static Briefing* briefingForGUIDInManagedObjectContext(const std::string& guid, Context& context);
    static Briefing* briefingForDittoIDManagedObjectContext(const std::string& dittoID, Context& context);
    // Finds a briefing in state Active or ActiveCopy, and null means neither exists. A
    // FailoverCopy is reported by the next method instead, so code that must rule out all three
    // has to call both.
    static Briefing* activeBriefingInContext(Context& context);
    static Briefing* activeBriefingCopyInContext(Context& context);
    static std::vector<Briefing*> informativeMasterBriefingsInContext(Context& context);
    // Null has two meanings: a briefing is already active, or none is Ready.
    static Briefing* nextBriefingToBeActivatedInContext(Context& context);
    static std::optional<std::vector<Briefing*>> hiddenMasterBriefingsInManagedObjectContext(Context& context);
    static std::vector<Briefing*> unloadedBriefings(Context& context);
    // Together with the history query this divides the unloaded briefings by whether each is the
    // current one of its description.
    static std::vector<Briefing*> unloadedCurrentBriefingsInContext(Context& context);
    static std::vector<Briefing*> unloadedHistoryBriefingsInContext(Context& context);
    static std::vector<Briefing*> allBriefingsUninitializedInManagedObjectContext(Context& context);
    static std::vector<BriefingDescription*> allUnmergedBriefingDescriptionsInManagedObjectContext(Context& context);
    // The counts choose their states independently of the list queries, so read the predicate
    // before comparing a count with the length of a list.
    static Count countBriefingsActive(Context& context);
    static Count countBriefingsRecent(Context& context);
    static Count countBriefingsArchived(Context& context);
    static Count countBriefingsFinalized(Context& context);
    static Count countBriefingsMissing(Context& context);
    // With displayUUpdates false, briefings marked as isUUpdate are taken out of the count. The
    // description must be in a context, or the answer is an error.
    static Count countBriefingVersionsForBriefingDescriptionDisplayUUpdates(BriefingDescription& description,
                                                                            bool displayUUpdates);
    // Only answers whether activation is possible now; it changes no state. The answer depends on
    // the other briefings in the same context, so ask again after any of them has changed.
    static bool canActivateBriefing(Briefing& briefing);
    static bool canFinalizeBriefing(Briefing& briefing);
    // Writes to the description and answers whether it did.
    static bool unhideBriefingDescriptionIfBriefingIsActive(Briefing& briefing);
    // Applies the method above to the whole context and answers how many descriptions were
    // changed; a second run right after finds nothing more to do.
    static std::size_t repairHiddenActiveBriefingDescriptionsInManagedObjectContext(Context& context);

    // ---- Briefing descriptions and definitions
    static BriefingDescription* briefingDescriptionForCRIDInManagedObjectContext(const std::string& crID,
                                                                                 Context& context);
    static std::optional<std::vector<BriefingDescription*>>
    briefingDescriptionsForCRIDInManagedObjectContext(const std::string& crID, Context& context);
    static std::vector<BriefingDescription*> briefingDescriptionsWithStateStateChangeDateBeforeInManagedObjectContext(
        BriefingState state, base::Date before, Context& context);
    // `archived` set to true means archived ones are included, not that they are the only ones.
    static std::vector<BriefingDescription*>
    allBriefingDescriptionsWithArchvivedInManagedObjectContext(bool archived, Context& context);
    static std::vector<BriefingDefinition*> allBriefingDefinitionsInManagedObjectContext(Context& context);
    static std::vector<BriefingDefinition*> briefingDefinitionsInManagedObjectContext(Context& context);
    static std::vector<BriefingDefinition*> allBriefingDefinitionsForCRIDInManagedObjectContext(const std::string& crID,
                                                                                                Context& context);
    static BriefingDefinition* briefingDefinitionForCRIDInManagedObjectContext(const std::string& crID,
                                                                               Context& context);
    static std::vector<BriefingDefinition*> briefingDefinitionsWithCRIDManagedObjectContext(const std::string& crID,
                                                                                            Context& context);
    static std::vector<BriefingDefinition*>
    briefingDefinitionsWithServerPathManagedObjectContext(const std::string& serverPath, Context& context);
};

} // namespace corvane::coredata
