/*
 * Answers the document library's questions by building predicates and running them through the
 * shared query helpers against a context. Lists, single objects and counts reuse the same building
 * blocks: the public predicates for visible, unconfirmed and non-notice documents, and the local
 * filters for memo folders, notices and a passed deadline, joined with andOf. Where a predicate
 * does not do the job, as for folder paths, shared hashes and the contents of a folder, the code
 * walks the objects in memory. Date tests take the current time when they are built, so a
 * predicate that is kept goes stale.
 */
#include "core/services/DocumentQueries.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>

#include "base/Date.h"
#include "core/services/CREntityNames.h"
#include "core/services/CoreDataQuerySupport.h"
#include "store/ManagedObject.h"
#include "store/ManagedObjectContext.h"
#include "store/StoreError.h"

namespace corvane::coredata {

namespace fs = std::filesystem;

namespace {

// The entities that these queries fetch.
constexpr const char* kDocument = CREntityNames::kDocument;
constexpr const char* kDocumentCategory = CREntityNames::kDocumentCategory;
constexpr const char* kDocumentVersion = CREntityNames::kDocumentVersion;
constexpr const char* kFavorite = CREntityNames::kFavorite;
constexpr const char* kFolder = CREntityNames::kFolder;
constexpr const char* kSystemFile = CREntityNames::kSystemFile;
constexpr const char* kSystemFileVersion = CREntityNames::kSystemFileVersion;

// The nil test keeps documents whose parent folder has no memo folder out of the result, whatever
// `memo` is given.
Predicate memoFilter(const std::string& memo) {
    return must("parentFolder.memoFolder != nil && parentFolder.memoFolder == %@", {memo});
}

// Either mark on the parent folder is enough: the one of the notices folder itself or the one of a
// notices subfolder.
Predicate noticesFilter() {
    return must("((parentFolder.noticesFolder == %@) || (parentFolder.isNoticesSubfolder == %@))", {true, true});
}

// The comparison is strict, so a document is overdue only after its confirmBy moment, not at it.
Predicate confirmByPassed() {
    return must("%@ > confirmBy", {base::Date::now()});
}

// The folder of a document path: names joined as path components.
std::string documentTotalPath(const Object& document) {
    std::vector<std::string> names{text(document, "fileName").value_or("")};
    std::set<const Object*> seen;
    // Climbs from the document to the root and puts each folder name in front: c.pdf in B inside A
    // gives A, B, c.pdf. `seen` ends the climb when a folder turns up a second time, because a
    // cycle of parents would otherwise never end.
    for (const Object* f = document.toOne("parentFolder"); f && seen.insert(f).second; f = f->toOne("parentFolder")) {
        names.insert(names.begin(), text(*f, "folderName").value_or(""));
    }
    fs::path path;
    // A missing folder name is an empty component and leaves no trace in the path: A, an empty
    // name and c.pdf join to A/c.pdf.
    for (auto& n : names) {
        path /= n;
    }
    return path.string();
}

// The in-memory counterpart of predicateForVisibleDocuments, for documents reached through a
// relationship; a change to one must be made in the other. Both bounds are inclusive, a missing
// date leaves its side open, and a missing showInMenu counts as shown, so only an explicit false
// hides the document.
bool isVisibleNow(const Object& document, base::Date now) {
    auto from = document.get<base::Date>("validityDate");
    auto to = document.get<base::Date>("expirationDate");
    auto show = document.get<bool>("showInMenu");
    return (!from || *from <= now) && (!to || *to >= now) && (!show || *show);
}

} // namespace

// ---- Shared predicates -------------------------------------------------------------------------

Predicate DocumentQueries::predicateForVisibleDocuments() {
    // Both bounds are tested against the same moment. They are inclusive, so a document that
    // becomes valid or expires exactly now still matches.
    base::Date now = base::Date::now();
    return must("((validityDate <= %@) OR (validityDate==nil)) AND ((expirationDate >= %@) OR (expirationDate==nil)) "
                "AND ((showInMenu == %@) || (showInMenu == %@))",
                {now, now, kNone, true});
}

Predicate DocumentQueries::predicateForUnconfirmedDocuments() {
    // A confirmation date of either kind, the regular or the local one, takes the document out of
    // the unconfirmed set. $DATE is filled in here, so callers get a predicate without open
    // variables and can combine it directly.
    return must("(confirmationRequired == 1) && (lastVersion.confirmationDate == $DATE) && "
                "(lastVersion.localConfirmationDate == nil)")
        .withSubstitutionVariables({{"DATE", kNone}});
}

Predicate DocumentQueries::predicateForNonNoticesDocuments() {
    // A document without a parent folder cannot lie among the notices, so it is accepted
    // explicitly.
    return must("((parentFolder == nil) || (parentFolder.isNoticesSubfolder == %@))", {false});
}

// ---- Documents ---------------------------------------------------------------------------------

Objects DocumentQueries::getAllDocuments(Context& context) {
    return list(kDocument, std::nullopt, context);
}

Objects DocumentQueries::getAllNeedToDownloadDocuments(Context& context) {
    // A flag that was never set counts as not downloaded. countDocumentsMissing uses the same
    // condition; keep the two equal so that the list and the count agree.
    return list(kDocument, parse("(lastVersion.isDownloaded==%@) || (lastVersion.isDownloaded==nil)", {false}),
                context);
}

Objects DocumentQueries::getAllDownloadDocuments(Context& context) {
    return list(kDocument, parse("lastVersion.isDownloaded==%@", {true}), context);
}

Objects DocumentQueries::getReleasedDocuments(Context& context) {
    // Having a last version is what makes a document released; countDocumentsReleased tests the
    // same.
    return list(kDocument, parse("lastVersion!=nil"), context);
}

Object* DocumentQueries::documentByIdAndContext(const std::string& fileID, Context& context) {
    return first(kDocument, parse("fileID==%@", {fileID}), context);
}

Object* DocumentQueries::documentWithFileHashAndContext(const std::string& fileHash, Context& context) {
    // Several documents can share one file hash, so the result is one holder of the file, not
    // necessarily the only one.
    return first(kDocument, parse("lastVersion.fileHash==%@", {fileHash}), context);
}

// Paths are not stored but rebuilt for every document, so the cost grows with the whole library.
// An exact match is returned at once; the first path that differs only in letter case is
// remembered and returned only when no exact match turns up. With A/b.pdf before a/B.pdf in the
// list, a search for a/B.pdf passes over the first and returns the second.
Object* DocumentQueries::documentFromRelativePathInContext(const std::string& path, Context& context) {
    Objects all = getAllDocuments(context);
    Object* caseMatch = nullptr;
    for (auto* doc : all) {
        std::string total = documentTotalPath(*doc);
        if (total == path) {
            return doc;
        }
        // The sizes must be compared first: std::equal gets no end for `path` and reads as many
        // characters from it as `total` has.
        if (!caseMatch && total.size() == path.size() &&
            std::equal(total.begin(), total.end(), path.begin(), [](char a, char b) {
                // std::tolower is undefined for negative values, which a plain char above 127 can
                // have, hence the casts.
                return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
            })) {
            caseMatch = doc;
        }
    }
    return caseMatch;
}

Dictionaries DocumentQueries::documentsDistinctFileHashAndContext(Context& context) {
    // The rows are keyed by the full key path "lastVersion.fileHash", and countDocumentsAssociated
    // looks the hash up under that very string.
    return distinct(kDocument, must("lastVersion.isDownloaded==%@", {true}), "lastVersion.fileHash", context);
}

Objects DocumentQueries::documentsToBeIndexedInContext(Context& context) {
    // An unset isIndexed counts as not indexed and an unset isSearchable as searchable. The two
    // numeric limits are strict: an indexingStarted of 2 passes and 3 does not, a fileSize of
    // 79999999 passes and 80000000 does not.
    Predicate part = andOf({
        must("(lastVersion.isIndexed==%@) || (lastVersion.isIndexed==%@)", {false, kNone}),
        must("(lastVersion.indexingStarted < %@)", {3}),
        must("(isSearchable==%@) || (isSearchable==%@)", {true, kNone}),
        must("(fileSize < %@)", {80000000}),
    });
    // The order goes by the last version's fileSize, whereas the limit above reads the fileSize of
    // the document itself.
    return list(kDocument, andOf({must("(lastVersion.isDownloaded==%@)", {true}), part}), context,
                "lastVersion.fileSize", true);
}

Objects DocumentQueries::documentsIndexedInContext(bool indexed, Context& context) {
    // The prefix points indexedFilter at the last version, because a document's index flag is kept
    // there and not on the document.
    return list(kDocument, andOf({must("(lastVersion.isDownloaded==%@)", {true}), indexedFilter(indexed, "lastVersion.")}),
                context, "lastVersion.fileSize", true);
}

Objects DocumentQueries::documentsWithUnhandledWatermarksInContext(Context& context) {
    return list(kDocument, parse("lastVersion!=%@ && lastVersion.watermarksAlreadyRemoved != %@", {kNone, true}),
                context);
}

Count DocumentQueries::countDocumentsMissing(Context& context) {
    return count(kDocument, parse("(lastVersion.isDownloaded==%@) || (lastVersion.isDownloaded==nil)", {false}),
                 context);
}

Count DocumentQueries::countDocumentsDownloaded(Context& context) {
    return count(kDocument, parse("lastVersion.isDownloaded==%@", {true}), context);
}

Count DocumentQueries::countDocumentsReleased(Context& context) {
    return count(kDocument, parse("lastVersion!=nil"), context);
}

Count DocumentQueries::countDocumentsIndexedInContext(bool indexed, Context& context) {
    // Unlike documentsIndexedInContext, this does not ask for a downloaded version, so the number
    // can be higher than the length of that list.
    return count(kDocument, indexedFilter(indexed, "lastVersion."), context);
}

// Counts the released documents whose file is present, even if it was downloaded for another
// document. The first pass collects the hashes of downloaded last versions, the second counts each
// released document whose last version has one of them. If two documents share a hash and only one
// is marked as downloaded, both count and the result is 2.
Count DocumentQueries::countDocumentsAssociated(Context& context) {
    std::set<std::string> hashes;
    for (auto& row : documentsDistinctFileHashAndContext(context)) {
        auto it = row.find("lastVersion.fileHash");
        // Rows without a string under the key, such as those of a version that has no hash, add
        // nothing to the set.
        if (it != row.end() && it->second.kind() == Value::Kind::String) {
            hashes.insert(it->second.asString());
        }
    }
    std::size_t n = 0;
    for (auto* doc : getReleasedDocuments(context)) {
        auto* version = doc->toOne("lastVersion");
        // A document without a version or without a hash has nothing to compare and is not
        // counted.
        auto hash = version ? text(*version, "fileHash") : std::nullopt;
        if (hash && hashes.count(*hash)) {
            ++n;
        }
    }
    return n;
}

Count DocumentQueries::countDocumentsToConfirmWithNoticesDocuments(Context& context,
                                                                                  bool withNotices) {
    Predicate p = andOf({predicateForUnconfirmedDocuments(), predicateForVisibleDocuments()});
    // The flag widens the count: true takes notices and other documents together, false leaves the
    // notices out. In the two counts with a `notices` parameter below, the flag picks one side
    // instead.
    if (!withNotices) {
        p = andOf({p, predicateForNonNoticesDocuments()});
    }
    return count(kDocument, p, context);
}

Count DocumentQueries::countDocumentsToConfirmBeforeDaysCountForNoticesDocumentsInContext(
    int days, bool notices, Context& context) {
    Predicate p = andOf({predicateForUnconfirmedDocuments(), predicateForVisibleDocuments()});
    // Notices are defined here as the negation of the non-notices predicate, so a document falls
    // on exactly one side and the counts for true and false never overlap.
    p = notices ? andOf({p, Predicate::notPredicate(predicateForNonNoticesDocuments())})
                : andOf({p, predicateForNonNoticesDocuments()});
    // The limit lies `days` days before now: 7 gives now minus 604800 seconds, and 0 gives now.
    // Converting to double before multiplying keeps large values from overflowing an int. Only
    // documents whose last version was synced before the limit are counted.
    base::Date limit = base::Date::now().addingTimeInterval(-double(days) * 86400.0);
    p = andOf({p, must("lastVersion.lastSyncDate < %@", {limit})});
    return count(kDocument, p, context);
}

Count DocumentQueries::countDocumentsConfirmByDateForNoticesDocumentsInContext(bool notices,
                                                                                            Context& context) {
    Predicate p = andOf({predicateForUnconfirmedDocuments(), predicateForVisibleDocuments()});
    // Narrows the unconfirmed, visible documents to those whose deadline has passed; the notices
    // split then works as in the count above.
    p = andOf({p, confirmByPassed()});
    p = notices ? andOf({p, Predicate::notPredicate(predicateForNonNoticesDocuments())})
                : andOf({p, predicateForNonNoticesDocuments()});
    return count(kDocument, p, context);
}

Count DocumentQueries::countNoticesToConfirmInContext(Context& context) {
    Predicate p = andOf({predicateForUnconfirmedDocuments(), predicateForVisibleDocuments()});
    // Uses noticesFilter, so documents directly in the notices folder are counted along with those
    // in its subfolders.
    return count(kDocument, andOf({p, noticesFilter()}), context);
}

Count DocumentQueries::countNoticesInContext(Context& context) {
    return count(kDocument, noticesFilter(), context);
}

Count DocumentQueries::countDocumentsInMemoFolderInContext(const std::string& memoFolder,
                                                                          Context& context) {
    return count(kDocument, memoFilter(memoFolder), context);
}

Count DocumentQueries::countDocumentToConfirmInMemoFolderInContext(const std::string& memoFolder,
                                                                                  Context& context) {
    // Spells out the unconfirmed conditions instead of calling predicateForUnconfirmedDocuments,
    // as countDocumentsToConfirmInFolder also does. A change to what counts as unconfirmed has to
    // be made in all three places.
    Predicate p = andOf({must("(confirmationRequired == 1) && (lastVersion.confirmationDate == nil) && "
                              "(lastVersion.localConfirmationDate == nil)"),
                         predicateForVisibleDocuments()});
    return count(kDocument, andOf({p, memoFilter(memoFolder)}), context);
}

Count DocumentQueries::countDocumentsConfirmByDateInMemoFolderInContext(const std::string& memoFolder,
                                                                                       Context& context) {
    Predicate p = andOf({predicateForUnconfirmedDocuments(), predicateForVisibleDocuments()});
    p = andOf({p, confirmByPassed()});
    return count(kDocument, andOf({p, memoFilter(memoFolder)}), context);
}

Count DocumentQueries::countDocumentsToConfirmInFolder(Object& folder) {
    auto* context = folder.managedObjectContext();
    // A folder without a context is reported as an error rather than as 0, so the caller can tell
    // it from a folder with nothing to confirm.
    if (!context) {
        return store::storeError(store::kErrorFetch, "The folder has no context");
    }
    // The test compares the ID of the immediate parent, so documents in deeper subfolders are not
    // counted.
    Predicate p = andOf({must("(confirmationRequired == 1) && (lastVersion.confirmationDate == nil) && "
                              "(lastVersion.localConfirmationDate == nil) && (parentFolder.folderID == %@)",
                              {Value(text(folder, "folderID"))}),
                         predicateForVisibleDocuments()});
    return count(kDocument, p, *context);
}

Count DocumentQueries::countDocumentsConfirmByDateInFolder(Object& folder) {
    auto* context = folder.managedObjectContext();
    if (!context) {
        return store::storeError(store::kErrorFetch, "The folder has no context");
    }
    Predicate p = andOf({predicateForUnconfirmedDocuments(), predicateForVisibleDocuments()});
    p = andOf({p, confirmByPassed()});
    // Matches the immediate parent by ID, so the count covers this one level, like
    // countDocumentsToConfirmInFolder.
    p = andOf({p, must("(parentFolder.folderID == %@)", {Value(text(folder, "folderID"))})});
    return count(kDocument, p, *context);
}

// Follows the folder's relationships instead of running a fetch, so it needs no context and
// reports no error. A subfolder marked documentGroup counts as one item whatever it contains: 3
// visible documents and 2 groups give 5.
std::size_t DocumentQueries::countVisibleDocumentsInFolder(const Object& folder) {
    // Read once, so that every document in the loop is judged against the same moment.
    base::Date now = base::Date::now();
    std::size_t n = 0;
    for (auto* doc : folder.toMany("documents")) {
        if (isVisibleNow(*doc, now)) {
            ++n;
        }
    }
    for (auto* sub : folder.toMany("folder")) {
        if (flag(*sub, "documentGroup")) {
            ++n;
        }
    }
    return n;
}

Count DocumentQueries::countDocumetsConfirmed(Context& context) {
    // Either date is enough to count as confirmed, but a confirmation that is still pending is
    // excluded. An unset confirmationPending counts as not pending.
    Predicate p = must("(confirmationRequired == 1) && ((lastVersion.confirmationDate != $DATE) || "
                       "(lastVersion.localConfirmationDate != nil)) && ((lastVersion.confirmationPending == %@) || "
                       "(lastVersion.confirmationPending == NULL) )",
                       {false})
                      .withSubstitutionVariables({{"DATE", kNone}});
    return count(kDocument, p, context);
}

Count DocumentQueries::countDocumetsPendingConfirmations(Context& context) {
    return count(kDocument, parse("(confirmationRequired == 1 ) && (lastVersion.confirmationPending == %@)", {true}),
                 context);
}

Count DocumentQueries::countMissingDocumentsWiFiOnly(Context& context) {
    return count(kDocument, parse("isWiFiOnlySync == %@ && lastVersion.isDownloaded != %@", {true, true}), context);
}

// ---- Document versions -------------------------------------------------------------------------

Objects DocumentQueries::confirmedVersions(Context& context) {
    // Selects versions whose confirmation is marked as pending; versions without that mark are not
    // included, whatever their confirmation dates.
    return list(kDocumentVersion, parse("confirmationPending == %@", {true}), context);
}

Objects DocumentQueries::allVersionsDownloadedInContext(bool downloaded, Context& context) {
    // Asking for versions that are not downloaded also returns those whose flag was never set.
    return list(kDocumentVersion,
                downloaded ? parse("isDownloaded==%@", {true})
                           : parse("(isDownloaded==%@) || (isDownloaded==nil)", {false}),
                context);
}

Objects DocumentQueries::allValidVersionsDownloadedInContext(bool downloaded, Context& context) {
    base::Date now = base::Date::now();
    Predicate valid = must("( (validityDate != nil) AND (validityDate <= %@) ) OR ((expirationDate != nil) AND "
                           "(expirationDate >= %@) )",
                           {now, now});
    Predicate filter = downloaded ? must("isDownloaded==%@", {true})
                                  : must("(isDownloaded==%@) || (isDownloaded==nil)", {false});
    return list(kDocumentVersion, andOf({valid, filter}), context);
}

Objects DocumentQueries::allVersionsWithHashDistinctInContext(bool, Context& context) {
    return list(kDocumentVersion, parse("fileHash!=%@", {""}), context);
}

Dictionaries DocumentQueries::versionHashesDistinctInContext(Context& context) {
    // Excludes both the empty and the missing hash, so neither appears as a row of its own.
    return distinct(kDocumentVersion, must("fileHash!=%@ && fileHash!=%@", {"", kNone}), "fileHash", context);
}

Objects DocumentQueries::versionsForHashInContext(const std::string& fileHash, Context& context) {
    return list(kDocumentVersion, parse("(fileHash==%@)", {fileHash}), context);
}

Object* DocumentQueries::versionByDocumentWithVersionNumberAndContext(const Object& document,
                                                                     const std::string& version, Context& context) {
    // The document is matched through its crUIID and not as an object; nothing else is read from
    // `document`.
    return first(kDocumentVersion,
                 parse("(document.crUIID==%@) AND (version==%@)", {Value(text(document, "crUIID")), version}),
                 context);
}

Object* DocumentQueries::versionByCRUIIDAndContext(const std::string& crUIID, Context& context) {
    return first(kDocumentVersion, parse("(crUIID==%@)", {crUIID}), context);
}

// ---- Folders and categories --------------------------------------------------------------------

Objects DocumentQueries::getAllFolders(Context& context) {
    return list(kFolder, std::nullopt, context);
}

Object* DocumentQueries::folderByIdAndContext(const std::string& folderID, Context& context) {
    return first(kFolder, parse("folderID==%@", {folderID}), context);
}

Object* DocumentQueries::noticesFolderInContext(Context& context) {
    return first(kFolder, parse("noticesFolder == %@", {true}), context);
}

Objects DocumentQueries::rootFoldersInContext(Context& context) {
    return list(kFolder, parse("parentFolder==%@", {kNone}), context);
}

Objects DocumentQueries::subfoldersForFolderInManagedObjectContext(const Object& folder, Context& context) {
    // Matches the ID of the immediate parent, so the result holds one level of subfolders and not
    // the whole tree.
    return list(kFolder, parse("parentFolder.folderID==%@", {Value(text(folder, "folderID"))}), context);
}

Objects DocumentQueries::visibleSubFoldersInFolder(Object& folder) {
    auto* context = folder.managedObjectContext();
    if (!context) {
        return {};
    }
    Objects out;
    // Document groups are left out here because countVisibleDocumentsInFolder treats them as items
    // of their parent.
    for (auto* sub : list(kFolder,
                          parse("(documentGroup == %@) AND (parentFolder.folderID == %@)",
                                {false, Value(text(folder, "folderID"))}),
                          *context)) {
        // Any subfolder is enough to keep a folder in the list, even one with nothing visible in
        // it. countVisibleSubfoldersInFolder searches the tree for content instead, so the two can
        // give different numbers.
        if (countVisibleDocumentsInFolder(*sub) > 0 || sub->countOf("folder") > 0) {
            out.push_back(sub);
        }
    }
    return out;
}

// Counts direct subfolders only; the recursion merely decides whether each has visible content
// somewhere below. If A contains B, B contains C and C holds one visible document, the result for
// A is 1 and not 2.
std::size_t DocumentQueries::countVisibleSubfoldersInFolder(const Object& folder) {
    std::size_t n = 0;
    for (auto* sub : folder.toMany("folder")) {
        // A folder listed as its own child would make the recursion endless.
        if (sub == &folder) {
            continue;
        }
        // The subfolder's own items are checked first, so its tree is searched only when it has
        // none. A group inside it counts as content, though a group itself is never counted as a
        // subfolder.
        bool hasContent = countVisibleDocumentsInFolder(*sub) > 0 || countVisibleSubfoldersInFolder(*sub) > 0;
        if (hasContent && !flag(*sub, "documentGroup")) {
            ++n;
        }
    }
    return n;
}

Object* DocumentQueries::categorByIdAndContext(const std::string& categoryID, Context& context) {
    return first(kDocumentCategory, parse("categoryID==%@", {categoryID}), context);
}

// ---- Favourites --------------------------------------------------------------------------------

Object* DocumentQueries::favoriteWithCrUUIDInContext(const std::string& crUUID, Context& context) {
    auto result = searchObjectsForEntityWithPredicateSortDescriptorsContext(kFavorite, parse("crUUID == %@", {crUUID}),
                                                                            {}, context);
    // A failed search and one without a match both give null, so the caller cannot tell them
    // apart.
    return result && !result->empty() ? result->front() : nullptr;
}

// ---- System files ------------------------------------------------------------------------------

Object* DocumentQueries::systemFileByNameAndContext(const std::string& name, Context& context) {
    return first(kSystemFile, parse("name = %@", {name}), context);
}

Object* DocumentQueries::systemFileByTypeIDAndContext(const std::string& typeID, Context& context) {
    return first(kSystemFile, parse("typeID==%@", {typeID}), context);
}

std::optional<Objects> DocumentQueries::allSystemFileInManagedObjectContext(Context& context) {
    return listOrNone(kSystemFile, std::nullopt, context);
}

Object* DocumentQueries::versionBySystemFileWithFileGuidAndContext(const Object& systemFile,
                                                                  const std::string& fileGuid, Context& context) {
    // Here the owner is compared as an object, unlike the lookup of a document version, which goes
    // by the owner's crUIID.
    return first(kSystemFileVersion, parse("(systemFile==%@) AND (fileGuid==%@)", {Value(&systemFile), fileGuid}),
                 context);
}

Object* DocumentQueries::versionWithVersionIDAndContext(const std::string& versionID, Context& context) {
    return first(kSystemFileVersion, parse("(versionID==%@)", {versionID}), context);
}

// ---- Any library item --------------------------------------------------------------------------

Objects DocumentQueries::itemIsDownloadedNotConfirmedForEntityAndContext(const std::string& entityName,
                                                                        Context& context) {
    // The entity name comes from the caller, and that entity must have both attributes. Items
    // match when they have a download date but no value yet in downloadConfirmed.
    return list(entityName, parse("(downloadConfirmed==%@ && downloadedAt!=%@)", {kNone, kNone}), context);
}

} // namespace corvane::coredata
