/*
 * Declares the fixed lookups that turn a briefing, an ID, a topic or a title into stored records
 * or a count. The functions are static and keep no state; nearly all take the context to search,
 * and the note count takes it from the briefing itself. Lists hold plain pointers to managed
 * objects, so callers do not delete them.
 */
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include <vector>

#include "core/services/CoreDataQueries.h"
#include "store/Predicate.h"

namespace corvane {
// Forward declarations are enough because the signatures use these classes just by pointer or
// reference; a caller that looks inside a result includes the class's own header.
class ArincDocument;
class ArincSubFolder;
class Briefing;
class BriefingDocument;
} // namespace corvane

namespace corvane::coredata {

// The fixed queries of the documents inside briefings: briefing documents,
// their clipboard entries and notes, and the ARINC records they come from.
// Each query answers objects of its entity's class.
class BriefingDocumentQueries : public CoreDataQueries {
public:
    // ---- Briefing documents and clipboard
    static std::vector<BriefingDocument*> allBriefingDocumentsInManagedObjectContext(Context& context);
    // No value is a different answer from an empty list, so check the optional before reading the
    // list.
    static std::optional<std::vector<BriefingDocument*>>
    briefingDocumentsWithPredicateInManagedObjectContext(const store::Predicate& predicate, Context& context);
    static std::optional<std::vector<BriefingDocument*>>
    unArchivedAndUnFinalizedBriefingDocumentsInManagedObjectContext(Context& context);
    static std::vector<BriefingDocument*>
    briefingDocumentsForIdInBriefingManagedObjectContext(const std::string& arincDocumentID, const Briefing& briefing,
                                                         Context& context);
    static Count countClipboardItemsForBriefingInManagedObjectContext(const Briefing& briefing, Context& context);
    // Takes no context because it uses the briefing's own, and answers an error when the briefing
    // has none.
    static Count countBriefingDocumentsWithNotesForBriefing(Briefing& briefing);

    // ---- ARINC records
    static std::vector<ArincDocument*> allArincDocumentsInManagedObjectContext(Context& context);
    static std::vector<ArincDocument*>
    allArincDocumentsWithoutBriefingDocumentsInManagedObjectContext(Context& context);
    static std::vector<ArincDocument*> arincDocumentsForBriefingInManagedObjectContext(const Briefing& briefing,
                                                                                       Context& context);
    static std::vector<ArincDocument*>
    arincDocumentsByTopicNameInBriefingManagedObjectContext(const std::string& topicName, const Briefing& briefing,
                                                            Context& context);
    static std::vector<ArincDocument*>
    arincTopicByNameInBriefingManagedObjectContext(const std::string& name, const Briefing& briefing, Context& context);
    // Null when the briefing has no EFF or no folder bears the title.
    static ArincSubFolder* arincSubFolderByTitleInBriefingManagedObjectContext(const std::string& title,
                                                                               const Briefing& briefing,
                                                                               Context& context);
};

} // namespace corvane::coredata
