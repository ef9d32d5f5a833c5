/*
 * Answers questions about the stored documents, folders, reports, links, news and briefings by
 * building a predicate and running it on a store context. Most lookups go through run, and the
 * small wrappers around it decide how a failed fetch looks to the caller: an empty list, none or
 * null. Counts go through countForEntityWithPredicateAndContext, which keeps the error. Nothing is
 * cached here; the context comes from the caller or from the object passed in. Methods that delete
 * or change objects leave them unsaved, so a save has to follow.
 */
#include "core/CoreDataHelper.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

#include "base/FileUtils.h"
#include "core/CRPathUtilities.h"
#include "log/Log.h"
#include "store/FetchRequest.h"
#include "store/ManagedObject.h"
#include "store/ManagedObjectContext.h"
#include "store/StoreError.h"

namespace corvane {

namespace fs = std::filesystem;
using store::Predicate;
using store::Value;

namespace {

using Objects = CoreDataHelper::Objects;
using Object = CoreDataHelper::Object;
using Context = CoreDataHelper::Context;

constexpr const char* kDocument = "Document";
constexpr const char* kDocumentVersion = "DocumentVersion";
constexpr const char* kFolder = "Folder";
constexpr const char* kBriefing = "Briefing";
constexpr const char* kBriefingDescription = "BriefingDescription";
constexpr const char* kBriefingDefinition = "BriefingDefinition";
constexpr const char* kBriefingDocument = "BriefingDocument";
constexpr const char* kEReport = "EReport";
constexpr const char* kLinkListItem = "LinkListItem";
constexpr const char* kArincDocument = "ArincDocument";

// The nil argument for predicates: a key compared with it by == is tested for having no value, and
// by != for having one.
const Value kNone{};

// The fixed format texts are the system's own; one that the parser refuses
// is a programming error, logged loudly, and the query then matches nothing.
std::optional<Predicate> parse(std::string_view format, std::vector<Value> arguments = {}) {
    auto p = Predicate::withFormat(format, std::move(arguments));
    if (!p) {
        LOG_ERROR("[CoreData] Predicate \"%@\" cannot be parsed: %@", std::string(format),
                  p.error().localizedDescription());
        return std::nullopt;
    }
    return std::move(p.value());
}

// For conditions that are combined with others. A refused format becomes a predicate that is false
// for every object, so an AND that contains it matches nothing.
Predicate must(std::string_view format, std::vector<Value> arguments = {}) {
    auto p = parse(format, std::move(arguments));
    return p ? *p : Predicate::falsePredicate();
}

Predicate andOf(std::initializer_list<Predicate> parts) {
    return Predicate::andPredicate(std::vector<Predicate>(parts));
}

// Keeps two outcomes apart: none when the fetch failed, which is logged here, and an empty list
// when nothing matched. Without a predicate the request covers every object of the entity. A batch
// of 0 leaves the batch size of the request alone.
std::optional<Objects> run(const std::string& entity, const std::optional<Predicate>& predicate,
                           std::vector<store::SortDescriptor> sort, Context& context, std::size_t batch = 0) {
    store::FetchRequest request(entity);
    if (predicate) {
        request.setPredicate(*predicate);
    }
    if (!sort.empty()) {
        request.setSortDescriptors(std::move(sort));
    }
    if (batch) {
        request.setFetchBatchSize(batch);
    }
    auto result = context.executeFetchRequest(request);
    if (!result) {
        LOG_ERROR("[CoreData] Fetch of %@ failed: %@", entity, result.error().localizedDescription());
        return std::nullopt;
    }
    return std::move(result.value());
}

// Folds a failed fetch into an empty list, so a caller cannot tell failure from no match except by
// the log. An empty sort key leaves the order to the store.
Objects list(const std::string& entity, const std::optional<Predicate>& predicate, Context& context,
             const std::string& sortKey = {}, bool ascending = true, std::size_t batch = 0) {
    std::vector<store::SortDescriptor> sort;
    if (!sortKey.empty()) {
        sort.emplace_back(sortKey, ascending);
    }
    return run(entity, predicate, std::move(sort), context, batch).value_or(Objects{});
}

// Folds the other way: both a failed fetch and an empty result become none. A list returned from
// here therefore has at least one object.
std::optional<Objects> listOrNone(const std::string& entity, const std::optional<Predicate>& predicate,
                                  Context& context) {
    auto result = run(entity, predicate, {}, context);
    if (!result || result->empty()) {
        return std::nullopt;
    }
    return result;
}

// No sort is set, so when several objects match, the one returned is whichever the store lists
// first. Use it with conditions that are expected to name one object, or where any match will do.
Object* first(const std::string& entity, const std::optional<Predicate>& predicate, Context& context) {
    auto result = run(entity, predicate, {}, context);
    return result && !result->empty() ? result->front() : nullptr;
}

CoreDataHelper::Count count(const std::string& entity, const std::optional<Predicate>& predicate, Context& context) {
    return CoreDataHelper::countForEntityWithPredicateAndContext(entity, predicate, context);
}

// Fetches one key path as dictionaries instead of objects, with duplicates removed by the store.
// Each row holds its value under the full key path, so the reader has to look it up by the same
// text, such as "lastVersion.fileHash".
CoreDataHelper::Dictionaries distinct(const std::string& entity, const Predicate& predicate,
                                      const std::string& keyPath, Context& context) {
    store::FetchRequest request(entity);
    request.setPredicate(predicate);
    request.setResultType(store::FetchRequest::ResultType::Dictionaries);
    request.setPropertiesToFetch({keyPath});
    request.setReturnsDistinctResults(true);
    auto result = context.executeDictionaryFetch(request);
    if (!result) {
        LOG_ERROR("[CoreData] Distinct fetch of %@.%@ failed: %@", entity, keyPath,
                  result.error().localizedDescription());
        return {};
    }
    return std::move(result.value());
}

std::optional<std::string> text(const Object& object, const std::string& key) {
    return object.get<std::string>(key);
}

bool flag(const Object& object, const std::string& key, bool fallback = false) {
    return object.get<bool>(key).value_or(fallback);
}

// The nil test comes first so that documents outside any folder, or in a folder without a memo
// name, are left out whatever `memo` holds.
Predicate memoFilter(const std::string& memo) {
    return must("parentFolder.memoFolder != nil && parentFolder.memoFolder == %@", {memo});
}

// Takes documents directly in the notices folder as well as those in a folder marked as lying
// below it.
Predicate noticesFilter() {
    return must("((parentFolder.noticesFolder == %@) || (parentFolder.isNoticesSubfolder == %@))", {true, true});
}

Predicate confirmByPassed() {
    // The current time is fixed when the predicate is built, so build it anew for each query. A
    // document counts once its confirmBy date lies strictly in the past.
    return must("%@ > confirmBy", {base::Date::now()});
}

// The prefix lets the same test serve documents, whose flag is on their last version
// ("lastVersion." gives "lastVersion.isIndexed"), and objects that carry the flag themselves (an
// empty prefix). An unset flag counts as not indexed.
Predicate indexedFilter(bool indexed, const char* prefix) {
    std::string key = std::string(prefix) + "isIndexed";
    if (indexed) {
        return must("(" + key + "==%@)", {true});
    }
    return must("(" + key + "==%@) || (" + key + "==%@)", {false, kNone});
}

// The folder of a document path: names joined as path components.
std::string documentTotalPath(const Object& document) {
    std::vector<std::string> names{text(document, "fileName").value_or("")};
    std::set<const Object*> seen;
    // Climbs from the document to the root, putting each name in front: file "x.pdf" in folder "B"
    // inside "A" ends as "A/B/x.pdf". `seen` stops the climb when a parent chain leads back to a
    // folder already visited, which would otherwise loop forever.
    for (const Object* f = document.toOne("parentFolder"); f && seen.insert(f).second; f = f->toOne("parentFolder")) {
        names.insert(names.begin(), text(*f, "folderName").value_or(""));
    }
    fs::path path;
    for (auto& n : names) {
        path /= n;
    }
    return path.string();
}

// The in-memory twin of predicateForVisibleDocuments, for documents reached through a
// relationship. Change both together, or counts made by fetch and by walking will disagree. Both
// dates are inclusive, a missing date sets no limit, and only an explicit false in showInMenu
// hides a document.
bool isVisibleNow(const Object& document, base::Date now) {
    auto from = document.get<base::Date>("validityDate");
    auto to = document.get<base::Date>("expirationDate");
    auto show = document.get<bool>("showInMenu");
    return (!from || *from <= now) && (!to || *to >= now) && (!show || *show);
}

// A briefing is loaded when it has both its local address and its parsed EFF. The queries for
// unloaded briefings below test for the lack of either, so they have to change along with this.
bool canBeOpened(const Object& briefing) {
    return text(briefing, "localURL_").has_value() && briefing.toOne("arincEFF") != nullptr;
}

bool hasBriefingDocuments(const Object& briefing) {
    for (auto* section : briefing.toMany("sections")) {
        if (section->countOf("documents") > 0) {
            return true;
        }
    }
    return false;
}

bool isFileAt(const std::optional<std::string>& path) {
    // With an error code the check does not throw on a file system error; a path that cannot be
    // examined counts as no file.
    std::error_code ec;
    return path && fs::is_regular_file(*path, ec);
}

// An eReport's archive: under its hash when it has a valid one, else under
// its local identity.
bool eReportHasFile(const Object& report) {
    fs::path folder = CRPathUtilities::corvaneEReportsFolderPath();
    auto hash = text(report, "fileHash");
    // The hash is checked for its form before it becomes part of a path, so a stored text with
    // separators in it cannot point outside the reports folder.
    if (hash && base::FileUtils::isHexHash(*hash) && isFileAt((folder / (*hash + ".zip")).string())) {
        return true;
    }
    // Also reached when the hash is valid but no archive lies under it, so a report counts as
    // having a file if either name leads to one. The identity gets its own check for being a plain
    // file name.
    auto id = text(report, "crUIID");
    return id && base::FileUtils::isPlainFileName(*id) && isFileAt((folder / (*id + ".zip")).string());
}

} // namespace

// ---- Generic operations ------------------------------------------------------------------------

std::optional<Objects> CoreDataHelper::searchObjectsForEntityWithPredicateSortDescriptorsContext(
    const std::string& entityName, const std::optional<Predicate>& predicate,
    const std::vector<store::SortDescriptor>& sortDescriptors, Context& context) {
    // The result tells a failed fetch (none) from one without matches (an empty list).
    return run(entityName, predicate, sortDescriptors, context);
}

// An empty sort key means no sorting, and `ascending` then has no effect.
std::optional<Objects> CoreDataHelper::searchObjectsForEntityWithPredicateAndSortKeyAndSortAscendingAndContext(
    const std::string& entityName, const std::optional<Predicate>& predicate, const std::string& sortKey,
    bool ascending, Context& context) {
    std::vector<store::SortDescriptor> sort;
    if (!sortKey.empty()) {
        sort.emplace_back(sortKey, ascending);
    }
    return run(entityName, predicate, std::move(sort), context);
}

std::optional<Objects> CoreDataHelper::getObjectsForEntityWithSortKeyAndSortAscendingAndContext(
    const std::string& entityName, const std::string& sortKey, bool ascending, Context& context) {
    return searchObjectsForEntityWithPredicateAndSortKeyAndSortAscendingAndContext(entityName, std::nullopt, sortKey,
                                                                                 ascending, context);
}

// Asks the store for the number alone instead of fetching the objects to count them. A failure is
// logged and handed on inside the result, so a caller can tell it from a count of 0.
CoreDataHelper::Count CoreDataHelper::countForEntityWithPredicateAndContext(
    const std::string& entityName, const std::optional<Predicate>& predicate, Context& context) {
    store::FetchRequest request(entityName);
    request.setResultType(store::FetchRequest::ResultType::Count);
    if (predicate) {
        request.setPredicate(*predicate);
    }
    auto result = context.countForFetchRequest(request);
    if (!result) {
        LOG_ERROR("[CoreData] Count of %@ failed: %@", entityName, result.error().localizedDescription());
    }
    return result;
}

CoreDataHelper::Count CoreDataHelper::countForEntityAndContext(const std::string& entityName, Context& context) {
    return countForEntityWithPredicateAndContext(entityName, std::nullopt, context);
}

// False means only that the objects could not be fetched. A single object that cannot be deleted
// is logged and passed over, and the answer is still true. The deletions stay pending in the
// context until it is saved.
bool CoreDataHelper::deleteAllObjectsForEntityAndContext(const std::string& entityName, Context& context) {
    auto objects = run(entityName, std::nullopt, {}, context);
    if (!objects) {
        return false;
    }
    for (auto* object : *objects) {
        // An object already marked as deleted in this context is not deleted a second time.
        if (!object->isDeleted()) {
            auto deleted = context.deleteObject(object);
            if (!deleted) {
                LOG_ERROR("[CoreData] Cannot delete a %@: %@", entityName, deleted.error().localizedDescription());
            }
        }
    }
    return true;
}

// No context, or one without changes, counts as success, so callers may save without checking
// first.
base::Result<void> CoreDataHelper::saveContext(Context* context) {
    if (!context || !context->hasChanges()) {
        return {};
    }
    auto saved = context->save();
    if (!saved) {
        LOG_ERROR("[CoreData] Save failed: %@", saved.error().localizedDescription());
    }
    return saved;
}

void CoreDataHelper::saveContextWithCompletionHandler(const std::shared_ptr<Context>& context,
                                                      std::function<void(std::optional<base::Error>)> handler) {
    // Without a context the handler is not called, so a caller must not wait for it in that case.
    if (!context) {
        return;
    }
    // The block holds the context weakly, so a pending save does not keep it alive. If it has gone
    // when the block runs, the block ends without calling the handler.
    std::weak_ptr<Context> weak = context;
    context->perform([weak, handler = std::move(handler)] {
        auto ctx = weak.lock();
        if (!ctx) {
            return;
        }
        std::optional<base::Error> error;
        // With nothing to save the handler is still called, with no error, just as after a
        // successful save.
        if (ctx->hasChanges()) {
            auto saved = ctx->save();
            if (!saved) {
                LOG_ERROR("[CoreData] Save failed: %@", saved.error().localizedDescription());
                error = saved.error();
            }
        }
        if (handler) {
            handler(error);
        }
    });
}

// ---- Shared predicates -------------------------------------------------------------------------

Predicate CoreDataHelper::predicateForVisibleDocuments() {
    // Taken once and used for both dates, so a document is judged at a single instant. The instant
    // is frozen in the predicate: one kept for later would go on using the old time. A missing
    // date sets no limit, and an unset showInMenu counts as shown.
    base::Date now = base::Date::now();
    return must("((validityDate <= %@) OR (validityDate==nil)) AND ((expirationDate >= %@) OR (expirationDate==nil)) "
                "AND ((showInMenu == %@) || (showInMenu == %@))",
                {now, now, kNone, true});
}

// A document is open for confirmation when one is required and its last version carries neither
// the confirmation date nor the local one. The $DATE variable is filled with nil, so the first
// date is tested for being absent.
Predicate CoreDataHelper::predicateForUnconfirmedDocuments() {
    return must("(confirmationRequired == 1) && (lastVersion.confirmationDate == $DATE) && "
                "(lastVersion.localConfirmationDate == nil)")
        .withSubstitutionVariables({{"DATE", kNone}});
}

// Looks at isNoticesSubfolder of the parent only, while noticesFilter also accepts a parent with
// noticesFolder set. The two are therefore not exact opposites, and the counts built on one cannot
// be derived from the other.
Predicate CoreDataHelper::predicateForNonNoticesDocuments() {
    return must("((parentFolder == nil) || (parentFolder.isNoticesSubfolder == %@))", {false});
}

// ---- Documents ---------------------------------------------------------------------------------

Objects CoreDataHelper::getAllDocuments(Context& context) {
    return list(kDocument, std::nullopt, context);
}

// A download flag that was never set counts as not downloaded. countDocumentsMissing uses the same
// condition and has to stay in step with this list.
Objects CoreDataHelper::getAllNeedToDownloadDocuments(Context& context) {
    return list(kDocument, parse("(lastVersion.isDownloaded==%@) || (lastVersion.isDownloaded==nil)", {false}),
                context);
}

Objects CoreDataHelper::getAllDownloadDocuments(Context& context) {
    return list(kDocument, parse("lastVersion.isDownloaded==%@", {true}), context);
}

Objects CoreDataHelper::getReleasedDocuments(Context& context) {
    return list(kDocument, parse("lastVersion!=nil"), context);
}

Object* CoreDataHelper::documentByIdAndContext(const std::string& fileID, Context& context) {
    return first(kDocument, parse("fileID==%@", {fileID}), context);
}

Object* CoreDataHelper::documentWithFileHashAndContext(const std::string& fileHash, Context& context) {
    return first(kDocument, parse("lastVersion.fileHash==%@", {fileHash}), context);
}

// Compares against the path built for each document, since no whole path is stored to query for.
// An exact match ends the search at once. Otherwise the first document that differs only in letter
// case is returned after all have been looked at, so "a/x.pdf" finds "A/X.pdf" only if no document
// is spelt exactly that way. The cost grows with the size of the library.
Object* CoreDataHelper::documentFromRelativePathInContext(const std::string& path, Context& context) {
    Objects all = getAllDocuments(context);
    Object* caseMatch = nullptr;
    for (auto* doc : all) {
        std::string total = documentTotalPath(*doc);
        if (total == path) {
            return doc;
        }
        // The sizes must be compared first: std::equal is given only the start of `path` and reads
        // as many characters as `total` has. Case is folded byte by byte.
        if (!caseMatch && total.size() == path.size() &&
            std::equal(total.begin(), total.end(), path.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
            })) {
            caseMatch = doc;
        }
    }
    return caseMatch;
}

CoreDataHelper::Dictionaries CoreDataHelper::documentsDistinctFileHashAndContext(Context& context) {
    return distinct(kDocument, must("lastVersion.isDownloaded==%@", {true}), "lastVersion.fileHash", context);
}

// Takes documents that are downloaded, not yet indexed, searchable or unmarked, with
// indexingStarted below 3 and a size below 80000000. Both limits are exclusive. The smallest last
// versions come first. The size limit reads the document's own fileSize, while the order uses that
// of the last version.
Objects CoreDataHelper::documentsToBeIndexedInContext(Context& context) {
    Predicate part = andOf({
        must("(lastVersion.isIndexed==%@) || (lastVersion.isIndexed==%@)", {false, kNone}),
        must("(lastVersion.indexingStarted < %@)", {3}),
        must("(isSearchable==%@) || (isSearchable==%@)", {true, kNone}),
        must("(fileSize < %@)", {80000000}),
    });
    return list(kDocument, andOf({must("(lastVersion.isDownloaded==%@)", {true}), part}), context,
                "lastVersion.fileSize", true);
}

// Lists downloaded documents only, smallest first. countDocumentsIndexedInContext does not ask for
// the download, so its number can be larger than the length of this list.
Objects CoreDataHelper::documentsIndexedInContext(bool indexed, Context& context) {
    return list(kDocument, andOf({must("(lastVersion.isDownloaded==%@)", {true}), indexedFilter(indexed, "lastVersion.")}),
                context, "lastVersion.fileSize", true);
}

Objects CoreDataHelper::documentsWithUnhandledWatermarksInContext(Context& context) {
    // Testing for "not true" takes in the versions whose flag was never set as well as those where
    // it is false.
    return list(kDocument, parse("lastVersion!=%@ && lastVersion.watermarksAlreadyRemoved != %@", {kNone, true}),
                context);
}

CoreDataHelper::Count CoreDataHelper::countDocumentsMissing(Context& context) {
    return count(kDocument, parse("(lastVersion.isDownloaded==%@) || (lastVersion.isDownloaded==nil)", {false}),
                 context);
}

CoreDataHelper::Count CoreDataHelper::countDocumentsDownloaded(Context& context) {
    return count(kDocument, parse("lastVersion.isDownloaded==%@", {true}), context);
}

CoreDataHelper::Count CoreDataHelper::countDocumentsReleased(Context& context) {
    return count(kDocument, parse("lastVersion!=nil"), context);
}

CoreDataHelper::Count CoreDataHelper::countDocumentsIndexedInContext(bool indexed, Context& context) {
    return count(kDocument, indexedFilter(indexed, "lastVersion."), context);
}

// Counts documents whose content is on the device, even if it was downloaded for another document.
// If A and B share a hash and only A is marked as downloaded, the hash is in the set and both
// count, giving 2.
CoreDataHelper::Count CoreDataHelper::countDocumentsAssociated(Context& context) {
    std::set<std::string> hashes;
    for (auto& row : documentsDistinctFileHashAndContext(context)) {
        auto it = row.find("lastVersion.fileHash");
        // Rows without a text value are skipped, so a missing hash does not enter the set.
        if (it != row.end() && it->second.kind() == Value::Kind::String) {
            hashes.insert(it->second.asString());
        }
    }
    std::size_t n = 0;
    for (auto* doc : getReleasedDocuments(context)) {
        // Released documents have a last version by the query's condition, but the version may
        // lack a hash; such a document is not counted.
        auto* version = doc->toOne("lastVersion");
        auto hash = version ? text(*version, "fileHash") : std::nullopt;
        if (hash && hashes.count(*hash)) {
            ++n;
        }
    }
    return n;
}

CoreDataHelper::Count CoreDataHelper::countDocumentsToConfirmWithNoticesDocuments(Context& context,
                                                                                  bool withNotices) {
    Predicate p = andOf({predicateForUnconfirmedDocuments(), predicateForVisibleDocuments()});
    // With notices the filter is simply left off, so the count covers both groups together. The
    // methods below that take `notices` instead choose one group or the other.
    if (!withNotices) {
        p = andOf({p, predicateForNonNoticesDocuments()});
    }
    return count(kDocument, p, context);
}

// Counts the open documents that were last synchronised more than `days` days ago, either among
// the notices or among the rest. Visibility is judged now, not at the earlier date.
CoreDataHelper::Count CoreDataHelper::countDocumentsToConfirmBeforeDaysCountForNoticesDocumentsInContext(
    int days, bool notices, Context& context) {
    Predicate p = andOf({predicateForUnconfirmedDocuments(), predicateForVisibleDocuments()});
    // The notices are taken as the negation of the other group, so a document falls into one of
    // the two and the two counts do not overlap.
    p = notices ? andOf({p, Predicate::notPredicate(predicateForNonNoticesDocuments())})
                : andOf({p, predicateForNonNoticesDocuments()});
    // With 3 days the limit lies 259200 seconds back, and only versions synchronised strictly
    // before it count. Converting to double first keeps a large number of days from overflowing an
    // int. These are 24-hour spans, not calendar days.
    base::Date limit = base::Date::now().addingTimeInterval(-double(days) * 86400.0);
    p = andOf({p, must("lastVersion.lastSyncDate < %@", {limit})});
    return count(kDocument, p, context);
}

// Counts documents that are visible, still unconfirmed and past their confirmBy date, split into
// notices and the rest as in the method above.
CoreDataHelper::Count CoreDataHelper::countDocumentsConfirmByDateForNoticesDocumentsInContext(bool notices,
                                                                                            Context& context) {
    Predicate p = andOf({predicateForUnconfirmedDocuments(), predicateForVisibleDocuments()});
    p = andOf({p, confirmByPassed()});
    p = notices ? andOf({p, Predicate::notPredicate(predicateForNonNoticesDocuments())})
                : andOf({p, predicateForNonNoticesDocuments()});
    return count(kDocument, p, context);
}

// Uses the wider noticesFilter, so documents placed directly in the notices folder count even if
// that folder is not marked as a notices subfolder.
CoreDataHelper::Count CoreDataHelper::countNoticesToConfirmInContext(Context& context) {
    Predicate p = andOf({predicateForUnconfirmedDocuments(), predicateForVisibleDocuments()});
    return count(kDocument, andOf({p, noticesFilter()}), context);
}

CoreDataHelper::Count CoreDataHelper::countNoticesInContext(Context& context) {
    return count(kDocument, noticesFilter(), context);
}

CoreDataHelper::Count CoreDataHelper::countDocumentsInMemoFolderInContext(const std::string& memoFolder,
                                                                          Context& context) {
    return count(kDocument, memoFilter(memoFolder), context);
}

CoreDataHelper::Count CoreDataHelper::countDocumentToConfirmInMemoFolderInContext(const std::string& memoFolder,
                                                                                  Context& context) {
    // The same three conditions as predicateForUnconfirmedDocuments, written with nil in place of
    // the $DATE variable. A change to what counts as unconfirmed has to be made here and in
    // countDocumentsToConfirmInFolder too.
    Predicate p = andOf({must("(confirmationRequired == 1) && (lastVersion.confirmationDate == nil) && "
                              "(lastVersion.localConfirmationDate == nil)"),
                         predicateForVisibleDocuments()});
    return count(kDocument, andOf({p, memoFilter(memoFolder)}), context);
}

CoreDataHelper::Count CoreDataHelper::countDocumentsConfirmByDateInMemoFolderInContext(const std::string& memoFolder,
                                                                                       Context& context) {
    Predicate p = andOf({predicateForUnconfirmedDocuments(), predicateForVisibleDocuments()});
    p = andOf({p, confirmByPassed()});
    return count(kDocument, andOf({p, memoFilter(memoFolder)}), context);
}

// Counts documents directly in this folder; those in its subfolders are not added. The context is
// taken from the folder, and a folder without one gives an error and not 0.
CoreDataHelper::Count CoreDataHelper::countDocumentsToConfirmInFolder(Object& folder) {
    auto* context = folder.managedObjectContext();
    if (!context) {
        return store::storeError(store::kErrorFetch, "The folder has no context");
    }
    Predicate p = andOf({must("(confirmationRequired == 1) && (lastVersion.confirmationDate == nil) && "
                              "(lastVersion.localConfirmationDate == nil) && (parentFolder.folderID == %@)",
                              {Value(text(folder, "folderID"))}),
                         predicateForVisibleDocuments()});
    return count(kDocument, p, *context);
}

CoreDataHelper::Count CoreDataHelper::countDocumentsConfirmByDateInFolder(Object& folder) {
    auto* context = folder.managedObjectContext();
    if (!context) {
        return store::storeError(store::kErrorFetch, "The folder has no context");
    }
    // Starts from the shared condition for open, visible documents and narrows it to passed dates,
    // then to this folder's direct documents.
    Predicate p = andOf({predicateForUnconfirmedDocuments(), predicateForVisibleDocuments()});
    p = andOf({p, confirmByPassed()});
    p = andOf({p, must("(parentFolder.folderID == %@)", {Value(text(folder, "folderID"))})});
    return count(kDocument, p, *context);
}

// Counts what the folder shows as documents: the visible ones plus each subfolder marked
// documentGroup, which counts as one whatever it holds. Three documents, one of them expired, and
// one group give 3. The relationships are walked in memory, so no fetch is run here.
std::size_t CoreDataHelper::countVisibleDocumentsInFolder(const Object& folder) {
    // Read once before the loop so that all documents are judged at the same instant.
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

// Either of the two dates is enough to count as confirmed, but a version whose confirmation is
// pending is left out here and counted by countDocumetsPendingConfirmations. An unset pending flag
// is treated as false.
CoreDataHelper::Count CoreDataHelper::countDocumetsConfirmed(Context& context) {
    Predicate p = must("(confirmationRequired == 1) && ((lastVersion.confirmationDate != $DATE) || "
                       "(lastVersion.localConfirmationDate != nil)) && ((lastVersion.confirmationPending == %@) || "
                       "(lastVersion.confirmationPending == NULL) )",
                       {false})
                      .withSubstitutionVariables({{"DATE", kNone}});
    return count(kDocument, p, context);
}

CoreDataHelper::Count CoreDataHelper::countDocumetsPendingConfirmations(Context& context) {
    return count(kDocument, parse("(confirmationRequired == 1 ) && (lastVersion.confirmationPending == %@)", {true}),
                 context);
}

CoreDataHelper::Count CoreDataHelper::countMissingDocumentsWiFiOnly(Context& context) {
    // "Not true" also covers a download flag that was never set, in line with
    // countDocumentsMissing.
    return count(kDocument, parse("isWiFiOnlySync == %@ && lastVersion.isDownloaded != %@", {true, true}), context);
}

// ---- Document versions -------------------------------------------------------------------------

Objects CoreDataHelper::confirmedVersions(Context& context) {
    // Selects the versions whose confirmation is marked as pending, not those for which the matter
    // is settled.
    return list(kDocumentVersion, parse("confirmationPending == %@", {true}), context);
}

// Both answers together cover all versions with a true, false or unset flag, because the unset one
// is added to the versions not downloaded.
Objects CoreDataHelper::allVersionsDownloadedInContext(bool downloaded, Context& context) {
    return list(kDocumentVersion,
                downloaded ? parse("isDownloaded==%@", {true})
                           : parse("(isDownloaded==%@) || (isDownloaded==nil)", {false}),
                context);
}

Objects CoreDataHelper::allValidVersionsDownloadedInContext(bool downloaded, Context& context) {
    base::Date now = base::Date::now();
    Predicate valid = must("( (validityDate != nil) AND (validityDate <= %@) ) OR ((expirationDate != nil) AND "
                           "(expirationDate >= %@) )",
                           {now, now});
    Predicate filter = downloaded ? must("isDownloaded==%@", {true})
                                  : must("(isDownloaded==%@) || (isDownloaded==nil)", {false});
    return list(kDocumentVersion, andOf({valid, filter}), context);
}

Objects CoreDataHelper::allVersionsWithHashDistinctInContext(bool, Context& context) {
    return list(kDocumentVersion, parse("fileHash!=%@", {""}), context);
}

CoreDataHelper::Dictionaries CoreDataHelper::versionHashesDistinctInContext(Context& context) {
    // Both tests are needed, since a missing hash also differs from the empty text and would
    // otherwise come back as a row of its own.
    return distinct(kDocumentVersion, must("fileHash!=%@ && fileHash!=%@", {"", kNone}), "fileHash", context);
}

Objects CoreDataHelper::versionsForHashInContext(const std::string& fileHash, Context& context) {
    return list(kDocumentVersion, parse("(fileHash==%@)", {fileHash}), context);
}

Object* CoreDataHelper::versionByDocumentWithVersionNumberAndContext(const Object& document,
                                                                     const std::string& version, Context& context) {
    // Finds the document by its crUIID and not by the object itself. The version is compared as
    // text, so "1.0" and "1" are different versions.
    return first(kDocumentVersion,
                 parse("(document.crUIID==%@) AND (version==%@)", {Value(text(document, "crUIID")), version}),
                 context);
}

Object* CoreDataHelper::versionByCRUIIDAndContext(const std::string& crUIID, Context& context) {
    return first(kDocumentVersion, parse("(crUIID==%@)", {crUIID}), context);
}

// ---- Folders and categories --------------------------------------------------------------------

Objects CoreDataHelper::getAllFolders(Context& context) {
    return list(kFolder, std::nullopt, context);
}

Object* CoreDataHelper::folderByIdAndContext(const std::string& folderID, Context& context) {
    return first(kFolder, parse("folderID==%@", {folderID}), context);
}

Object* CoreDataHelper::noticesFolderInContext(Context& context) {
    return first(kFolder, parse("noticesFolder == %@", {true}), context);
}

Objects CoreDataHelper::rootFoldersInContext(Context& context) {
    return list(kFolder, parse("parentFolder==%@", {kNone}), context);
}

// Finds the direct children through the parent's folderID, not through the relationship of the
// object passed in. Deeper levels are not included.
Objects CoreDataHelper::subfoldersForFolderInManagedObjectContext(const Object& folder, Context& context) {
    return list(kFolder, parse("parentFolder.folderID==%@", {Value(text(folder, "folderID"))}), context);
}

// Leaves out document groups, since countVisibleDocumentsInFolder counts those among the
// documents. A folder without a context gives an empty list.
Objects CoreDataHelper::visibleSubFoldersInFolder(Object& folder) {
    auto* context = folder.managedObjectContext();
    if (!context) {
        return {};
    }
    Objects out;
    for (auto* sub : list(kFolder,
                          parse("(documentGroup == %@) AND (parentFolder.folderID == %@)",
                                {false, Value(text(folder, "folderID"))}),
                          *context)) {
        // Any subfolder at all is enough here, even an empty one. countVisibleSubfoldersInFolder
        // looks for real content further down, so a folder holding only an empty folder is listed
        // here but not counted there.
        if (countVisibleDocumentsInFolder(*sub) > 0 || sub->countOf("folder") > 0) {
            out.push_back(sub);
        }
    }
    return out;
}

// Counts the direct subfolders that hold something visible at any depth. It calls itself to find
// out, so one call may walk the whole tree below the folder.
std::size_t CoreDataHelper::countVisibleSubfoldersInFolder(const Object& folder) {
    std::size_t n = 0;
    for (auto* sub : folder.toMany("folder")) {
        // A folder listed as its own child is skipped, because following it would repeat the same
        // call without end.
        if (sub == &folder) {
            continue;
        }
        bool hasContent = countVisibleDocumentsInFolder(*sub) > 0 || countVisibleSubfoldersInFolder(*sub) > 0;
        // A document group is left out of the number, as it already counts as a document in
        // countVisibleDocumentsInFolder. The content inside it is still looked for.
        if (hasContent && !flag(*sub, "documentGroup")) {
            ++n;
        }
    }
    return n;
}

Object* CoreDataHelper::categorByIdAndContext(const std::string& categoryID, Context& context) {
    return first("DocumentCategory", parse("categoryID==%@", {categoryID}), context);
}

// ---- Favourites --------------------------------------------------------------------------------

Object* CoreDataHelper::favoriteWithCrUUIDInContext(const std::string& crUUID, Context& context) {
    auto result = searchObjectsForEntityWithPredicateSortDescriptorsContext("Favorite", parse("crUUID == %@", {crUUID}),
                                                                            {}, context);
    return result && !result->empty() ? result->front() : nullptr;
}

// ---- System files ------------------------------------------------------------------------------

Object* CoreDataHelper::systemFileByNameAndContext(const std::string& name, Context& context) {
    return first("SystemFile", parse("name = %@", {name}), context);
}

Object* CoreDataHelper::systemFileByTypeIDAndContext(const std::string& typeID, Context& context) {
    return first("SystemFile", parse("typeID==%@", {typeID}), context);
}

// Answers none both when there are no system files and when the fetch failed.
std::optional<Objects> CoreDataHelper::allSystemFileInManagedObjectContext(Context& context) {
    return listOrNone("SystemFile", std::nullopt, context);
}

Object* CoreDataHelper::versionBySystemFileWithFileGuidAndContext(const Object& systemFile,
                                                                  const std::string& fileGuid, Context& context) {
    // Compares the relationship with the object itself, so the system file has to be one this
    // context can match.
    return first("SystemFileVersion", parse("(systemFile==%@) AND (fileGuid==%@)", {Value(&systemFile), fileGuid}),
                 context);
}

Object* CoreDataHelper::versionWithVersionIDAndContext(const std::string& versionID, Context& context) {
    return first("SystemFileVersion", parse("(versionID==%@)", {versionID}), context);
}

// ---- eReports ----------------------------------------------------------------------------------

CoreDataHelper::Count CoreDataHelper::countEReportsWithStateInContext(const std::string& state, Context& context) {
    return count(kEReport, parse("(state == %@)", {state}), context);
}

CoreDataHelper::Count CoreDataHelper::countEReportsTemplate(Context& context) {
    // States are stored as a digit followed by a word and compared as whole texts, so "0" alone
    // would match nothing. The same goes for the three counts below.
    return countEReportsWithStateInContext("0 definition", context);
}

CoreDataHelper::Count CoreDataHelper::countEReportsDrafts(Context& context) {
    return countEReportsWithStateInContext("1 saved", context);
}

CoreDataHelper::Count CoreDataHelper::countEReportsPending(Context& context) {
    return countEReportsWithStateInContext("2 submitted", context);
}

CoreDataHelper::Count CoreDataHelper::countEReportsArchive(Context& context) {
    return countEReportsWithStateInContext("3 sent", context);
}

std::optional<Objects> CoreDataHelper::eReportsWithStateInManagedObjectContext(const std::string& state,
                                                                               Context& context) {
    return listOrNone(kEReport, parse("state==%@", {state}), context);
}

std::optional<Objects> CoreDataHelper::allEReportsInManagedObjectContext(Context& context) {
    return listOrNone(kEReport, std::nullopt, context);
}

// Checks the disk for each report, so the time grows with their number. Reports in every state are
// included, and the none that stands for no reports is turned into an empty list.
Objects CoreDataHelper::allEReportsWithoutFilesInManagedObjectContext(Context& context) {
    Objects out;
    for (auto* report : allEReportsInManagedObjectContext(context).value_or(Objects{})) {
        if (!eReportHasFile(*report)) {
            out.push_back(report);
        }
    }
    return out;
}

Object* CoreDataHelper::eFormFromRelativePathInContext(const std::string& serverPath, Context& context) {
    // The [c] makes the comparison ignore letter case, unlike the other path queries in this code.
    return first(kEReport, parse("(serverPath == [c]%@)", {serverPath}), context);
}

Objects CoreDataHelper::eFormsIndexedInContext(bool indexed, Context& context) {
    return list(kEReport, indexedFilter(indexed, ""), context, "displayName", true);
}

Object* CoreDataHelper::eReportWithGUIDSubmittedDateManagedObjectContext(const std::string& guid,
                                                                        const std::optional<base::Date>& submittedDate,
                                                                        Context& context) {
    // The date stays part of the condition even when none is given, so the guid alone does not
    // decide which report is returned.
    return first(kEReport, parse("(submittedDate==%@) AND (guid==%@)", {Value(submittedDate), guid}), context);
}

Objects CoreDataHelper::eReportWithGUIDStateManagedObjectContext(const std::string& guid, const std::string& state,
                                                                 Context& context) {
    return list(kEReport, parse("(guid==%@) AND (state==%@)", {guid, state}), context);
}

// ---- Any library item --------------------------------------------------------------------------

Objects CoreDataHelper::itemIsDownloadedNotConfirmedForEntityAndContext(const std::string& entityName,
                                                                        Context& context) {
    // Downloaded but not yet confirmed: downloadedAt has a value and downloadConfirmed has none.
    // The entity name comes from the caller, and that entity must have both attributes for the
    // predicate to work.
    return list(entityName, parse("(downloadConfirmed==%@ && downloadedAt!=%@)", {kNone, kNone}), context);
}

// ---- Weblinks ----------------------------------------------------------------------------------

Objects CoreDataHelper::allWebLinksInContext(Context& context) {
    return list(kLinkListItem, std::nullopt, context);
}

Objects CoreDataHelper::allSyncLinksInContext(Context& context) {
    return list(kLinkListItem, parse("(state == %@)", {"Sync Links"}), context);
}

Objects CoreDataHelper::weblinkWithIDInContext(const std::string& linkEntryID, Context& context) {
    return list(kLinkListItem, parse("(linkEntryID == %@)", {linkEntryID}), context);
}

Object* CoreDataHelper::homeTabLinkItemInContext(Context& context) {
    // Both parts are needed: a missing homeTabURL differs from the empty text and would pass the
    // second test alone.
    return first(kLinkListItem, parse("homeTabURL !=nil && homeTabURL != %@", {""}), context);
}

// Returns the displayName of the first link that has a home address. None can mean that there is
// no such link, that the fetch failed, or that the link has no displayName.
std::optional<std::string> CoreDataHelper::homeTabURL(Context& context) {
    // A missing homeTabURL also differs from the empty text; only a link
    // that really has one is the home link.
    for (auto* item : list(kLinkListItem, parse("homeTabURL!=%@", {""}), context)) {
        if (!text(*item, "homeTabURL").value_or("").empty()) {
            return text(*item, "displayName");
        }
    }
    return std::nullopt;
}

Object* CoreDataHelper::autoSyncLinkItemInContext(Context& context) {
    return first(kLinkListItem, parse("autoSynch == %@", {true}), context);
}

Objects CoreDataHelper::webLinksIndexedInContext(bool indexed, Context& context) {
    return list(kLinkListItem, indexedFilter(indexed, ""), context, "displayName", true);
}

// ---- Messages and news -------------------------------------------------------------------------

CoreDataHelper::Count CoreDataHelper::countNewMessages(Context& context) {
    return count("Message", parse("(isNew == %@)", {true}), context);
}

Object* CoreDataHelper::messageForMessageIdInContext(const std::string& messageID, Context& context) {
    return first("Message", parse("(crUIID == %@)", {messageID}), context);
}

Object* CoreDataHelper::newsByIdAndContext(const std::string& newsEntryID, Context& context) {
    return first("CRNews", parse("newsEntryID==%@", {newsEntryID}), context);
}

std::optional<Objects> CoreDataHelper::allNewsInManagedObjectContext(Context& context) {
    return listOrNone("CRNews", std::nullopt, context);
}

CoreDataHelper::Count CoreDataHelper::countNewsMissing(Context& context) {
    // News counts as missing while its last version has no download date; there is no separate
    // flag as there is for documents.
    return count("CRNews", parse("(lastVersion.downloadedAt==nil)"), context);
}

Object* CoreDataHelper::versionByNewsIDWithVersionIDAndContext(const std::string& newsID,
                                                               const std::string& versionID, Context& context) {
    // The news is recognised by the version's fileGuid and the version by its crUIID, so no news
    // object is needed. The next method starts from the object and matches the revision.
    return first("CRNewsVersion", parse("(fileGuid==%@) AND (crUIID==%@)", {newsID, versionID}), context);
}

Object* CoreDataHelper::versionByNewsWithVersionNumberAndContext(const Object& news, const std::string& revision,
                                                                 Context& context) {
    return first("CRNewsVersion", parse("(news==%@) AND (revision==%@)", {Value(&news), revision}), context);
}

// ---- Briefings ---------------------------------------------------------------------------------

Objects CoreDataHelper::allBriefingsInManagedObjectContext(Context& context) {
    return list(kBriefing, std::nullopt, context);
}

// None stands for a failed fetch as well as for no match, so the briefing queries built on
// briefingsWhere share that answer.
std::optional<Objects> CoreDataHelper::briefingsWithPredicateInManagedObjectContext(const Predicate& predicate,
                                                                                   Context& context) {
    return listOrNone(kBriefing, predicate, context);
}

namespace {
std::optional<Objects> briefingsWhere(std::string_view format, std::vector<Value> args, Context& context) {
    auto p = parse(format, std::move(args));
    // The method below takes a predicate, not an optional one, so a refused format has to end
    // here. The caller sees none, as it does when nothing matches.
    if (!p) {
        return std::nullopt;
    }
    return CoreDataHelper::briefingsWithPredicateInManagedObjectContext(*p, context);
}
} // namespace

std::optional<Objects> CoreDataHelper::briefingsWithStateInManagedObjectContext(const std::string& state,
                                                                               Context& context) {
    return briefingsWhere("state==%@", {state}, context);
}

std::optional<Objects> CoreDataHelper::briefingsForHashInManagedObjectContext(const std::string& packageHash,
                                                                             Context& context) {
    return briefingsWhere("packageHash==%@", {packageHash}, context);
}

std::optional<Objects> CoreDataHelper::briefingsForServerPathInManagedObjectContext(const std::string& serverPath,
                                                                                   Context& context) {
    return briefingsWhere("serverPath==%@", {serverPath}, context);
}

std::optional<Objects> CoreDataHelper::briefingsWithCRIDPackageHashInManagedObjectContext(
    const std::string& crID, const std::string& packageHash, Context& context) {
    return briefingsWhere("crID == %@ && packageHash == %@", {crID, packageHash}, context);
}

std::optional<Objects> CoreDataHelper::briefingsAreDownloadedNotConfirmed(Context& context) {
    // updateDate_ marks the download here. Briefings that were merged from others are excluded by
    // requiring an empty mergedFromBriefings.
    return briefingsWhere("(downloadConfirmed==%@) && (updateDate_!=%@) && (mergedFromBriefings.@count==0)",
                          {kNone, kNone}, context);
}

// The "7" is tested on the current briefing of the description, not on the row itself, so an older
// version is judged by the one that replaced it. The row's own state only has to be set. "7" is
// the state that countBriefingsArchived counts.
std::optional<Objects> CoreDataHelper::allUnArchivedBriefingsInManagedObjectContext(Context& context) {
    return briefingsWhere("(briefingDescription.currentBriefing.state != %@) && (state != %@)", {"7", kNone},
                          context);
}

// The most recently modified comes first, so the front of the list is the latest. A batch size of
// 1 is requested for the fetch.
Objects CoreDataHelper::briefingsWithCRIDInManagedObjectContext(const std::string& crID, Context& context) {
    return list(kBriefing, parse("(crID==%@)", {crID}), context, "modificationDate", false, 1);
}

Objects CoreDataHelper::briefingsForBriefingDefinitionServerPathWithContext(const std::string& definitionId,
                                                                            Context& context) {
    // Matches the id text stored on the briefing, so it also finds briefings whose
    // briefingDefinition relationship has not been set yet.
    return list(kBriefing, parse("(briefingDefinitionId==%@)", {definitionId}), context, {}, true, 1);
}

// A briefing is unresolved when it names a definition by a non-empty id but is not linked to one.
// The empty text is excluded separately, because it differs from nil.
Objects CoreDataHelper::briefingsWithUnresolvedBriefingDefinitionInManagedObjectContext(Context& context) {
    return list(kBriefing,
                parse("briefingDefinitionId != nil AND briefingDefinitionId != %@ AND briefingDefinition == nil",
                      {""}),
                context);
}

Object* CoreDataHelper::briefingForGUIDInManagedObjectContext(const std::string& guid, Context& context) {
    return first(kBriefing, parse("guid==%@", {guid}), context);
}

Object* CoreDataHelper::briefingForDittoIDManagedObjectContext(const std::string& dittoID, Context& context) {
    return first(kBriefing, parse("dittoID==%@", {dittoID}), context);
}

// Treats states "2" and "3" as active. The copy in state "4" has its own lookup below, and
// canActivateBriefing has to ask both.
Object* CoreDataHelper::activeBriefingInContext(Context& context) {
    return first(kBriefing, parse("(state==%@) || (state==%@)", {"2", "3"}), context);
}

Object* CoreDataHelper::activeBriefingCopyInContext(Context& context) {
    return first(kBriefing, parse("(state==%@)", {"4"}), context);
}

// The earliest departure comes first. nextBriefingToBeActivatedInContext takes the front of this
// list, so the order is part of its result.
Objects CoreDataHelper::informativeMasterBriefingsInContext(Context& context) {
    return list(kBriefing, parse("(state==%@)", {"1"}), context, "scheduledTimeOfDeparture", true);
}

Object* CoreDataHelper::nextBriefingToBeActivatedInContext(Context& context) {
    // While one briefing is active there is no next one. Only states "2" and "3" block here; a
    // copy in state "4" does not, though it does block canActivateBriefing.
    if (activeBriefingInContext(context)) {
        return nullptr;
    }
    Objects waiting = informativeMasterBriefingsInContext(context);
    return waiting.empty() ? nullptr : waiting.front();
}

std::optional<Objects> CoreDataHelper::hiddenMasterBriefingsInManagedObjectContext(Context& context) {
    return listOrNone(kBriefing,
                      parse("(briefingDescription.isHidden==%@) && (briefingDescription.isMaster == %@) && "
                            "(state == %@) ",
                            {true, true, "1"}),
                      context);
}

// Covers all unloaded briefings that have a description, last modified first. The two methods
// below split them into the current one of each description and the others, and list them in the
// opposite order, oldest change first.
Objects CoreDataHelper::unloadedBriefings(Context& context) {
    return list(kBriefing, parse("(localURL_==nil || arincEFF==nil) && (SELF.briefingDescription != nil)"), context,
                "modificationDate", false);
}

Objects CoreDataHelper::unloadedCurrentBriefingsInContext(Context& context) {
    return list(kBriefing,
                parse("(localURL_==nil || arincEFF==nil) && (SELF.briefingDescription != nil) && "
                      "(SELF.briefingDescription.currentBriefing == SELF)"),
                context, "modificationDate", true);
}

Objects CoreDataHelper::unloadedHistoryBriefingsInContext(Context& context) {
    // Same test for unloaded as above, but for briefings that are no longer the current one of
    // their description.
    return list(kBriefing,
                parse("(localURL_==nil || arincEFF==nil) && (SELF.briefingDescription != nil) && "
                      "(SELF.briefingDescription.currentBriefing != SELF)"),
                context, "modificationDate", true);
}

// Finds briefings that are loaded, with both address and EFF, but have no sections yet. Those
// whose description's current briefing is in state "7" are left alone.
Objects CoreDataHelper::allBriefingsUninitializedInManagedObjectContext(Context& context) {
    return list(kBriefing,
                parse("(localURL_!= %@) && (arincEFF != %@) && (sections.@count == 0) && "
                      "(briefingDescription.currentBriefing.state != %@)",
                      {kNone, kNone, "7"}),
                context);
}

Objects CoreDataHelper::allUnmergedBriefingDescriptionsInManagedObjectContext(Context& context) {
    Objects out;
    std::set<Object*> seen;
    for (auto* briefing : list(kBriefing, parse("(isUUpdate == %@) && (mergedBriefing == %@)", {true, kNone}),
                               context)) {
        // Several updates can belong to one description, and the set lets it through only the
        // first time: updates U1 and U2 of D give D once. The vector keeps the order of first
        // appearance, which the set would not.
        if (auto* description = briefing->toOne("briefingDescription"); description && seen.insert(description).second) {
            out.push_back(description);
        }
    }
    return out;
}

CoreDataHelper::Count CoreDataHelper::countBriefingsActive(Context& context) {
    // Counts states "2" and "4". This is not the pair that activeBriefingInContext looks for,
    // which is "2" and "3", so the count and that lookup can differ.
    return count(kBriefing, parse("state=%@ || state=%@", {"2", "4"}), context);
}

CoreDataHelper::Count CoreDataHelper::countBriefingsRecent(Context& context) {
    return count(kBriefing, parse("state=%@ || state=%@", {"0", "1"}), context);
}

// The hash comparison leaves out older versions: of several archived versions of a briefing, only
// those with the same package as the current one count.
CoreDataHelper::Count CoreDataHelper::countBriefingsArchived(Context& context) {
    return count(kBriefing,
                 parse("(state == %@) && (packageHash == briefingDescription.currentBriefing.packageHash)", {"7"}),
                 context);
}

CoreDataHelper::Count CoreDataHelper::countBriefingsFinalized(Context& context) {
    return count(kBriefing, parse("state=%@", {"5"}), context);
}

CoreDataHelper::Count CoreDataHelper::countBriefingsMissing(Context& context) {
    // Looks at the local address alone. A briefing with an address but no EFF is not counted here,
    // though unloadedBriefings lists it if it has a description.
    return count(kBriefing, parse("(localURL_==nil)"), context);
}

CoreDataHelper::Count CoreDataHelper::countBriefingVersionsForBriefingDescriptionDisplayUUpdates(
    Object& description, bool displayUUpdates) {
    auto* context = description.managedObjectContext();
    if (!context) {
        return store::storeError(store::kErrorFetch, "The description has no context");
    }
    // All versions of the description count, the current one included. Without updates only those
    // with isUUpdate true are dropped; an unset flag stays in.
    Predicate p = must("(briefingDescription == %@)", {Value(&description)});
    if (!displayUUpdates) {
        p = andOf({p, must("(isUUpdate != %@)", {true})});
    }
    return count(kBriefing, p, *context);
}

// Allows activation only if no briefing is in state "2" or "3", no copy is in "4", and this one is
// loaded and in state "1". The first two conditions are fetched anew on each call, so the answer
// holds only until some state changes. It checks and changes nothing.
bool CoreDataHelper::canActivateBriefing(Object& briefing) {
    auto* context = briefing.managedObjectContext();
    if (!context) {
        return false;
    }
    // Comparing optionals makes an unset state unequal to "1", so such a briefing cannot be
    // activated.
    return !activeBriefingInContext(*context) && !activeBriefingCopyInContext(*context) && canBeOpened(briefing) &&
           text(briefing, "state") == std::optional<std::string>("1");
}

bool CoreDataHelper::canFinalizeBriefing(Object& briefing) {
    auto* description = briefing.toOne("briefingDescription");
    // Only the master finalises: the flag must be true, not merely present.
    bool isMaster = description && flag(*description, "isMaster");
    // Requires state "2", a loaded package and at least one document in some section, besides the
    // master flag. An unset state fails the comparison.
    return text(briefing, "state") == std::optional<std::string>("2") && canBeOpened(briefing) &&
           hasBriefingDocuments(briefing) && isMaster;
}

// True means that the flag was really changed. A description that is already visible, or missing,
// or a briefing outside states "2", "3" and "4" gives false. The change is not saved here.
bool CoreDataHelper::unhideBriefingDescriptionIfBriefingIsActive(Object& briefing) {
    auto* description = const_cast<Object*>(briefing.toOne("briefingDescription"));
    if (!description || !flag(*description, "isHidden")) {
        return false;
    }
    auto state = text(briefing, "state").value_or("");
    if (state != "2" && state != "3" && state != "4") {
        return false;
    }
    description->set("isHidden", Value(false));
    return true;
}

// Makes every description of an active briefing visible and returns how many were changed, so 0
// means there is nothing to save. The states in the query must match those tested in
// unhideBriefingDescriptionIfBriefingIsActive, or rows would be fetched and then refused.
std::size_t CoreDataHelper::repairHiddenActiveBriefingDescriptionsInManagedObjectContext(Context& context) {
    std::set<Object*> repaired;
    for (auto* briefing : list(kBriefing,
                               parse("((state == %@) || (state == %@) || (state == %@)) && "
                                     "(briefingDescription.isHidden == %@)",
                                     {"2", "3", "4", true}),
                               context)) {
        auto* description = briefing->toOne("briefingDescription");
        // Two briefings can share a hidden description: the first one unhides it, and for the
        // second the flag is already false, so the description counts once.
        if (unhideBriefingDescriptionIfBriefingIsActive(*briefing) && description) {
            repaired.insert(description);
        }
    }
    return repaired.size();
}

// ---- Briefing descriptions and definitions -----------------------------------------------------

Object* CoreDataHelper::briefingDescriptionForCRIDInManagedObjectContext(const std::string& crID, Context& context) {
    return first(kBriefingDescription, parse("crID==%@", {crID}), context);
}

std::optional<Objects> CoreDataHelper::briefingDescriptionsForCRIDInManagedObjectContext(const std::string& crID,
                                                                                        Context& context) {
    return listOrNone(kBriefingDescription, parse("crID==%@", {crID}), context);
}

Objects CoreDataHelper::briefingDescriptionsWithStateStateChangeDateBeforeInManagedObjectContext(
    const std::string& state, base::Date before, Context& context) {
    // Only a current briefing with a known change date strictly before the limit qualifies; one
    // without a date is never taken as old.
    return list(kBriefingDescription,
                parse("currentBriefing.state==%@ && ((currentBriefing.stateChangeDate != nil) && "
                      "(currentBriefing.stateChangeDate < %@))",
                      {state, before}),
                context);
}

// `archived` adds to the list and does not restrict it: true returns the archived descriptions
// together with the others, false leaves out those whose current briefing is in state "7". Hidden
// ones are left out either way. The latest departure comes first.
Objects CoreDataHelper::allBriefingDescriptionsWithArchvivedInManagedObjectContext(bool archived, Context& context) {
    Predicate p = must("(isHidden==%@)", {false});
    if (!archived) {
        p = andOf({p, must("(currentBriefing.state != %@)", {"7"})});
    }
    return list(kBriefingDescription, p, context, "currentBriefing.scheduledTimeOfDeparture", false);
}

Objects CoreDataHelper::allBriefingDefinitionsInManagedObjectContext(Context& context) {
    return list(kBriefingDefinition, std::nullopt, context);
}

Objects CoreDataHelper::briefingDefinitionsInManagedObjectContext(Context& context) {
    // Returns the same objects as the method above, but asks for a batch size of 1, which suits
    // callers that look at only a few of them.
    return list(kBriefingDefinition, std::nullopt, context, {}, true, 1);
}

Objects CoreDataHelper::allBriefingDefinitionsForCRIDInManagedObjectContext(const std::string& crID,
                                                                            Context& context) {
    return list(kBriefingDefinition, parse("crID==%@", {crID}), context);
}

Object* CoreDataHelper::briefingDefinitionForCRIDInManagedObjectContext(const std::string& crID, Context& context) {
    Objects all = allBriefingDefinitionsForCRIDInManagedObjectContext(crID, context);
    // The list is unsorted, so with several definitions for one crID it is the store's order that
    // decides.
    return all.empty() ? nullptr : all.front();
}

Objects CoreDataHelper::briefingDefinitionsWithCRIDManagedObjectContext(const std::string& crID, Context& context) {
    return list(kBriefingDefinition, parse("(crID == %@)", {crID}), context);
}

Objects CoreDataHelper::briefingDefinitionsWithServerPathManagedObjectContext(const std::string& serverPath,
                                                                             Context& context) {
    return list(kBriefingDefinition, parse("(serverPath == %@)", {serverPath}), context);
}

// ---- Briefing documents and clipboard ----------------------------------------------------------

Objects CoreDataHelper::allBriefingDocumentsInManagedObjectContext(Context& context) {
    return list(kBriefingDocument, std::nullopt, context);
}

std::optional<Objects> CoreDataHelper::briefingDocumentsWithPredicateInManagedObjectContext(
    const Predicate& predicate, Context& context) {
    return listOrNone(kBriefingDocument, predicate, context);
}

std::optional<Objects> CoreDataHelper::unArchivedAndUnFinalizedBriefingDocumentsInManagedObjectContext(
    Context& context) {
    // Reaches the state through the chain from the document's ARINC record over its subfolder and
    // EFF to the briefing. All three tests must hold, so none of the states "7", "5" and "6"
    // passes.
    auto p = parse("(arincDocument.subFolder.eff_.briefing_.state != %@) && "
                   "(arincDocument.subFolder.eff_.briefing_.state != %@) && "
                   "(arincDocument.subFolder.eff_.briefing_.state != %@)",
                   {"7", "5", "6"});
    // The method called below needs a real predicate, so a refused format ends here with none.
    if (!p) {
        return std::nullopt;
    }
    return briefingDocumentsWithPredicateInManagedObjectContext(*p, context);
}

Objects CoreDataHelper::briefingDocumentsForIdInBriefingManagedObjectContext(const std::string& arincDocumentID,
                                                                             const Object& briefing,
                                                                             Context& context) {
    return list(kBriefingDocument,
                parse("(section.briefing==%@) && (arincDocument.id == %@)", {Value(&briefing), arincDocumentID}),
                context);
}

CoreDataHelper::Count CoreDataHelper::countClipboardItemsForBriefingInManagedObjectContext(const Object& briefing,
                                                                                          Context& context) {
    // A row in this entity is not yet a clipboard item; its isFavorite flag must be set. Rows that
    // exist only for a note are counted by the next method.
    return count("BriefingDocumentFavorite",
                 parse("(isFavorite==YES && briefingDocument.section.briefing == %@)", {Value(&briefing)}), context);
}

CoreDataHelper::Count CoreDataHelper::countBriefingDocumentsWithNotesForBriefing(Object& briefing) {
    auto* context = briefing.managedObjectContext();
    if (!context) {
        return store::storeError(store::kErrorFetch, "The briefing has no context");
    }
    // An emptied note may remain as an empty text and not as nil, so both are ruled out. The
    // favourite flag plays no part, so a note counts whether or not its document is on the
    // clipboard.
    return count("BriefingDocumentFavorite",
                 parse("((note!=%@ AND note!='') AND (briefingDocument.section.briefing == %@))",
                       {kNone, Value(&briefing)}),
                 *context);
}

// ---- ARINC records -----------------------------------------------------------------------------

Objects CoreDataHelper::allArincDocumentsInManagedObjectContext(Context& context) {
    return list(kArincDocument, std::nullopt, context);
}

Objects CoreDataHelper::allArincDocumentsWithoutBriefingDocumentsInManagedObjectContext(Context& context) {
    // Finds the records that no briefing document refers to, by counting the relationship inside
    // the query.
    return list(kArincDocument, parse("(briefingDocuments.@count == 0)"), context);
}

// An ARINC record has no direct link to its briefing in this query; it is found through its
// subfolder and that folder's EFF. The topic query below uses the same path.
Objects CoreDataHelper::arincDocumentsForBriefingInManagedObjectContext(const Object& briefing, Context& context) {
    return list(kArincDocument, parse("subFolder.eff_.briefing_ == %@", {Value(&briefing)}), context);
}

Objects CoreDataHelper::arincDocumentsByTopicNameInBriefingManagedObjectContext(const std::string& topicName,
                                                                                const Object& briefing,
                                                                                Context& context) {
    return list(kArincDocument,
                parse("(topic.name==%@ && subFolder.eff_.briefing_== %@)", {topicName, Value(&briefing)}), context);
}

Objects CoreDataHelper::arincTopicByNameInBriefingManagedObjectContext(const std::string& name,
                                                                       const Object& briefing, Context& context) {
    // An ARINC document has no name of its own; the name is its topic's.
    return arincDocumentsByTopicNameInBriefingManagedObjectContext(name, briefing, context);
}

Object* CoreDataHelper::arincSubFolderByTitleInBriefingManagedObjectContext(const std::string& title,
                                                                            const Object& briefing,
                                                                            Context& context) {
    const Object* eff = briefing.toOne("arincEFF");
    if (!eff) {
        // Without an EFF "eff_ == nil" would match every root folder.
        return nullptr;
    }
    // The same EFF is given twice because a subfolder may hold it under either of two
    // relationships, eff_ or eff, and one match is enough.
    return first("ArincSubFolder", parse("title==%@ && (eff_== %@ || eff== %@)", {title, Value(eff), Value(eff)}),
                 context);
}

} // namespace corvane
