/*
 * Groups lookups, counts and a few changing operations on stored objects behind static functions,
 * so the class keeps no state and everything a call works on arrives through its arguments. A
 * caller hands in a context, or an object that leads to one, and gets back raw object pointers,
 * rows of values or a number. The return type fixes how much the caller can learn about a failure:
 * a Count carries an error, while a plain list, a pointer or a bare number cannot. Most functions
 * merely borrow their context by reference; the deferred save takes a shared pointer because its
 * work outlasts the call.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Date.h"
#include "base/Error.h"
#include "base/Result.h"
#include "store/Predicate.h"
#include "store/SortDescriptor.h"
#include "store/Value.h"

namespace store {
// Declarations are enough here because the header uses both types through pointers and references
// alone. Code that calls into an object or casts it to an entity class has to include the full
// definition itself.
class ManagedObject;
class ManagedObjectContext;
} // namespace store

namespace corvane {

// The fixed queries of the app over the model "datastoreModel": one place
// holds the predicates that decide what counts as visible, unconfirmed,
// missing, active or archived. Every query runs synchronously in the context
// it is given (or the context of the object given), on that context's queue.
//
// Results: a list (empty when the fetch failed; the failure is logged), an
// optional list where "nothing" is none too, the first match or none, or a
// count that is an error when the count failed. Objects are of the entity's
// class (dynamic_cast to Document, Briefing, ...).
class CoreDataHelper {
public:
    using Context = store::ManagedObjectContext;
    using Object = store::ManagedObject;
    using Objects = std::vector<Object*>;
    using Count = base::Result<std::size_t>;
    using Dictionaries = std::vector<std::map<std::string, store::Value>>;

    // ---- Generic operations
    static std::optional<Objects> searchObjectsForEntityWithPredicateSortDescriptorsContext(
        const std::string& entityName, const std::optional<store::Predicate>& predicate,
        const std::vector<store::SortDescriptor>& sortDescriptors, Context& context);
    // Takes one key and one direction where the function above takes a list of descriptors, so use
    // the other one when ties need a second key. A result of none covers both "no match" and
    // "failed"; do not read it as proof that the store is empty.
    static std::optional<Objects> searchObjectsForEntityWithPredicateAndSortKeyAndSortAscendingAndContext(
        const std::string& entityName, const std::optional<store::Predicate>& predicate, const std::string& sortKey,
        bool ascending, Context& context);
    // There is no predicate parameter, so a caller who needs only some of the objects should use
    // one of the two searches above instead of filtering afterwards.
    static std::optional<Objects> getObjectsForEntityWithSortKeyAndSortAscendingAndContext(
        const std::string& entityName, const std::string& sortKey, bool ascending, Context& context);
    // The test "if (!count)" asks for an error, not for zero. A successful count of 0 passes it,
    // so test for the error first and read the number afterwards.
    static Count countForEntityWithPredicateAndContext(const std::string& entityName,
                                                       const std::optional<store::Predicate>& predicate,
                                                       Context& context);
    // The entity name is plain text, which the compiler cannot check against the model; a misspelt
    // name still builds.
    static Count countForEntityAndContext(const std::string& entityName, Context& context);
    // Deletes one by one so that delete rules and change tracking apply; does not save.
    static bool deleteAllObjectsForEntityAndContext(const std::string& entityName, Context& context);
    // Saves at once when there are changes (call on the context's queue).
    static base::Result<void> saveContext(Context* context);
    // Saves later on the context's queue; the handler gets none or the error.
    // With no context nothing happens and the handler is not called.
    static void saveContextWithCompletionHandler(const std::shared_ptr<Context>& context,
                                                 std::function<void(std::optional<base::Error>)> handler);

    // ---- Shared predicates over documents (evaluated at call time)
    static store::Predicate predicateForVisibleDocuments();
    // Like its two neighbours it needs no context and returns its predicate by value, so it can be
    // built before the context is chosen and handed to the generic search or count above.
    static store::Predicate predicateForUnconfirmedDocuments();
    static store::Predicate predicateForNonNoticesDocuments();

    // ---- Documents
    static Objects getAllDocuments(Context& context);
    // In the functions that return a plain list, an empty vector may also mean that the fetch
    // failed. Code that deletes or resets something because nothing was found must not rest on
    // that alone.
    static Objects getAllNeedToDownloadDocuments(Context& context);
    static Objects getAllDownloadDocuments(Context& context);
    static Objects getReleasedDocuments(Context& context);
    // Returns a null pointer when there is no match. Since dynamic_cast turns null into null, one
    // check after the cast covers both a missing object and one of another class.
    static Object* documentByIdAndContext(const std::string& fileID, Context& context);
    // With several matches the caller gets just one, and no sort parameter lets it choose which.
    // Where duplicates matter, use a function that returns a list.
    static Object* documentWithFileHashAndContext(const std::string& fileHash, Context& context);
    static Object* documentFromRelativePathInContext(const std::string& path, Context& context);
    // Yields rows of named values, not objects, so there is nothing here to modify or delete. Read
    // a row with find() or at(), since operator[] on a map adds an entry for a key that is not
    // there.
    static Dictionaries documentsDistinctFileHashAndContext(Context& context);
    static Objects documentsToBeIndexedInContext(Context& context);
    // The flag comes before the context, as it does in the matching count further down, so the
    // list and its count can be called with the same arguments.
    static Objects documentsIndexedInContext(bool indexed, Context& context);
    static Objects documentsWithUnhandledWatermarksInContext(Context& context);
    static Count countDocumentsMissing(Context& context);
    static Count countDocumentsDownloaded(Context& context);
    static Count countDocumentsReleased(Context& context);
    static Count countDocumentsIndexedInContext(bool indexed, Context& context);
    static Count countDocumentsAssociated(Context& context);
    // The context comes first here and last in the next functions. Mixing up the order fails to
    // compile, because a context does not convert to bool.
    static Count countDocumentsToConfirmWithNoticesDocuments(Context& context, bool withNotices);
    // Keep the order of the first two arguments in mind, because int and bool convert into each
    // other silently. A call with (true, 7, context) compiles and arrives as days = 1 and notices
    // = true.
    static Count countDocumentsToConfirmBeforeDaysCountForNoticesDocumentsInContext(int days, bool notices,
                                                                                     Context& context);
    static Count countDocumentsConfirmByDateForNoticesDocumentsInContext(bool notices, Context& context);
    static Count countNoticesToConfirmInContext(Context& context);
    static Count countNoticesInContext(Context& context);
    // This function and the next two identify the memo folder by text, while the folder counts
    // further down take the folder object itself.
    static Count countDocumentsInMemoFolderInContext(const std::string& memoFolder, Context& context);
    static Count countDocumentToConfirmInMemoFolderInContext(const std::string& memoFolder, Context& context);
    static Count countDocumentsConfirmByDateInMemoFolderInContext(const std::string& memoFolder, Context& context);
    // No context is passed because the folder brings its own, so the call belongs on the queue of
    // that context.
    static Count countDocumentsToConfirmInFolder(Object& folder);
    static Count countDocumentsConfirmByDateInFolder(Object& folder);
    // Returns a bare number from a read-only folder. Unlike the Count functions around it, it has
    // no way to report a failure, so its result needs no error test and offers none.
    static std::size_t countVisibleDocumentsInFolder(const Object& folder);
    static Count countDocumetsConfirmed(Context& context);
    static Count countDocumetsPendingConfirmations(Context& context);
    static Count countMissingDocumentsWiFiOnly(Context& context);

    // ---- Document versions
    static Objects confirmedVersions(Context& context);
    // One function serves both values of the flag. A bare true or false says little at the call
    // site, so name the value there when it is not obvious.
    static Objects allVersionsDownloadedInContext(bool downloaded, Context& context);
    static Objects allValidVersionsDownloadedInContext(bool downloaded, Context& context);
    static Objects allVersionsWithHashDistinctInContext(bool distinct, Context& context);
    // Gives rows of values like the distinct query over documents; to get from a hash to objects,
    // pass it on to the next function.
    static Dictionaries versionHashesDistinctInContext(Context& context);
    static Objects versionsForHashInContext(const std::string& fileHash, Context& context);
    // The version is text even though the name speaks of a number. As strings "2" and "2.0" are
    // unequal, and "10" sorts before "9".
    static Object* versionByDocumentWithVersionNumberAndContext(const Object& document, const std::string& version,
                                                               Context& context);
    static Object* versionByCRUIIDAndContext(const std::string& crUIID, Context& context);

    // ---- Folders and categories
    static Objects getAllFolders(Context& context);
    static Object* folderByIdAndContext(const std::string& folderID, Context& context);
    // Takes no key, so the choice of folder is fixed inside the function; the caller still has to
    // handle a null result.
    static Object* noticesFolderInContext(Context& context);
    static Objects rootFoldersInContext(Context& context);
    // Reads a const folder and needs the context passed separately. The next function takes a
    // mutable folder and no context, so the two are not interchangeable at a call site.
    static Objects subfoldersForFolderInManagedObjectContext(const Object& folder, Context& context);
    static Objects visibleSubFoldersInFolder(Object& folder);
    // Counts without a context and without an error, in the same way as the count of visible
    // documents in a folder.
    static std::size_t countVisibleSubfoldersInFolder(const Object& folder);
    static Object* categorByIdAndContext(const std::string& categoryID, Context& context);

    // ---- Favourites
    static Object* favoriteWithCrUUIDInContext(const std::string& crUUID, Context& context);

    // ---- System files
    static Object* systemFileByNameAndContext(const std::string& name, Context& context);
    // Names, type IDs, GUIDs and version IDs in this group are all plain strings, so passing one
    // kind where another is expected compiles without a warning.
    static Object* systemFileByTypeIDAndContext(const std::string& typeID, Context& context);
    static std::optional<Objects> allSystemFileInManagedObjectContext(Context& context);
    static Object* versionBySystemFileWithFileGuidAndContext(const Object& systemFile, const std::string& fileGuid,
                                                            Context& context);
    static Object* versionWithVersionIDAndContext(const std::string& versionID, Context& context);

    // ---- eReports
    static Count countEReportsWithStateInContext(const std::string& state, Context& context);
    // This count and the three after it take no state from the caller. For a state they do not
    // cover, use the function above, which accepts it as text.
    static Count countEReportsTemplate(Context& context);
    static Count countEReportsDrafts(Context& context);
    static Count countEReportsPending(Context& context);
    static Count countEReportsArchive(Context& context);
    static std::optional<Objects> eReportsWithStateInManagedObjectContext(const std::string& state, Context& context);
    static std::optional<Objects> allEReportsInManagedObjectContext(Context& context);
    static Objects allEReportsWithoutFilesInManagedObjectContext(Context& context);
    static Object* eFormFromRelativePathInContext(const std::string& serverPath, Context& context);
    static Objects eFormsIndexedInContext(bool indexed, Context& context);
    // The date is optional but has no default argument, so a caller without a date must pass
    // nullopt explicitly. The result is a single object or null.
    static Object* eReportWithGUIDSubmittedDateManagedObjectContext(const std::string& guid,
                                                                   const std::optional<base::Date>& submittedDate,
                                                                   Context& context);
    // The GUID and the state are neighbouring strings, and swapping them compiles. Several reports
    // can come back, unlike from the function above.
    static Objects eReportWithGUIDStateManagedObjectContext(const std::string& guid, const std::string& state,
                                                            Context& context);

    // ---- Any library item
    static Objects itemIsDownloadedNotConfirmedForEntityAndContext(const std::string& entityName, Context& context);

    // ---- Weblinks
    static Objects allWebLinksInContext(Context& context);
    static Objects allSyncLinksInContext(Context& context);
    static Objects weblinkWithIDInContext(const std::string& linkEntryID, Context& context);
    static Object* homeTabLinkItemInContext(Context& context);
    // None and an empty string are different results: an optional that holds "" still tests true.
    // Check for both before using the text as an address.
    static std::optional<std::string> homeTabURL(Context& context);
    static Object* autoSyncLinkItemInContext(Context& context);
    static Objects webLinksIndexedInContext(bool indexed, Context& context);

    // ---- Messages and news
    static Count countNewMessages(Context& context);
    static Object* messageForMessageIdInContext(const std::string& messageID, Context& context);
    static Object* newsByIdAndContext(const std::string& newsEntryID, Context& context);
    static std::optional<Objects> allNewsInManagedObjectContext(Context& context);
    static Count countNewsMissing(Context& context);
    // Expects the news ID before the version ID, both as strings. The next function takes the news
    // object itself, which rules out that mix-up.
    static Object* versionByNewsIDWithVersionIDAndContext(const std::string& newsID, const std::string& versionID,
                                                         Context& context);
    static Object* versionByNewsWithVersionNumberAndContext(const Object& news, const std::string& revision,
                                                           Context& context);

    // ---- Briefings
    static Objects allBriefingsInManagedObjectContext(Context& context);
    // The predicate is required here, whereas the generic search accepts none. Callers who want
    // every briefing use the function above, which returns a plain list instead of an optional
    // one.
    static std::optional<Objects> briefingsWithPredicateInManagedObjectContext(const store::Predicate& predicate,
                                                                              Context& context);
    static std::optional<Objects> briefingsWithStateInManagedObjectContext(const std::string& state,
                                                                          Context& context);
    static std::optional<Objects> briefingsForHashInManagedObjectContext(const std::string& packageHash,
                                                                        Context& context);
    static std::optional<Objects> briefingsForServerPathInManagedObjectContext(const std::string& serverPath,
                                                                              Context& context);
    // Narrows by two strings, the CRID first and the package hash second; the compiler does not
    // notice when they are exchanged.
    static std::optional<Objects> briefingsWithCRIDPackageHashInManagedObjectContext(const std::string& crID,
                                                                                    const std::string& packageHash,
                                                                                    Context& context);
    static std::optional<Objects> briefingsAreDownloadedNotConfirmed(Context& context);
    static std::optional<Objects> allUnArchivedBriefingsInManagedObjectContext(Context& context);
    static Objects briefingsWithCRIDInManagedObjectContext(const std::string& crID, Context& context);
    static Objects briefingsForBriefingDefinitionServerPathWithContext(const std::string& definitionId,
                                                                       Context& context);
    static Objects briefingsWithUnresolvedBriefingDefinitionInManagedObjectContext(Context& context);
    static Object* briefingForGUIDInManagedObjectContext(const std::string& guid, Context& context);
    static Object* briefingForDittoIDManagedObjectContext(const std::string& dittoID, Context& context);
    // Reports a single object or null, so a caller cannot tell from the result whether more than
    // one briefing would have matched.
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
    static Count countBriefingsRecent(Context& context);
    static Count countBriefingsArchived(Context& context);
    static Count countBriefingsFinalized(Context& context);
    static Count countBriefingsMissing(Context& context);
    // The flag is part of the question, so a total over both of its values takes two calls, each
    // with its own error test.
    static Count countBriefingVersionsForBriefingDescriptionDisplayUUpdates(Object& description,
                                                                           bool displayUUpdates);
    // A bool carries no reason. Where the user must be told why the answer is no, the caller has
    // to find that out separately.
    static bool canActivateBriefing(Object& briefing);
    static bool canFinalizeBriefing(Object& briefing);
    static bool unhideBriefingDescriptionIfBriefingIsActive(Object& briefing);
    static std::size_t repairHiddenActiveBriefingDescriptionsInManagedObjectContext(Context& context);

    // ---- Briefing descriptions and definitions
    static Object* briefingDescriptionForCRIDInManagedObjectContext(const std::string& crID, Context& context);
    static std::optional<Objects> briefingDescriptionsForCRIDInManagedObjectContext(const std::string& crID,
                                                                                   Context& context);
    // The date is required and passed by value, unlike the optional submitted date of the eReport
    // lookup. The state comes first, then the date.
    static Objects briefingDescriptionsWithStateStateChangeDateBeforeInManagedObjectContext(
        const std::string& state, base::Date before, Context& context);
    static Objects allBriefingDescriptionsWithArchvivedInManagedObjectContext(bool archived, Context& context);
    static Objects allBriefingDefinitionsInManagedObjectContext(Context& context);
    static Objects briefingDefinitionsInManagedObjectContext(Context& context);
    static Objects allBriefingDefinitionsForCRIDInManagedObjectContext(const std::string& crID, Context& context);
    // Use this form when one definition is enough, and the list form above when several with the
    // same CRID have to be handled.
    static Object* briefingDefinitionForCRIDInManagedObjectContext(const std::string& crID, Context& context);
    static Objects briefingDefinitionsWithCRIDManagedObjectContext(const std::string& crID, Context& context);
    static Objects briefingDefinitionsWithServerPathManagedObjectContext(const std::string& serverPath,
                                                                        Context& context);

    // ---- Briefing documents and clipboard
    static Objects allBriefingDocumentsInManagedObjectContext(Context& context);
    static std::optional<Objects> briefingDocumentsWithPredicateInManagedObjectContext(
        const store::Predicate& predicate, Context& context);
    static std::optional<Objects> unArchivedAndUnFinalizedBriefingDocumentsInManagedObjectContext(Context& context);
    // The text, the briefing and the context have three different types, so arguments in the wrong
    // order do not compile.
    static Objects briefingDocumentsForIdInBriefingManagedObjectContext(const std::string& arincDocumentID,
                                                                        const Object& briefing, Context& context);
    static Count countClipboardItemsForBriefingInManagedObjectContext(const Object& briefing, Context& context);
    // Needs no context argument, in contrast to the clipboard count above, and takes the briefing
    // by mutable reference, so a const briefing cannot be passed.
    static Count countBriefingDocumentsWithNotesForBriefing(Object& briefing);

    // ---- ARINC records
    static Objects allArincDocumentsInManagedObjectContext(Context& context);
    static Objects allArincDocumentsWithoutBriefingDocumentsInManagedObjectContext(Context& context);
    static Objects arincDocumentsForBriefingInManagedObjectContext(const Object& briefing, Context& context);
    static Objects arincDocumentsByTopicNameInBriefingManagedObjectContext(const std::string& topicName,
                                                                          const Object& briefing, Context& context);
    // A topic name yields a list even though the function name is singular; the subfolder lookup
    // below yields one object or null.
    static Objects arincTopicByNameInBriefingManagedObjectContext(const std::string& name, const Object& briefing,
                                                                 Context& context);
    static Object* arincSubFolderByTitleInBriefingManagedObjectContext(const std::string& title,
                                                                      const Object& briefing, Context& context);
};

} // namespace corvane
