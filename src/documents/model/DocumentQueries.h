#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <vector>

#include "core/services/CoreDataQueries.h"
#include "store/ObjectID.h"
#include "store/Predicate.h"
#include "store/ReadOnlyRows.h"

namespace corvane {
class BaseItem;
class Document;
class DocumentCategory;
class DocumentVersion;
class Favorite;
class Folder;
class SystemFile;
class SystemFileVersion;
} // namespace corvane

namespace corvane::coredata {

// The fixed queries of the document library: documents and their versions,
// folders and categories, favourites, system files and any library item. The
// shared predicates decide what counts as visible, unconfirmed and a notice;
// they are evaluated at call time. Each query answers objects of its
// entity's class.
class DocumentQueries : public CoreDataQueries {
public:
    // ---- Shared predicates
    static store::Predicate predicateForVisibleDocuments();
    static store::Predicate predicateForUnconfirmedDocuments();
    static store::Predicate predicateForNonNoticesDocuments();

    // ---- Documents
    static std::vector<Document*> getAllDocuments(Context& context);
    static std::vector<Document*> getAllNeedToDownloadDocuments(Context& context);
    static std::vector<Document*> getAllDownloadDocuments(Context& context);
    static std::vector<Document*> getReleasedDocuments(Context& context);
    static Document* documentByIdAndContext(const std::string& fileID, Context& context);
    static Document* documentWithFileHashAndContext(const std::string& fileHash, Context& context);
    static Document* documentFromRelativePathInContext(const std::string& path, Context& context);
    static Dictionaries documentsDistinctFileHashAndContext(Context& context);
    // Pages of getAllNeedToDownloadDocuments, for a walk over a library too
    // large to hold at once: the matches made after `after` (none: from the
    // first), oldest first, at most `limit`. Going on from the last of a
    // page, the pages neither overlap nor leave a match out while the
    // objects change between them. Read a page with no unsaved changes in
    // the context: the store answers it alone then.
    static std::vector<Document*> needToDownloadDocumentsAfter(const std::optional<store::ObjectID>& after,
                                                               std::size_t limit, Context& context);
    // The same walk as plain rows (store/ReadOnlyRows.h): no object made,
    // for a caller that only reads a few values of each; empty when the
    // fetch fails (logged).
    static store::ReadOnlyRows needToDownloadDocumentRowsAfter(const std::optional<store::ObjectID>& after,
                                                               std::size_t limit, Context& context);
    // The same walk over getAllDocuments.
    static std::vector<Document*> documentsAfter(const std::optional<store::ObjectID>& after, std::size_t limit,
                                                 Context& context);
    // The same walk over allVersionsDownloadedInContext(true); with
    // `moreVersionsThan`, only over those of documents with more versions.
    static std::vector<DocumentVersion*> versionsDownloadedAfter(const std::optional<store::ObjectID>& after,
                                                                 std::size_t limit, Context& context,
                                                                 std::optional<std::int64_t> moreVersionsThan = {});
    static std::vector<Document*> documentsToBeIndexedInContext(Context& context);
    static std::vector<Document*> documentsIndexedInContext(bool indexed, Context& context);
    static std::vector<Document*> documentsWithUnhandledWatermarksInContext(Context& context);
    static Count countDocumentsMissing(Context& context);
    static Count countDocumentsDownloaded(Context& context);
    static Count countDocumentsReleased(Context& context);
    static Count countDocumentsIndexedInContext(bool indexed, Context& context);
    static Count countDocumentsAssociated(Context& context);
    static Count countDocumentsToConfirmWithNoticesDocuments(Context& context, bool withNotices);
    static Count countDocumentsToConfirmBeforeDaysCountForNoticesDocumentsInContext(int days, bool notices,
                                                                                    Context& context);
    static Count countDocumentsConfirmByDateForNoticesDocumentsInContext(bool notices, Context& context);
    static Count countNoticesToConfirmInContext(Context& context);
    static Count countNoticesInContext(Context& context);
    static Count countDocumentsInMemoFolderInContext(const std::string& memoFolder, Context& context);
    static Count countDocumentToConfirmInMemoFolderInContext(const std::string& memoFolder, Context& context);
    static Count countDocumentsConfirmByDateInMemoFolderInContext(const std::string& memoFolder, Context& context);
    static Count countDocumentsToConfirmInFolder(Folder& folder);
    static Count countDocumentsConfirmByDateInFolder(Folder& folder);
    static std::size_t countVisibleDocumentsInFolder(const Folder& folder);
    static Count countDocumetsConfirmed(Context& context);
    static Count countDocumetsPendingConfirmations(Context& context);
    static Count countMissingDocumentsWiFiOnly(Context& context);

    // ---- Document versions
    static std::vector<DocumentVersion*> confirmedVersions(Context& context);
    static std::vector<DocumentVersion*> allVersionsDownloadedInContext(bool downloaded, Context& context);
    static std::vector<DocumentVersion*> allValidVersionsDownloadedInContext(bool downloaded, Context& context);
    static std::vector<DocumentVersion*> allVersionsWithHashDistinctInContext(bool distinct, Context& context);
    static Dictionaries versionHashesDistinctInContext(Context& context);
    // The same, among `hashes` only: for a library too large to hold every hash at once.
    static Dictionaries versionHashesDistinctAmongInContext(const std::vector<std::string>& hashes, Context& context);
    static std::vector<DocumentVersion*> versionsForHashInContext(const std::string& fileHash, Context& context);
    static DocumentVersion* versionByDocumentWithVersionNumberAndContext(const Document& document,
                                                                         const std::string& version, Context& context);
    static DocumentVersion* versionByCRUIIDAndContext(const std::string& crUIID, Context& context);

    // ---- Folders and categories
    static std::vector<Folder*> getAllFolders(Context& context);
    static Folder* folderByIdAndContext(const std::string& folderID, Context& context);
    static Folder* noticesFolderInContext(Context& context);
    static std::vector<Folder*> rootFoldersInContext(Context& context);
    static std::vector<Folder*> subfoldersForFolderInManagedObjectContext(const Folder& folder, Context& context);
    static std::vector<Folder*> visibleSubFoldersInFolder(Folder& folder);
    static std::size_t countVisibleSubfoldersInFolder(const Folder& folder);
    static DocumentCategory* categorByIdAndContext(const std::string& categoryID, Context& context);

    // ---- Favourites
    static Favorite* favoriteWithCrUUIDInContext(const std::string& crUUID, Context& context);

    // ---- System files
    static SystemFile* systemFileByNameAndContext(const std::string& name, Context& context);
    static SystemFile* systemFileByTypeIDAndContext(const std::string& typeID, Context& context);
    static std::optional<std::vector<SystemFile*>> allSystemFileInManagedObjectContext(Context& context);
    static SystemFileVersion* versionBySystemFileWithFileGuidAndContext(const SystemFile& systemFile,
                                                                        const std::string& fileGuid, Context& context);
    static SystemFileVersion* versionWithVersionIDAndContext(const std::string& versionID, Context& context);

    // ---- Any library item
    // The entity is BaseItem or one below it (Document, SystemFile, EReport,
    // LinkListItem, CRNews): the predicate reads BaseItem's attributes.
    static std::vector<BaseItem*> itemIsDownloadedNotConfirmedForEntityAndContext(const std::string& entityName,
                                                                                  Context& context);
};

} // namespace corvane::coredata
