/*
 * Fetches and counts briefing documents, their favourite entries and ARINC records with fixed
 * conditions, keeping no state between calls. Conditions are built with parse() and passed on with
 * the entity name and the context to a shared list, first or count helper. A briefing is reached
 * by two routes: through section.briefing from a briefing document, and through
 * subFolder.eff_.briefing_ from an ARINC record. Methods with an optional result can give no list
 * at all, which is different from an empty list.
 */
#include "core/services/BriefingDocumentQueries.h"

#include "core/services/CREntityNames.h"
#include "core/services/CoreDataQuerySupport.h"
#include "store/ManagedObject.h"
#include "store/StoreError.h"

namespace corvane::coredata {

namespace {

// The entities that these queries fetch.
constexpr const char* kArincDocument = CREntityNames::kArincDocument;
constexpr const char* kArincSubFolder = CREntityNames::kArincSubFolder;
constexpr const char* kBriefingDocument = CREntityNames::kBriefingDocument;
constexpr const char* kBriefingDocumentFavorite = CREntityNames::kBriefingDocumentFavorite;

} // namespace

// ---- Briefing documents and clipboard ----------------------------------------------------------

Objects BriefingDocumentQueries::allBriefingDocumentsInManagedObjectContext(Context& context) {
    return list(kBriefingDocument, std::nullopt, context);
}

std::optional<Objects> BriefingDocumentQueries::briefingDocumentsWithPredicateInManagedObjectContext(
    const Predicate& predicate, Context& context) {
    return listOrNone(kBriefingDocument, predicate, context);
}

// Judges the briefing that is reached through the ARINC record, not through the section. The three
// inequalities must hold together: state 5 fails the second one and drops the document, while
// state 2 passes all three. States 7 and 5 are those that BriefingQueries counts as archived and
// finalised.
std::optional<Objects> BriefingDocumentQueries::unArchivedAndUnFinalizedBriefingDocumentsInManagedObjectContext(
    Context& context) {
    auto p = parse("(arincDocument.subFolder.eff_.briefing_.state != %@) && "
                   "(arincDocument.subFolder.eff_.briefing_.state != %@) && "
                   "(arincDocument.subFolder.eff_.briefing_.state != %@)",
                   {"7", "5", "6"});
    // A condition that does not parse gives no list, and the dereference below relies on this
    // check.
    if (!p) {
        return std::nullopt;
    }
    return briefingDocumentsWithPredicateInManagedObjectContext(*p, context);
}

// The id is that of the linked ARINC record, while the briefing is matched through the document's
// section.
Objects BriefingDocumentQueries::briefingDocumentsForIdInBriefingManagedObjectContext(const std::string& arincDocumentID,
                                                                             const Object& briefing,
                                                                             Context& context) {
    return list(kBriefingDocument,
                parse("(section.briefing==%@) && (arincDocument.id == %@)", {Value(&briefing), arincDocumentID}),
                context);
}

// Entries of this entity can carry a note as well as the favourite flag, so the isFavorite test
// keeps entries that have only a note out of the count.
Count BriefingDocumentQueries::countClipboardItemsForBriefingInManagedObjectContext(const Object& briefing,
                                                                                          Context& context) {
    return count(kBriefingDocumentFavorite,
                 parse("(isFavorite==YES && briefingDocument.section.briefing == %@)", {Value(&briefing)}), context);
}

Count BriefingDocumentQueries::countBriefingDocumentsWithNotesForBriefing(Object& briefing) {
    auto* context = briefing.managedObjectContext();
    // Without a context the count cannot run, so the caller gets a fetch error and not a zero that
    // would read as "no notes".
    if (!context) {
        return store::storeError(store::kErrorFetch, "The briefing has no context");
    }
    return count(kBriefingDocumentFavorite,
                 parse("((note!=%@ AND note!='') AND (briefingDocument.section.briefing == %@))",
                       {kNone, Value(&briefing)}),
                 *context);
}

// ---- ARINC records -----------------------------------------------------------------------------

Objects BriefingDocumentQueries::allArincDocumentsInManagedObjectContext(Context& context) {
    return list(kArincDocument, std::nullopt, context);
}

Objects BriefingDocumentQueries::allArincDocumentsWithoutBriefingDocumentsInManagedObjectContext(Context& context) {
    return list(kArincDocument, parse("(briefingDocuments.@count == 0)"), context);
}

Objects BriefingDocumentQueries::arincDocumentsForBriefingInManagedObjectContext(const Object& briefing, Context& context) {
    return list(kArincDocument, parse("subFolder.eff_.briefing_ == %@", {Value(&briefing)}), context);
}

Objects BriefingDocumentQueries::arincDocumentsByTopicNameInBriefingManagedObjectContext(const std::string& topicName,
                                                                                const Object& briefing,
                                                                                Context& context) {
    return list(kArincDocument,
                parse("(topic.name==%@ && subFolder.eff_.briefing_== %@)", {topicName, Value(&briefing)}), context);
}

Objects BriefingDocumentQueries::arincTopicByNameInBriefingManagedObjectContext(const std::string& name,
                                                                       const Object& briefing, Context& context) {
    // An ARINC document has no name of its own; the name is its topic's.
    return arincDocumentsByTopicNameInBriefingManagedObjectContext(name, briefing, context);
}

Object* BriefingDocumentQueries::arincSubFolderByTitleInBriefingManagedObjectContext(const std::string& title,
                                                                            const Object& briefing,
                                                                            Context& context) {
    const Object* eff = briefing.toOne("arincEFF");
    if (!eff) {
        // Without an EFF "eff_ == nil" would match every root folder.
        return nullptr;
    }
    // A folder matches by either relation, eff_ or eff, and the same EFF is passed twice because
    // each %@ takes its own argument. The title alone could also match folders of other briefings.
    return first(kArincSubFolder, parse("title==%@ && (eff_== %@ || eff== %@)", {title, Value(eff), Value(eff)}),
                 context);
}

} // namespace corvane::coredata
