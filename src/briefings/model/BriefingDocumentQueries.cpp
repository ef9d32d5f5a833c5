/*
 * Builds the predicates for briefing documents, their favourites and notes, and ARINC records, and
 * hands them to the shared list, first and count helpers. Two routes lead to a briefing: briefing
 * documents and favourites mostly go through their section, while ARINC records go through their
 * folder and its EFF. Values are passed as arguments beside the format text instead of being
 * joined into it, so quotes in a topic or title cannot change a condition.
 */
#include "briefings/model/BriefingDocumentQueries.h"

#include "briefings/model/ArincDocument.h"
#include "briefings/model/ArincSubFolder.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDocument.h"
#include "briefings/model/BriefingDocumentFavorite.h"
#include "core/services/CoreDataQuerySupport.h"
#include "store/ManagedObject.h"
#include "store/StoreError.h"

namespace corvane::coredata {

namespace {

// The entity that these queries count.
constexpr const char* kBriefingDocumentFavorite = BriefingDocumentFavorite::kEntityName;

} // namespace

// ---- Briefing documents and clipboard ----------------------------------------------------------

std::vector<BriefingDocument*> BriefingDocumentQueries::allBriefingDocumentsInManagedObjectContext(Context& context) {
    return listOf<BriefingDocument>(std::nullopt, context);
}

std::optional<std::vector<BriefingDocument*>>
BriefingDocumentQueries::briefingDocumentsWithPredicateInManagedObjectContext(const Predicate& predicate,
                                                                              Context& context) {
    return listOrNoneOf<BriefingDocument>(predicate, context);
}

std::optional<std::vector<BriefingDocument*>>
BriefingDocumentQueries::unArchivedAndUnFinalizedBriefingDocumentsInManagedObjectContext(Context& context) {
    // A document passes when all three comparisons hold, so documents of closed copies are left
    // out along with those of archived and finalized briefings. The state is reached through the
    // ARINC document's folder and EFF, not through the section.
    auto p = parse("(arincDocument.subFolder.eff_.briefing_.state != %@) && "
                   "(arincDocument.subFolder.eff_.briefing_.state != %@) && "
                   "(arincDocument.subFolder.eff_.briefing_.state != %@)",
                   {briefingStateText(BriefingState::Archived), briefingStateText(BriefingState::Finalized),
                    briefingStateText(BriefingState::ClosedCopy)});
    if (!p) {
        return std::nullopt;
    }
    return briefingDocumentsWithPredicateInManagedObjectContext(*p, context);
}

std::vector<BriefingDocument*> BriefingDocumentQueries::briefingDocumentsForIdInBriefingManagedObjectContext(
    const std::string& arincDocumentID, const Briefing& briefing, Context& context) {
    // One ARINC document can be placed in several sections of a briefing, hence a list: an ID used
    // in two sections gives two briefing documents.
    return listOf<BriefingDocument>(
        parse("(section.briefing==%@) && (arincDocument.id == %@)", {objectValue(briefing), arincDocumentID}), context);
}

Count BriefingDocumentQueries::countClipboardItemsForBriefingInManagedObjectContext(const Briefing& briefing,
                                                                                    Context& context) {
    // Favourite records are counted, not documents: a document marked as a whole and at two
    // anchors adds three.
    return count(kBriefingDocumentFavorite,
                 parse("(isFavorite==YES && briefingDocument.section.briefing == %@)", {objectValue(briefing)}),
                 context);
}

Count BriefingDocumentQueries::countBriefingDocumentsWithNotesForBriefing(Briefing& briefing) {
    auto* context = briefing.managedObjectContext();
    if (!context) {
        // A briefing outside a context cannot be queried, and an error keeps that case apart from
        // a real count of zero.
        return store::storeError(store::kErrorFetch, "The briefing has no context");
    }
    // The note test has two halves because a note can be missing or stored as an empty text, and
    // neither should count. As records are counted, notes on two anchors of one document add two.
    return count(kBriefingDocumentFavorite,
                 parse("((note!=%@ AND note!='') AND (briefingDocument.section.briefing == %@))",
                       {kNone, objectValue(briefing)}),
                 *context);
}

// ---- ARINC records -----------------------------------------------------------------------------

std::vector<ArincDocument*> BriefingDocumentQueries::allArincDocumentsInManagedObjectContext(Context& context) {
    return listOf<ArincDocument>(std::nullopt, context);
}

std::vector<ArincDocument*>
BriefingDocumentQueries::allArincDocumentsWithoutBriefingDocumentsInManagedObjectContext(Context& context) {
    // The search spans the whole context, so it finds ARINC documents of any briefing that no
    // briefing document refers to.
    return listOf<ArincDocument>(parse("(briefingDocuments.@count == 0)"), context);
}

std::vector<ArincDocument*>
BriefingDocumentQueries::arincDocumentsForBriefingInManagedObjectContext(const Briefing& briefing, Context& context) {
    return listOf<ArincDocument>(parse("subFolder.eff_.briefing_ == %@", {objectValue(briefing)}), context);
}

std::vector<ArincDocument*> BriefingDocumentQueries::arincDocumentsByTopicNameInBriefingManagedObjectContext(
    const std::string& topicName, const Briefing& briefing, Context& context) {
    // The topic name must match exactly, and the briefing condition is needed because different
    // briefings can use the same topic name.
    return listOf<ArincDocument>(
        parse("(topic.name==%@ && subFolder.eff_.briefing_== %@)", {topicName, objectValue(briefing)}), context);
}

std::vector<ArincDocument*>
BriefingDocumentQueries::arincTopicByNameInBriefingManagedObjectContext(const std::string& name,
                                                                        const Briefing& briefing, Context& context) {
    // An ARINC document has no name of its own; the name is its topic's.
    return arincDocumentsByTopicNameInBriefingManagedObjectContext(name, briefing, context);
}

ArincSubFolder* BriefingDocumentQueries::arincSubFolderByTitleInBriefingManagedObjectContext(const std::string& title,
                                                                                             const Briefing& briefing,
                                                                                             Context& context) {
    const Object* eff = briefing.toOne("arincEFF");
    if (!eff) {
        // Without an EFF "eff_ == nil" would match every root folder.
        return nullptr;
    }
    // A folder may be tied to the EFF by either relation; folders added below the root are given
    // eff_, so testing eff alone would miss them.
    return firstOf<ArincSubFolder>(parse("title==%@ && (eff_== %@ || eff== %@)", {title, Value(eff), Value(eff)}),
                                   context);
}

} // namespace corvane::coredata
