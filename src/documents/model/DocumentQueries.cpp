/*
 * Answers lookups, lists and counts about documents, their versions, folders, categories,
 * favourites and system files. Most calls build a predicate and run it in a context that the
 * caller passes or that a folder carries; a few walk folder relationships in memory instead. Small
 * filters for visible, unconfirmed, notices and memo documents are joined with andOf, so a change
 * to one of them shifts several counts at once. Walks in pages share one request builder and go on
 * from the last object ID of the page before. Nothing is kept between calls, and objects are read
 * here but not changed.
 */
#include "documents/model/DocumentQueries.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>

#include "base/AsciiCase.h"
#include "base/Date.h"
#include "core/services/CoreDataQuerySupport.h"
#include "documents/model/BaseItem.h"
#include "documents/model/Document.h"
#include "documents/model/DocumentCategory.h"
#include "documents/model/DocumentVersion.h"
#include "documents/model/Favorite.h"
#include "documents/model/Folder.h"
#include "documents/model/SystemFile.h"
#include "documents/model/SystemFileVersion.h"
#include "log/Log.h"
#include "store/FetchRequest.h"
#include "store/ManagedObject.h"
#include "store/ManagedObjectContext.h"
#include "store/StoreError.h"

namespace corvane::coredata {

namespace fs = std::filesystem;

namespace {

// The entities that these queries count.
constexpr const char* kDocument = Document::kEntityName;

// Looks one step up only: the memo name must stand on the direct parent folder, so a document
// deeper below such a folder matches only if its own parent carries the name too.
Predicate memoFilter(const std::string& memo) {
    return must("parentFolder.memoFolder != nil && parentFolder.memoFolder == %@", {memo});
}

// A document is taken as a notice by flags on its direct parent, either noticesFolder or
// isNoticesSubfolder. Deeper levels are therefore found through the flag on each subfolder, not by
// climbing the tree.
Predicate noticesFilter() {
    return must("((parentFolder.noticesFolder == %@) || (parentFolder.isNoticesSubfolder == %@))", {true, true});
}

// The current time is fixed when the predicate is built, so build it anew for each query. The
// comparison is strict: a document whose confirmBy equals that instant has not passed yet.
Predicate confirmByPassed() {
    return must("%@ > confirmBy", {base::Date::now()});
}

// The folder of a document path: names joined as path components.
std::string documentTotalPath(const Object& document) {
    // Starts with the file name and puts each parent's name in front while climbing. For "c.pdf"
    // in folder "B" inside "A" the list grows from [c.pdf] to [B, c.pdf] to [A, B, c.pdf], which
    // joins to "A/B/c.pdf".
    std::vector<std::string> names{text(document, "fileName").value_or("")};
    // The loop ends at a folder already visited, so parent links that form a ring cannot keep it
    // running.
    std::set<const Object*> seen;
    for (const Object* f = document.toOne("parentFolder"); f && seen.insert(f).second; f = f->toOne("parentFolder")) {
        names.insert(names.begin(), text(*f, "folderName").value_or(""));
    }
    fs::path path;
    for (auto& n : names) {
        path /= n;
    }
    return path.string();
}

// A document whose last version is not on the device (or has none yet).
constexpr const char* kNeedsDownload = "(lastVersion.isDownloaded==%@) || (lastVersion.isDownloaded==nil)";

// The request for one page of a walk in row order: the rows matching `format`
// after `after`, at most `limit` of them.
store::FetchRequest pageRequest(const char* entity, std::string format, std::vector<Value> arguments,
                                const std::optional<store::ObjectID>& after, std::size_t limit) {
    // The brackets around `format` matter because && binds tighter than ||. Without them, the two
    // alternatives of kNeedsDownload would leave the first one free of the `after` bound, and rows
    // already walked would come back. The ID goes last in the arguments because its placeholder is
    // last in the text.
    if (after) {
        format = "(" + format + ") && (SELF > %@)";
        arguments.emplace_back(*after);
    }
    store::FetchRequest request(entity);
    request.setPredicate(must(format, std::move(arguments)));
    // A limit without a sort is taken in row order.
    request.setFetchLimit(std::max<std::size_t>(limit, 1));
    return request;
}

// One page of a walk in row order (DocumentQueries::needToDownloadDocumentsAfter).
template <class T>
std::vector<T*> pageOf(std::string format, std::vector<Value> arguments, const std::optional<store::ObjectID>& after,
                       std::size_t limit, Context& context) {
    auto result =
        context.executeFetchRequest(pageRequest(T::kEntityName, std::move(format), std::move(arguments), after, limit));
    // A failed fetch is logged and gives an empty page, which to the caller looks the same as the
    // end of the walk.
    if (!result) {
        LOG_ERROR("[CoreData] Fetch of a page of %@ failed: %@", T::kEntityName, result.error().localizedDescription());
        return {};
    }
    // Puts the page in the order in which the store made the objects, so that the last element is
    // the one to pass as `after` for the next page.
    std::sort(result->begin(), result->end(),
              [](const Object* a, const Object* b) { return store::madeBefore(a->objectID(), b->objectID()); });
    return typed<T>(*result, T::kEntityName);
}

// The in-memory twin of predicateForVisibleDocuments, for documents reached through a folder;
// change both together. Both date bounds are inclusive, and an attribute without a value sets no
// limit, so a document with none of the three is visible.
bool isVisibleNow(const Object& document, base::Date now) {
    auto from = document.get<base::Date>("validityDate");
    auto to = document.get<base::Date>("expirationDate");
    auto show = document.get<bool>("showInMenu");
    return (!from || *from <= now) && (!to || *to >= now) && (!show || *show);
}

} // namespace

// ---- Shared predicates -------------------------------------------------------------------------

Predicate DocumentQueries::predicateForVisibleDocuments() {
    // One instant serves both date checks, so a document is not judged against two different
    // times. The check on kNone lets documents without a showInMenu value through, as the nil
    // checks do for missing dates.
    base::Date now = base::Date::now();
    return must("((validityDate <= %@) OR (validityDate==nil)) AND ((expirationDate >= %@) OR (expirationDate==nil)) "
                "AND ((showInMenu == %@) || (showInMenu == %@))",
                {now, now, kNone, true});
}

// A document counts as unconfirmed only while both dates are unset: a confirmation recorded
// locally is enough to take it out, even before confirmationDate is filled. $DATE is a named slot
// that is filled with kNone before the predicate is returned.
Predicate DocumentQueries::predicateForUnconfirmedDocuments() {
    return must("(confirmationRequired == 1) && (lastVersion.confirmationDate == $DATE) && "
                "(lastVersion.localConfirmationDate == nil)")
        .withSubstitutionVariables({{"DATE", kNone}});
}

// Documents outside any folder belong to this side. Callers negate this predicate to get the
// notices side, so an edit here moves documents between the two groups of counts.
Predicate DocumentQueries::predicateForNonNoticesDocuments() {
    return must("((parentFolder == nil) || (parentFolder.isNoticesSubfolder == %@))", {false});
}

// ---- Documents ---------------------------------------------------------------------------------

std::vector<Document*> DocumentQueries::getAllDocuments(Context& context) {
    return listOf<Document>(std::nullopt, context);
}

std::vector<Document*> DocumentQueries::getAllNeedToDownloadDocuments(Context& context) {
    return listOf<Document>(parse(kNeedsDownload, {false}), context);
}

std::vector<Document*> DocumentQueries::documentsAfter(const std::optional<store::ObjectID>& after, std::size_t limit,
                                                       Context& context) {
    // TRUEPREDICATE stands in for a real condition, so that pageRequest has something to join its
    // `after` bound to while every document still matches.
    return pageOf<Document>("TRUEPREDICATE", {}, after, limit, context);
}

std::vector<Document*> DocumentQueries::needToDownloadDocumentsAfter(const std::optional<store::ObjectID>& after,
                                                                     std::size_t limit, Context& context) {
    return pageOf<Document>(kNeedsDownload, {false}, after, limit, context);
}

store::ReadOnlyRows DocumentQueries::needToDownloadDocumentRowsAfter(const std::optional<store::ObjectID>& after,
                                                                     std::size_t limit, Context& context) {
    // Uses the same request as needToDownloadDocumentsAfter, so both pick by the same condition
    // and limit. The rows are passed on in the order the fetch gave them, without the sort of
    // pageOf, and a failure again shows as an empty result plus a log entry.
    auto rows = context.executeReadOnlyFetch(pageRequest(Document::kEntityName, kNeedsDownload, {false}, after, limit));
    if (!rows) {
        LOG_ERROR("[CoreData] Fetch of a page of document rows failed: %@", rows.error().localizedDescription());
        return {};
    }
    return std::move(*rows);
}

std::vector<Document*> DocumentQueries::getAllDownloadDocuments(Context& context) {
    return listOf<Document>(parse("lastVersion.isDownloaded==%@", {true}), context);
}

std::vector<Document*> DocumentQueries::getReleasedDocuments(Context& context) {
    return listOf<Document>(parse("lastVersion!=nil"), context);
}

Document* DocumentQueries::documentByIdAndContext(const std::string& fileID, Context& context) {
    return firstOf<Document>(parse("fileID==%@", {fileID}), context);
}

Document* DocumentQueries::documentWithFileHashAndContext(const std::string& fileHash, Context& context) {
    return firstOf<Document>(parse("lastVersion.fileHash==%@", {fileHash}), context);
}

// The full path is not queried as an attribute, so each document's path is built from its folders
// and compared, which costs a walk over the whole library in the worst case. An exact match wins
// at once, even after a match that differs in case: looking for "A/b.pdf" among "a/B.pdf" and
// "A/b.pdf" returns the second. Returns null when neither kind is found.
Document* DocumentQueries::documentFromRelativePathInContext(const std::string& path, Context& context) {
    std::vector<Document*> all = getAllDocuments(context);
    Document* caseMatch = nullptr;
    for (auto* doc : all) {
        std::string total = documentTotalPath(*doc);
        if (total == path) {
            return doc;
        }
        // Only the first match that differs in case is kept, and only ASCII letters are folded.
        // The loop goes on, since an exact match may still follow.
        if (!caseMatch && base::asciiEqualsIgnoringCase(total, path)) {
            caseMatch = doc;
        }
    }
    return caseMatch;
}

// Each row is a dictionary keyed by the full key path "lastVersion.fileHash";
// countDocumentsAssociated looks the hash up under that same text.
Dictionaries DocumentQueries::documentsDistinctFileHashAndContext(Context& context) {
    return distinct(kDocument, must("lastVersion.isDownloaded==%@", {true}), "lastVersion.fileHash", context);
}

std::vector<Document*> DocumentQueries::documentsToBeIndexedInContext(Context& context) {
    // All four conditions must hold. Flags without a value pass, both for isIndexed and
    // isSearchable. The limits are exclusive: an indexingStarted of 2 passes and 3 does not, and a
    // fileSize of 79999999 passes while 80000000 does not. The size limit reads the document's own
    // fileSize, whereas the order follows that of its last version.
    Predicate part = andOf({
        must("(lastVersion.isIndexed==%@) || (lastVersion.isIndexed==%@)", {false, kNone}),
        must("(lastVersion.indexingStarted < %@)", {3}),
        must("(isSearchable==%@) || (isSearchable==%@)", {true, kNone}),
        must("(fileSize < %@)", {80000000}),
    });
    return listOf<Document>(andOf({must("(lastVersion.isDownloaded==%@)", {true}), part}), context,
                            "lastVersion.fileSize", true);
}

std::vector<Document*> DocumentQueries::documentsIndexedInContext(bool indexed, Context& context) {
    return listOf<Document>(
        andOf({must("(lastVersion.isDownloaded==%@)", {true}), indexedFilter(indexed, "lastVersion.")}), context,
        "lastVersion.fileSize", true);
}

std::vector<Document*> DocumentQueries::documentsWithUnhandledWatermarksInContext(Context& context) {
    return listOf<Document>(parse("lastVersion!=%@ && lastVersion.watermarksAlreadyRemoved != %@", {kNone, true}),
                            context);
}

Count DocumentQueries::countDocumentsMissing(Context& context) {
    // Shares kNeedsDownload with the list and page queries, so this number and those walks follow
    // one definition of a missing document.
    return count(kDocument, parse(kNeedsDownload, {false}),
                 context);
}

Count DocumentQueries::countDocumentsDownloaded(Context& context) {
    return count(kDocument, parse("lastVersion.isDownloaded==%@", {true}), context);
}

Count DocumentQueries::countDocumentsReleased(Context& context) {
    return count(kDocument, parse("lastVersion!=nil"), context);
}

Count DocumentQueries::countDocumentsIndexedInContext(bool indexed, Context& context) {
    return count(kDocument, indexedFilter(indexed, "lastVersion."), context);
}

// Counts released documents whose content is on the device under any document. The first pass
// gathers the hashes of downloaded last versions, the second checks every released document
// against them. With A downloaded with hash h1, B not downloaded but also h1, and C not downloaded
// with h2, the result is 2: A and B.
Count DocumentQueries::countDocumentsAssociated(Context& context) {
    std::set<std::string> hashes;
    for (auto& row : documentsDistinctFileHashAndContext(context)) {
        auto it = row.find("lastVersion.fileHash");
        // Rows whose hash is absent or not a string are passed over, as asString is meant for the
        // string kind only.
        if (it != row.end() && it->second.kind() == Value::Kind::String) {
            hashes.insert(it->second.asString());
        }
    }
    std::size_t n = 0;
    for (auto* doc : getReleasedDocuments(context)) {
        auto* version = doc->toOne("lastVersion");
        auto hash = version ? text(*version, "fileHash") : std::nullopt;
        if (hash && hashes.count(*hash)) {
            ++n;
        }
    }
    return n;
}

Count DocumentQueries::countDocumentsToConfirmWithNoticesDocuments(Context& context, bool withNotices) {
    // Documents that are expired, not yet valid or hidden from the menu do not count, even when
    // their confirmation is still open. The notices condition is added only on request, so with
    // `withNotices` both groups are counted together.
    Predicate p = andOf({predicateForUnconfirmedDocuments(), predicateForVisibleDocuments()});
    if (!withNotices) {
        p = andOf({p, predicateForNonNoticesDocuments()});
    }
    return count(kDocument, p, context);
}

Count DocumentQueries::countDocumentsToConfirmBeforeDaysCountForNoticesDocumentsInContext(int days, bool notices,
                                                                                          Context& context) {
    Predicate p = andOf({predicateForUnconfirmedDocuments(), predicateForVisibleDocuments()});
    // Exactly one side is counted, notices or the rest. The notices side is the negation of the
    // other filter, not noticesFilter, so the two share one definition.
    p = notices ? andOf({p, Predicate::notPredicate(predicateForNonNoticesDocuments())})
                : andOf({p, predicateForNonNoticesDocuments()});
    // Moves the limit back from now by whole days of 86400 seconds: 3 days give 259200 seconds.
    // Only documents whose last version was synced before that instant remain, so a larger `days`
    // narrows the count.
    base::Date limit = base::Date::now().addingTimeInterval(-double(days) * 86400.0);
    p = andOf({p, must("lastVersion.lastSyncDate < %@", {limit})});
    return count(kDocument, p, context);
}

Count DocumentQueries::countDocumentsConfirmByDateForNoticesDocumentsInContext(bool notices, Context& context) {
    Predicate p = andOf({predicateForUnconfirmedDocuments(), predicateForVisibleDocuments()});
    // Adds to the open confirmations the condition that the deadline is over, so this count is a
    // subset of the unconfirmed visible documents on the chosen side.
    p = andOf({p, confirmByPassed()});
    p = notices ? andOf({p, Predicate::notPredicate(predicateForNonNoticesDocuments())})
                : andOf({p, predicateForNonNoticesDocuments()});
    return count(kDocument, p, context);
}

Count DocumentQueries::countNoticesToConfirmInContext(Context& context) {
    Predicate p = andOf({predicateForUnconfirmedDocuments(), predicateForVisibleDocuments()});
    return count(kDocument, andOf({p, noticesFilter()}), context);
}

Count DocumentQueries::countNoticesInContext(Context& context) {
    // Takes every notice, whatever its visibility or confirmation state, so it can be higher than
    // countNoticesToConfirmInContext.
    return count(kDocument, noticesFilter(), context);
}

Count DocumentQueries::countDocumentsInMemoFolderInContext(const std::string& memoFolder, Context& context) {
    return count(kDocument, memoFilter(memoFolder), context);
}

Count DocumentQueries::countDocumentToConfirmInMemoFolderInContext(const std::string& memoFolder, Context& context) {
    // Spells out the same three conditions as predicateForUnconfirmedDocuments, with nil in place
    // of the substituted variable. A change to the meaning of unconfirmed must be made here and in
    // countDocumentsToConfirmInFolder as well.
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

Count DocumentQueries::countDocumentsToConfirmInFolder(Folder& folder) {
    auto* context = folder.managedObjectContext();
    // A folder without a context gives an error rather than 0, so the caller can tell it from a
    // folder with nothing to confirm.
    if (!context) {
        return store::storeError(store::kErrorFetch, "The folder has no context");
    }
    // The folder is matched by its folderID on the direct parent, so documents in subfolders are
    // not included.
    Predicate p = andOf({must("(confirmationRequired == 1) && (lastVersion.confirmationDate == nil) && "
                              "(lastVersion.localConfirmationDate == nil) && (parentFolder.folderID == %@)",
                              {Value(text(folder, "folderID"))}),
                         predicateForVisibleDocuments()});
    return count(kDocument, p, *context);
}

Count DocumentQueries::countDocumentsConfirmByDateInFolder(Folder& folder) {
    auto* context = folder.managedObjectContext();
    if (!context) {
        return store::storeError(store::kErrorFetch, "The folder has no context");
    }
    Predicate p = andOf({predicateForUnconfirmedDocuments(), predicateForVisibleDocuments()});
    p = andOf({p, confirmByPassed()});
    // As in countDocumentsToConfirmInFolder, only documents lying directly in the folder are
    // matched.
    p = andOf({p, must("(parentFolder.folderID == %@)", {Value(text(folder, "folderID"))})});
    return count(kDocument, p, *context);
}

// Counts entries as a user would see them: each visible document is one, and each direct subfolder
// that is a document group is one more, whatever it holds. Three documents, one of them expired,
// beside two subfolders of which one is a group give 2 + 1 = 3. It walks the relationships in
// memory and runs no fetch request of its own.
std::size_t DocumentQueries::countVisibleDocumentsInFolder(const Folder& folder) {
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
    // Either date is enough to count as confirmed, but a confirmation still marked pending is held
    // back. Since confirmationPending must be false or unset here and true in
    // countDocumetsPendingConfirmations, no document falls into both counts.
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

std::vector<DocumentVersion*> DocumentQueries::confirmedVersions(Context& context) {
    return listOf<DocumentVersion>(parse("confirmationPending == %@", {true}), context);
}

std::vector<DocumentVersion*> DocumentQueries::allVersionsDownloadedInContext(bool downloaded, Context& context) {
    return listOf<DocumentVersion>(downloaded ? parse("isDownloaded==%@", {true})
                                              : parse("(isDownloaded==%@) || (isDownloaded==nil)", {false}),
                                   context);
}

std::vector<DocumentVersion*> DocumentQueries::versionsDownloadedAfter(const std::optional<store::ObjectID>& after,
                                                                       std::size_t limit, Context& context,
                                                                       std::optional<std::int64_t> moreVersionsThan) {
    // The extra condition keeps only versions whose document has more versions than the given
    // number: with 1, a document needs at least two versions for its downloaded ones to appear.
    // The same value of `moreVersionsThan` should be passed for each page of one walk.
    if (moreVersionsThan)
        return pageOf<DocumentVersion>("isDownloaded==%@ && document.versions.@count > %@", {true, *moreVersionsThan},
                                       after, limit, context);
    return pageOf<DocumentVersion>("isDownloaded==%@", {true}, after, limit, context);
}

std::vector<DocumentVersion*> DocumentQueries::allValidVersionsDownloadedInContext(bool downloaded, Context& context) {
    base::Date now = base::Date::now();
    Predicate valid = must("( (validityDate != nil) AND (validityDate <= %@) ) OR ((expirationDate != nil) AND "
                           "(expirationDate >= %@) )",
                           {now, now});
    Predicate filter =
        downloaded ? must("isDownloaded==%@", {true}) : must("(isDownloaded==%@) || (isDownloaded==nil)", {false});
    return listOf<DocumentVersion>(andOf({valid, filter}), context);
}

std::vector<DocumentVersion*> DocumentQueries::allVersionsWithHashDistinctInContext(bool, Context& context) {
    return listOf<DocumentVersion>(parse("fileHash!=%@", {""}), context);
}

Dictionaries DocumentQueries::versionHashesDistinctInContext(Context& context) {
    return distinct(DocumentVersion::kEntityName, must("fileHash!=%@ && fileHash!=%@", {"", kNone}), "fileHash",
                    context);
}

Dictionaries DocumentQueries::versionHashesDistinctAmongInContext(const std::vector<std::string>& hashes,
                                                                  Context& context) {
    // The hashes are wrapped in one array value because IN takes its whole list through a single
    // placeholder.
    store::Value::Array among;
    among.reserve(hashes.size());
    for (const auto& hash : hashes) among.emplace_back(hash);
    return distinct(DocumentVersion::kEntityName,
                    must("fileHash!=%@ && fileHash!=%@ && (fileHash IN %@)", {"", kNone, Value(std::move(among))}),
                    "fileHash", context);
}

// Reads the versions of many documents with one fetch and groups them by document ID. None means
// that the fetch failed, while an empty map means that there was nothing to find. Documents
// without versions have no entry, so callers must expect missing keys, and the versions of a
// document come in no promised order.
std::optional<DocumentQueries::VersionsByDocument>
DocumentQueries::versionsOfDocuments(const std::vector<store::ObjectID>& documents, Context& context) {
    VersionsByDocument out;
    Value::Array ids;
    ids.reserve(documents.size());
    // Null IDs are dropped first. If none is left, the empty map is returned without a fetch.
    for (const auto& id : documents)
        if (id) ids.emplace_back(id);
    if (ids.empty()) return out;
    // Taken before `ids` is moved into the predicate arguments, because the log line below still
    // needs the number.
    const std::size_t count = ids.size();
    auto read = context.fetchObjectsForEntityNameWithPredicate(DocumentVersion::kEntityName, "document IN %@",
                                                               {Value(std::move(ids))});
    if (!read) {
        LOG_WARN("[DocSync] reading the versions of %lu documents at once failed: %@",
                 static_cast<unsigned long>(count), read.error().debugDescription());
        return std::nullopt;
    }
    // Objects that are not of the DocumentVersion class are skipped. The group key is read as the
    // ID behind the "document" relationship, which matches the kind of ID the caller passed in.
    for (auto* object : *read)
        if (auto* version = dynamic_cast<DocumentVersion*>(object))
            out[version->valueForKey("document").asObjectID()].push_back(version);
    return out;
}

std::vector<DocumentVersion*> DocumentQueries::versionsForHashInContext(const std::string& fileHash, Context& context) {
    return listOf<DocumentVersion>(parse("(fileHash==%@)", {fileHash}), context);
}

DocumentVersion* DocumentQueries::versionByDocumentWithVersionNumberAndContext(const Document& document,
                                                                               const std::string& version,
                                                                               Context& context) {
    // The document is matched by its crUIID, not as an object. The version number is compared as
    // text for equality, so "1.0" and "1" are different versions.
    return firstOf<DocumentVersion>(
        parse("(document.crUIID==%@) AND (version==%@)", {Value(text(document, "crUIID")), version}), context);
}

DocumentVersion* DocumentQueries::versionByCRUIIDAndContext(const std::string& crUIID, Context& context) {
    return firstOf<DocumentVersion>(parse("(crUIID==%@)", {crUIID}), context);
}

// ---- Folders and categories --------------------------------------------------------------------

std::vector<Folder*> DocumentQueries::getAllFolders(Context& context) {
    return listOf<Folder>(std::nullopt, context);
}

Folder* DocumentQueries::folderByIdAndContext(const std::string& folderID, Context& context) {
    return firstOf<Folder>(parse("folderID==%@", {folderID}), context);
}

Folder* DocumentQueries::noticesFolderInContext(Context& context) {
    return firstOf<Folder>(parse("noticesFolder == %@", {true}), context);
}

std::vector<Folder*> DocumentQueries::rootFoldersInContext(Context& context) {
    // A root is a folder without a parent; its place in the tree is the only test, so document
    // groups at the top are included.
    return listOf<Folder>(parse("parentFolder==%@", {kNone}), context);
}

std::vector<Folder*> DocumentQueries::subfoldersForFolderInManagedObjectContext(const Folder& folder,
                                                                                Context& context) {
    // Gives the direct children only, document groups among them; visibleSubFoldersInFolder is the
    // variant that filters.
    return listOf<Folder>(parse("parentFolder.folderID==%@", {Value(text(folder, "folderID"))}), context);
}

// Lists direct subfolders that are not document groups and have something to show. One level is
// checked: any child folder is enough to keep a subfolder, even when that child is empty. A folder
// without a context gives an empty list.
std::vector<Folder*> DocumentQueries::visibleSubFoldersInFolder(Folder& folder) {
    auto* context = folder.managedObjectContext();
    if (!context) {
        return {};
    }
    std::vector<Folder*> out;
    for (auto* sub : listOf<Folder>(
             parse("(documentGroup == %@) AND (parentFolder.folderID == %@)", {false, Value(text(folder, "folderID"))}),
             *context)) {
        if (countVisibleDocumentsInFolder(*sub) > 0 || sub->countOf("folder") > 0) {
            out.push_back(sub);
        }
    }
    return out;
}

// Looks deeper than visibleSubFoldersInFolder: a subfolder needs a visible document or group of
// its own, or a counted subfolder somewhere below. A chain of empty folders therefore adds nothing
// here, although the list would keep its upper members, so the two numbers can differ.
std::size_t DocumentQueries::countVisibleSubfoldersInFolder(const Folder& folder) {
    std::size_t n = 0;
    for (auto* sub : folder.folder()) {
        // A folder listed among its own children is skipped, since the recursion below would
        // otherwise call itself on the same folder without end.
        if (sub == &folder) {
            continue;
        }
        bool hasContent = countVisibleDocumentsInFolder(*sub) > 0 || countVisibleSubfoldersInFolder(*sub) > 0;
        // Document groups are left out because countVisibleDocumentsInFolder already counts them
        // as documents of the parent.
        if (hasContent && !flag(*sub, "documentGroup")) {
            ++n;
        }
    }
    return n;
}

DocumentCategory* DocumentQueries::categorByIdAndContext(const std::string& categoryID, Context& context) {
    return firstOf<DocumentCategory>(parse("categoryID==%@", {categoryID}), context);
}

// ---- Favourites --------------------------------------------------------------------------------

Favorite* DocumentQueries::favoriteWithCrUUIDInContext(const std::string& crUUID, Context& context) {
    return firstOf<Favorite>(parse("crUUID == %@", {crUUID}), context);
}

// ---- System files ------------------------------------------------------------------------------

SystemFile* DocumentQueries::systemFileByNameAndContext(const std::string& name, Context& context) {
    return firstOf<SystemFile>(parse("name = %@", {name}), context);
}

SystemFile* DocumentQueries::systemFileByTypeIDAndContext(const std::string& typeID, Context& context) {
    return firstOf<SystemFile>(parse("typeID==%@", {typeID}), context);
}

std::optional<std::vector<SystemFile*>> DocumentQueries::allSystemFileInManagedObjectContext(Context& context) {
    return listOrNoneOf<SystemFile>(std::nullopt, context);
}

SystemFileVersion* DocumentQueries::versionBySystemFileWithFileGuidAndContext(const SystemFile& systemFile,
                                                                              const std::string& fileGuid,
                                                                              Context& context) {
    // Here the owner is compared as an object through objectValue, unlike the document lookup
    // above, which goes by an ID attribute.
    return firstOf<SystemFileVersion>(parse("(systemFile==%@) AND (fileGuid==%@)", {objectValue(systemFile), fileGuid}),
                                      context);
}

SystemFileVersion* DocumentQueries::versionWithVersionIDAndContext(const std::string& versionID, Context& context) {
    return firstOf<SystemFileVersion>(parse("(versionID==%@)", {versionID}), context);
}

// ---- Any library item --------------------------------------------------------------------------

std::vector<BaseItem*> DocumentQueries::itemIsDownloadedNotConfirmedForEntityAndContext(const std::string& entityName,
                                                                                        Context& context) {
    // The entity is chosen by name at run time, so one query serves several kinds of library item;
    // the entity must have both downloadConfirmed and downloadedAt. The test is for a missing
    // downloadConfirmed value, so an item where it holds a value, even false, is not matched.
    return typed<BaseItem>(
        list(entityName, parse("(downloadConfirmed==%@ && downloadedAt!=%@)", {kNone, kNone}), context), entityName);
}

} // namespace corvane::coredata
