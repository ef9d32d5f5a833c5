/*
 * Offers the document library's lookups, lists and counts as static functions that keep no state:
 * what a call works on comes in as a context, or as a folder to start from. Functions that take a
 * folder without a context use the folder's own context or follow its relationships. The return
 * type shows how a call can fail: Count can carry an error, a plain std::size_t comes from walking
 * objects and cannot, and a null Object* means that no object came back.
 */
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "core/services/CoreDataQueries.h"
#include "store/Predicate.h"

namespace corvane::coredata {

// The fixed queries of the document library: documents and their versions,
// folders and categories, favourites, system files and any library item. The
// shared predicates decide what counts as visible, unconfirmed and a notice;
// they are evaluated at call time.
class DocumentQueries : public CoreDataQueries {
public:
    // ---- Shared predicates
    static store::Predicate predicateForVisibleDocuments();
    // On its own it also matches expired and hidden documents; the counts of documents to confirm
    // therefore combine it with predicateForVisibleDocuments.
    static store::Predicate predicateForUnconfirmedDocuments();
    // Negated, it selects the notices, which is how the counts with a `notices` flag use it.
    static store::Predicate predicateForNonNoticesDocuments();

    // ---- Documents
    static Objects getAllDocuments(Context& context);
    static Objects getAllNeedToDownloadDocuments(Context& context);
    static Objects getAllDownloadDocuments(Context& context);
    static Objects getReleasedDocuments(Context& context);
    static Object* documentByIdAndContext(const std::string& fileID, Context& context);
    static Object* documentWithFileHashAndContext(const std::string& fileHash, Context& context);
    // Expects the folder names from the root down, followed by the file name. Each call fetches
    // all documents and rebuilds their paths, so avoid it in a loop.
    static Object* documentFromRelativePathInContext(const std::string& path, Context& context);
    static Dictionaries documentsDistinctFileHashAndContext(Context& context);
    // Stricter than documentsIndexedInContext with false: it also drops documents that are marked
    // as not searchable, are too large or have reached the limit for indexingStarted.
    static Objects documentsToBeIndexedInContext(Context& context);
    static Objects documentsIndexedInContext(bool indexed, Context& context);
    static Objects documentsWithUnhandledWatermarksInContext(Context& context);
    static Count countDocumentsMissing(Context& context);
    static Count countDocumentsDownloaded(Context& context);
    static Count countDocumentsReleased(Context& context);
    static Count countDocumentsIndexedInContext(bool indexed, Context& context);
    // Counts documents and not files, so documents that share one downloaded file each add 1.
    static Count countDocumentsAssociated(Context& context);
    static Count countDocumentsToConfirmWithNoticesDocuments(Context& context, bool withNotices);
    // `notices` selects either the notices or the other documents, never both. `days` sets how
    // long ago the last sync must lie at least.
    static Count countDocumentsToConfirmBeforeDaysCountForNoticesDocumentsInContext(int days, bool notices,
                                                                                     Context& context);
    static Count countDocumentsConfirmByDateForNoticesDocumentsInContext(bool notices, Context& context);
    static Count countNoticesToConfirmInContext(Context& context);
    static Count countNoticesInContext(Context& context);
    static Count countDocumentsInMemoFolderInContext(const std::string& memoFolder, Context& context);
    static Count countDocumentToConfirmInMemoFolderInContext(const std::string& memoFolder, Context& context);
    static Count countDocumentsConfirmByDateInMemoFolderInContext(const std::string& memoFolder, Context& context);
    // Covers documents directly in the folder and returns an error when the folder has no context.
    static Count countDocumentsToConfirmInFolder(Object& folder);
    static Count countDocumentsConfirmByDateInFolder(Object& folder);
    // Document groups among the subfolders are included as one item each, so the result can exceed
    // the number of documents.
    static std::size_t countVisibleDocumentsInFolder(const Object& folder);
    static Count countDocumetsConfirmed(Context& context);
    static Count countDocumetsPendingConfirmations(Context& context);
    static Count countMissingDocumentsWiFiOnly(Context& context);

    // ---- Document versions
    static Objects confirmedVersions(Context& context);
    static Objects allVersionsDownloadedInContext(bool downloaded, Context& context);
    static Objects allValidVersionsDownloadedInContext(bool downloaded, Context& context);
    static Objects allVersionsWithHashDistinctInContext(bool distinct, Context& context);
    static Dictionaries versionHashesDistinctInContext(Context& context);
    static Objects versionsForHashInContext(const std::string& fileHash, Context& context);
    static Object* versionByDocumentWithVersionNumberAndContext(const Object& document, const std::string& version,
                                                               Context& context);
    static Object* versionByCRUIIDAndContext(const std::string& crUIID, Context& context);

    // ---- Folders and categories
    static Objects getAllFolders(Context& context);
    static Object* folderByIdAndContext(const std::string& folderID, Context& context);
    static Object* noticesFolderInContext(Context& context);
    static Objects rootFoldersInContext(Context& context);
    static Objects subfoldersForFolderInManagedObjectContext(const Object& folder, Context& context);
    // Returns an empty list when the folder has no context, so an empty result does not prove that
    // there are no subfolders.
    static Objects visibleSubFoldersInFolder(Object& folder);
    // Searches down the tree on each call until it finds content, so deep trees with few documents
    // cost the most.
    static std::size_t countVisibleSubfoldersInFolder(const Object& folder);
    static Object* categorByIdAndContext(const std::string& categoryID, Context& context);

    // ---- Favourites
    static Object* favoriteWithCrUUIDInContext(const std::string& crUUID, Context& context);

    // ---- System files
    static Object* systemFileByNameAndContext(const std::string& name, Context& context);
    static Object* systemFileByTypeIDAndContext(const std::string& typeID, Context& context);
    // The optional keeps a missing result apart from an empty list, which the functions returning
    // plain Objects cannot do.
    static std::optional<Objects> allSystemFileInManagedObjectContext(Context& context);
    static Object* versionBySystemFileWithFileGuidAndContext(const Object& systemFile, const std::string& fileGuid,
                                                            Context& context);
    static Object* versionWithVersionIDAndContext(const std::string& versionID, Context& context);

    // ---- Any library item
    static Objects itemIsDownloadedNotConfirmedForEntityAndContext(const std::string& entityName, Context& context);
};

} // namespace corvane::coredata
