/*
 * Declares static lookups that need no instance. The caller supplies the context, except for the
 * count of notes, which takes it from the briefing. Results come as a plain list, an optional list
 * that may be absent, a Count that may hold a store error, or a single pointer that may be null,
 * so each kind needs its own check.
 */
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "core/services/CoreDataQueries.h"
#include "store/Predicate.h"

namespace corvane::coredata {

// The fixed queries of the documents inside briefings: briefing documents,
// their clipboard entries and notes, and the ARINC records they come from.
class BriefingDocumentQueries : public CoreDataQueries {
public:
    // ---- Briefing documents and clipboard
    static Objects allBriefingDocumentsInManagedObjectContext(Context& context);
    static std::optional<Objects> briefingDocumentsWithPredicateInManagedObjectContext(
        const store::Predicate& predicate, Context& context);
    // Absent when the built-in condition does not parse; an empty list means that no document
    // qualified.
    static std::optional<Objects> unArchivedAndUnFinalizedBriefingDocumentsInManagedObjectContext(Context& context);
    static Objects briefingDocumentsForIdInBriefingManagedObjectContext(const std::string& arincDocumentID,
                                                                        const Object& briefing, Context& context);
    static Count countClipboardItemsForBriefingInManagedObjectContext(const Object& briefing, Context& context);
    // The briefing must belong to a context, otherwise the Count holds a fetch error.
    static Count countBriefingDocumentsWithNotesForBriefing(Object& briefing);

    // ---- ARINC records
    static Objects allArincDocumentsInManagedObjectContext(Context& context);
    static Objects allArincDocumentsWithoutBriefingDocumentsInManagedObjectContext(Context& context);
    static Objects arincDocumentsForBriefingInManagedObjectContext(const Object& briefing, Context& context);
    static Objects arincDocumentsByTopicNameInBriefingManagedObjectContext(const std::string& topicName,
                                                                          const Object& briefing, Context& context);
    static Objects arincTopicByNameInBriefingManagedObjectContext(const std::string& name, const Object& briefing,
                                                                 Context& context);
    // Null for a briefing that has no EFF, so test the pointer before use.
    static Object* arincSubFolderByTitleInBriefingManagedObjectContext(const std::string& title,
                                                                      const Object& briefing, Context& context);
};

} // namespace corvane::coredata
