/*
 * Brings the stored news in line with the server's list and fetches the files that list names. A
 * run asks whether anything changed, gets an access token, loads the JSON list, merges it into the
 * store, and then downloads the last version of each item whose file is missing or has the wrong
 * digest. A Run object travels through these asynchronous steps and gathers the first error; m_run
 * tells which run still counts. A finished file is checked by MD5, moved to a name derived from
 * its digest and marked in the store. Back ends of the first generation take a shorter path with
 * one SOAP reply saved for the ticker. The paths of a run meet in finishRun, which sets the final
 * state on the main thread, while stop reports the end itself.
 */
#include "news/sync/CRNewsSynchronizer.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "base/DispatchQueue.h"
#include "base/FileManager.h"
#include "base/JSON.h"
#include "base/Localization.h"
#include "base/RequiredMembers.h"
#include "base/RunLoop.h"
#include "core/services/CRDateFormatter.h"
#include "core/services/CRPreferences.h"
#include "core/services/CRVersionComparison.h"
#include "core/services/CRXMLDocument.h"
#include "documents/model/CRPathSafety.h"
#include "log/Log.h"
#include "news/model/CRNews.h"
#include "news/model/CRNewsVersion.h"
#include "news/model/NewsQueries.h"
#include "sec/Digest.h"
#include "server/CRDownloadManager.h"
#include "server/CRRequestBuilder.h"
#include "server/CRRequestManager.h"
#include "server/CRResponse.h"
#include "server/CRSOAPConnection.h"
#include "server/CRServerStatus.h"
#include "server/CRServiceRequests.h"
#include "store/ManagedObjectContext.h"
#include "store/PersistentStoreCoordinator.h"

namespace fs = std::filesystem;

namespace corvane {

namespace {

using json = nlohmann::json;

// One formatter per pattern, made once and only read afterwards.
const base::DateFormatter& releaseIDFormatter() {
    static const base::DateFormatter formatter =
        CRDateFormatter::customDateFormatterForFormat("yyyy-MM-dd'T'HH:mm:ss.SSSSSSS'Z'");
    return formatter;
}

base::Error newsError(const std::string& title, const std::string& reason) {
    return base::Error(CRPreferences::errorDomain(), -1, title, reason.empty() ? title : reason);
}

// The sizes must be compared first: std::equal takes no end for b and would read past a shorter
// one. The casts are needed because std::tolower is undefined for negative char values.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// A value of another type counts as absent: {"revision": 3} gives an empty string, just as a
// missing "revision" does.
std::string stringOrEmpty(const json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The pointer leads into the object and is valid only while that object lives. Null means the key
// is missing; a key whose value is JSON null still gives a pointer, so callers test the type as
// well.
const json* member(const json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// A server date of one of the accepted forms; none when it is none.
std::optional<base::Date> dateOf(const json& object, const char* key) {
    // The text is first brought to one form and then parsed. A missing key, a value that is not a
    // string and a failure in either step all end as no date.
    const json* value = member(object, key);
    if (!value || !value->is_string()) return std::nullopt;
    auto normalised = CRDateFormatter::synchronizerDateFormatter(value->get<std::string>());
    if (!normalised) return std::nullopt;
    return CRDateFormatter::synchronizer20DateFormatterCreateDateFromString(*normalised);
}

// The extension of a server file name when it is a plain one (letters and
// digits only, taken from the last path component): "../x" has none.
std::string plainExtension(const std::string& fileName) {
    std::string last = fileName;
    if (auto slash = last.find_last_of("/\\"); slash != std::string::npos) last = last.substr(slash + 1);
    auto dot = last.rfind('.');
    // A dot in first or last place gives no extension: ".html" and "page." both return empty,
    // while "a/b.tar.gz" gives "gz".
    if (dot == std::string::npos || dot == 0 || dot + 1 >= last.size()) return {};
    std::string extension = last.substr(dot + 1);
    if (extension.size() > 16) return {};
    for (char c : extension)
        if (!std::isalnum(static_cast<unsigned char>(c))) return {};
    return extension;
}

// An empty first digest matches nothing, not even another empty one, so a missing digest cannot
// pass as a match. Case is ignored: "AB12" equals "ab12".
bool sameHash(std::string_view a, std::string_view b) { return !a.empty() && equalsIgnoringCase(a, b); }

// Whether the item's text can come from its file: text kinds only.
bool isTextFile(const std::string& mimeType, const std::string& fileName) {
    // The type is compared as written, the extension in any case: "page.HTML" counts as text even
    // when the server sends no MIME type.
    if (mimeType.rfind("text/", 0) == 0) return true;
    const std::string extension = plainExtension(fileName);
    std::string lower;
    for (char c : extension) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return lower == "html" || lower == "htm" || lower == "txt";
}

// Returns nothing on success and the system's message on failure. An existing file at the target
// is replaced, which is how a damaged copy gives way to a fresh one.
std::optional<std::string> moveIntoPlace(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (!ec) return std::nullopt;
    return ec.message();
}

// With the error code passed in, a file that is already gone or cannot be removed does not throw;
// callers go on either way.
void removeQuietly(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

// The names of the files a news folder may hold while a download is under
// way: "<name>.part" and the transfer's "<name>.part.tmp".
bool isPartialName(const std::string& name) {
    auto ends = [&](std::string_view suffix) {
        return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    // The leading dot is required as well as the ending: ".ab12.html.part" is a partial name,
    // "ab12.html.part" is not. It must match the staging name built in downloadQueue, or leftovers
    // would not be swept.
    return name.rfind('.', 0) == 0 && (ends(".part") || ends(".part.tmp"));
}

} // namespace

// The state of one run: its first error, and whether it still counts (a
// stop or a new run leaves late completions of this one without effect).
struct CRNewsSynchronizer::Run {
    // Guards firstError and ended, which the request and download callbacks share with finishRun.
    std::mutex mutex;
    std::optional<base::Error> firstError;
    // Set by the first finishRun for this run; a second one returns at once, so a run is reported
    // no more than once.
    bool ended = false;
    bool downloads = true; // false for the status checker's list-only fetch
    // The downloads' marks, saved every few files and at the end of the phase.
    std::shared_ptr<store::ManagedObjectContext> marks;
    // Marks made since the last save. It is touched only inside storeDownload's block on the marks
    // context.
    std::size_t unsaved = 0;
};

// Plain copies of what a download needs, so its callbacks use no store object outside that
// object's context. storeDownload finds the record again through newsID. fileName is the server's
// name, storedName the one used in the news folder.
struct CRNewsSynchronizer::Download {
    store::ObjectID newsID;
    std::string newsEntryID, versionID, title, fileHash, fileName, mimeType, storedName;
};

// ---- the object

base::Result<void> CRNewsSynchronizer::Services::verify() const {
    // Run before the object exists, so the other methods use the preferences, the coordinator and
    // the paths without testing them. The ticker reset is not required here, which is why
    // finishRun tests it before calling.
    return base::RequiredMembers(kClassName, "The news synchroniser was made without")
        .require(preferences, "preferences")
        .require(coordinator, "coordinator")
        .require(transfer.endpoint, "transfer.endpoint")
        .requireThat(!paths.empty(), "paths")
        .result();
}

// The asynchronous steps call shared_from_this, so the object has to be owned by a shared_ptr
// before any of them runs.
base::Result<std::shared_ptr<CRNewsSynchronizer>> CRNewsSynchronizer::create(Services services) {
    if (auto complete = services.verify(); !complete) return complete.error();
    return adopt(new CRNewsSynchronizer(std::move(services)));
}

// The base class is initialised first and reads services before the move empties it. m_newsFolder
// must read from m_services for the same reason, and m_services has to be declared ahead of it.
CRNewsSynchronizer::CRNewsSynchronizer(Services services)
    : CRSynchronizer(services.preferences, services.transfer, {kServiceName, kReleaseIDKey}), m_services(std::move(services)), m_newsFolder(m_services.paths.corvaneNewsFolderPath()) {}

CRNewsSynchronizer::~CRNewsSynchronizer() = default;

// Each call gives a fresh context on the shared coordinator. Changes reach the other contexts
// through a save, and the objects it hands out are used inside its performAndWait blocks.
std::shared_ptr<store::ManagedObjectContext> CRNewsSynchronizer::makeContext() const {
    auto context = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::PrivateQueue);
    context->setPersistentStoreCoordinator(m_services.coordinator);
    return context;
}

// True from stop onwards, and for as long as the state stays at cancelled. synchronize has to undo
// both before its steps can work.
bool CRNewsSynchronizer::cancelled() const { return m_stopping || syncState() == CRSyncStateCancelled; }

// Compares identity, not content: it turns false once stop has cleared m_run or a later
// synchronize has put its own run there. A null run is not current.
bool CRNewsSynchronizer::isCurrent(const std::shared_ptr<Run>& run) const {
    std::lock_guard lock(m_mutex);
    return run && m_run == run;
}

// Each error is logged, but only the first is kept, and that one decides how the run ends.
// Recording does not stop the run; callers decide whether to go on.
void CRNewsSynchronizer::recordError(const std::shared_ptr<Run>& run, base::Error error) {
    LOG_ERROR("[NewsSync] %@", error.debugDescription());
    if (!run) return;
    std::lock_guard lock(run->mutex);
    if (!run->firstError) run->firstError = std::move(error);
}

// ---- requests

std::optional<net::URLRequest> CRNewsSynchronizer::metadataRequest(const std::string& token) const {
    const auto requests = this->requests(token);
    // The versions are asked for together with the items because importNews reads both from one
    // reply.
    return requests.get(kServiceName, {"news"}, {{"state", requests.contentState()}, {"includeVersions", "true"}});
}

std::optional<net::URLRequest> CRNewsSynchronizer::downloadRequest(const std::string& newsID,
                                                                   const std::string& versionID,
                                                                   const std::string& token) const {
    return requests(token).get(kServiceName, {"news", newsID, "versions", versionID, "download"});
}

// ---- the change check

void CRNewsSynchronizer::handleCheckChangesResponseDataWithServerStatus(const std::optional<base::Data>& data,
                                                                        CRServerStatus& status) {
    applyCheckChangesReply(data, status.newContentNewsTicker);
}

// Only the word "false", in any case, means unchanged. An empty body or any other text does not.
bool CRNewsSynchronizer::replyMeansUnchanged(std::string_view body) const { return equalsIgnoringCase(body, "false"); }

// ---- the list

void CRNewsSynchronizer::fetchMetadataWithProgressHandlerCompletionHandler(CRSynchronizerProgressHandler progress,
                                                                           CRSynchronizerCompletionHandler completion) {
    // This run is not put into m_run and does not reach finishRun. It only collects errors; the
    // outcome goes to the completion, and the state and final report of the synchroniser stay
    // untouched.
    auto run = std::make_shared<Run>();
    run->downloads = false;
    if (progress) progress(base::localized("loading metadata.."));
    fetchList(run, std::move(completion));
}

// Chains the change check, the token and the request. Each failure is recorded in the run and also
// handed to the completion, so a caller such as synchronize may ignore the argument without losing
// the error.
void CRNewsSynchronizer::fetchList(std::shared_ptr<Run> run, CRSynchronizerCompletionHandler completion) {
    auto self = std::static_pointer_cast<CRNewsSynchronizer>(shared_from_this());
    checkChanges([self, run, completion = std::move(completion)](bool changed) mutable {
        // Unchanged counts as success: no token is fetched and the stored list stays. synchronize
        // then still looks for files that are missing.
        if (!changed) return completion(std::nullopt);
        self->withAccessToken([self, run, completion = std::move(completion)](base::Result<std::string> token) mutable {
            if (!token.ok()) {
                self->recordError(run, token.error());
                return completion(token.error());
            }
            self->requestList(run, *token, std::move(completion));
        });
    });
}

void CRNewsSynchronizer::requestList(std::shared_ptr<Run> run, const std::string& token,
                                     CRSynchronizerCompletionHandler completion) {
    auto request = metadataRequest(token);
    if (!request) {
        auto error = newsError(base::localized("Read Metadata Error"), base::localized("Cannot create request"));
        recordError(run, error);
        return completion(error);
    }
    // The release this list brings is the moment it was asked for: what
    // changes on the server meanwhile is seen by the next check.
    std::string releaseID = releaseIDFormatter().stringFromDate(base::Date::now());
    // The block below holds the synchroniser strongly, which keeps it alive until the reply has
    // been handled.
    auto self = std::static_pointer_cast<CRNewsSynchronizer>(shared_from_this());
    auto manager = CRRequestManager::create(nullptr, m_services.transfer);
    manager->addWithRequestCompletionBlock(*request, [self, run, releaseID, completion = base::shareOnce(std::move(completion))](
                                                         std::shared_ptr<CRResponse> response) {
        if (auto error = response->validationError()) {
            self->recordError(run, *error);
            return completion(error);
        }
        // A reply without data goes on as empty data and is left to importNews to judge.
        self->importList(run, response->data().value_or(base::Data{}), releaseID, completion);
    });
}

// Keeps the raw reply, merges it and saves, and only then stores the new release marker. A failure
// before that leaves the old marker in the preferences.
void CRNewsSynchronizer::importList(std::shared_ptr<Run> run, const base::Data& body, const std::string& releaseID,
                                    CRSynchronizerCompletionHandler completion) {
    // The list as it came, for a look at what the server sent.
    const fs::path listFile = fs::path(m_services.paths.corvanePrivateFolderPath()) / "news.json";
    std::error_code ec;
    fs::create_directories(listFile.parent_path(), ec);
    // The import works on the body in memory, so a failed write costs only this copy and is just a
    // warning.
    if (auto written = base::FileManager::writeAtomicallyPrivate(listFile.string(), base::textView(body)); !written)
        LOG_WARN("[NewsSync] the news list could not be kept: %@", written.error().localizedDescription());
    if (cancelled()) return completion(std::nullopt);
    auto context = makeContext();
    const bool testing = m_services.preferences->isTesting();
    auto self = std::static_pointer_cast<CRNewsSynchronizer>(shared_from_this());
    // Starts as an error, so an import whose block did not assign a result cannot be taken for a
    // good one.
    base::Result<ImportSummary> imported = newsError("Invalid metadata", "");
    std::optional<base::Error> saveError;
    // One import at a time in the process: the status checks import on
    // instances of their own, and two imports side by side would each insert
    // the same new items, which the ticker would then show twice.
    static std::mutex importMutex;
    {
        // The lock covers the save as well as the merge. The next import fetches its records after
        // taking the lock and so finds what this one inserted.
        std::lock_guard importing(importMutex);
        context->performAndWait([&] {
            imported = importNews(body, *context, testing, m_newsFolder, [self] { return self->cancelled(); });
            // A failed import is not saved; what it had already changed goes with the context. A
            // stopped import returns a summary instead of an error, so the items merged up to then
            // are saved.
            if (imported.ok() && context->hasChanges())
                if (auto saved = context->save(); !saved.ok()) saveError = saved.error();
        });
    }
    if (!imported.ok()) {
        recordError(run, imported.error());
        return completion(imported.error());
    }
    if (saveError) {
        recordError(run, *saveError);
        return completion(saveError);
    }
    for (const auto& skipped : imported->skipped) LOG_WARN("[NewsSync] %@", skipped);
    // An empty list also takes away the ticker's file, the same one synchronizeFirstGeneration
    // writes.
    if (imported->listedNone) {
        removeQuietly(fs::path(m_services.paths.corvaneNewstickerFolderPath()) / "news.json");
    }
    LOG_INFO("[NewsSync] merged %ld news with %ld version(s), %ld removed", static_cast<long>(imported->news),
             static_cast<long>(imported->versions), static_cast<long>(imported->deletedNews));
    // Only a complete, saved import moves the release marker on.
    if (!cancelled()) m_services.preferences->setStringForKey(releaseID, kReleaseIDKey);
    completion(std::nullopt);
}

// Nothing of the server's name but a plain extension gets into the path. With digest H,
// "../page.html" gives "H.html" and "page" gives "H"; an invalid digest gives no name. Versions
// with the same digest and extension therefore share one file, which the deletions in importNews
// have to respect.
std::optional<std::string> CRNewsSynchronizer::storedFileName(const std::string& fileHash, const std::string& fileName) {
    if (!CRPathSafety::isValidFileHash(fileHash)) return std::nullopt;
    const std::string extension = plainExtension(fileName);
    return extension.empty() ? fileHash : fileHash + "." + extension;
}

// Merges the reply into the context without saving; that is left to the caller. Listed items are
// updated or inserted first, and stored records that were not listed are deleted at the end. An
// error returns before any deletion, and a stop returns the summary so far.
base::Result<CRNewsSynchronizer::ImportSummary> CRNewsSynchronizer::importNews(const base::Data& reply,
                                                                               store::ManagedObjectContext& context,
                                                                               bool isTesting,
                                                                               const std::string& newsFolder,
                                                                               const std::function<bool()>& cancelled) {
    const std::string_view text = base::textView(reply);
    // The size is tested before parsing, so an oversized reply costs no parse. The depth limit
    // below bounds nesting in the same way.
    if (text.size() > kMaxJsonBytes)
        return newsError(base::localized("Read Metadata Error"), "The news list is too large.");
    base::JSONRefusal why;
    // The reason for a refusal goes only to the log; the caller gets one and the same error for a
    // reply that is too deep and one that is not JSON.
    auto parsed = base::parseJSON(text, kMaxJsonDepth, &why);
    if (!parsed) {
        LOG_ERROR("News JSON parsing error: %@", why.kind == base::JSONRefusal::Kind::TooDeep
                                                     ? std::string("nested too deeply")
                                                     : std::string("not JSON"));
        return newsError(base::localized("Read Metadata Error"), base::localized("JSON file could not be parsed"));
    }
    if (!parsed->is_object() || !parsed->contains("news")) {
        LOG_ERROR("News JSON structure invalid: 'news' field missing");
        return newsError(base::localized("Read Metadata Error"),
                         base::localized("JSON structure is invalid: 'news' field missing"));
    }
    static const json kEmpty = json::array();
    // A "news" that is present but not an array, null for instance, counts as an empty list. Such
    // a reply is a success, and the stored items are then removed as unlisted.
    const json& list = (*parsed)["news"].is_array() ? (*parsed)["news"] : kEmpty;
    auto isCancelled = [&] { return cancelled && cancelled(); };

    ImportSummary summary;
    // Both fetches come before any insert, so these lists hold the earlier records only. The
    // deletions below walk them and cannot meet a record made in this import.
    auto storedNews = context.fetchObjectsForEntityNameWithPredicate(CRNews::kEntityName);
    auto storedVersions = context.fetchObjectsForEntityNameWithPredicate(CRNewsVersion::kEntityName);
    if (!storedNews.ok()) return storedNews.error();
    if (!storedVersions.ok()) return storedVersions.error();
    // One record per server id: a second record of an id (left by an older
    // import) is not kept, and goes with the unlisted ones.
    std::map<std::string, CRNews*> byID;
    // emplace keeps the first record of an id. Records without an id land under the empty key,
    // which no listed item can match because an empty "guid" is skipped, so a complete import
    // removes them.
    for (auto* object : *storedNews)
        if (auto* news = dynamic_cast<CRNews*>(object)) byID.emplace(news->newsEntryID().value_or(""), news);

    std::set<const store::ManagedObject*> keptNews, keptVersions;
    bool interrupted = false;
    std::size_t index = 0;
    for (const auto& object : list) {
        ++index;
        if (isCancelled()) {
            interrupted = true;
            break;
        }
        // The member test has to come first: in nlohmann/json, reading a missing key of a const
        // object with [] is undefined.
        if (!object.is_object() || !member(object, "guid") || !object["guid"].is_string() ||
            object["guid"].get<std::string>().empty()) {
            summary.skipped.push_back("news object " + std::to_string(index) + " has no string \"guid\"");
            continue;
        }
        const std::string guid = object["guid"].get<std::string>();
        CRNews* news = nullptr;
        if (auto it = byID.find(guid); it != byID.end()) news = it->second;
        if (!news) {
            news = context.insertNewObject<CRNews>(CRNews::kEntityName);
            if (!news) return newsError("Invalid metadata", "A news record could not be made.");
            // Entered at once, so a second entry with the same "guid" finds this record and is
            // reported as a duplicate instead of being inserted again.
            byID.emplace(guid, news);
        }
        if (keptNews.count(news)) {
            summary.skipped.push_back("news \"" + guid + "\" is listed twice; the first is kept");
            continue;
        }
        news->setNewsEntryID(guid);
        news->setTitle(stringOrEmpty(object, "title"));
        // A missing or unreadable date clears the stored one; the record follows the reply and
        // does not keep old values.
        news->setCreatedAt(dateOf(object, "created_at"));
        news->setValidFrom(dateOf(object, "valid_from"));
        news->setValidTo(dateOf(object, "valid_to"));
        const json* order = member(object, "sort_order");
        // Only a JSON integer is taken: "3" as a string and 3.0 both give 0.
        news->setSortOrder(order && order->is_number_integer() ? static_cast<std::int32_t>(order->get<std::int64_t>())
                                                               : 0);
        const json* fixed = member(object, "is_fixed");
        // Only a JSON true fixes the item; 1 and "true" do not.
        news->setIsFixed(fixed && fixed->is_boolean() && fixed->get<bool>());
        keptNews.insert(news);
        ++summary.news;

        const json* versions = member(object, "versions");
        // The item itself stays, but its stored versions now count as unlisted and are deleted
        // further down.
        if (!versions || !versions->is_array()) continue;
        auto own = news->newsVersion();
        for (const auto& v : *versions) {
            if (isCancelled()) {
                interrupted = true;
                break;
            }
            if (!v.is_object()) continue;
            // Outside testing only the exact state "prod" is taken, and a version without a state
            // is passed over. A stored version that has left this state is thereby unlisted and
            // goes at the end.
            if (!isTesting && stringOrEmpty(v, "state") != "prod") continue;
            const json* vguid = member(v, "guid");
            if (!vguid || !vguid->is_string() || vguid->get<std::string>().empty()) {
                summary.skipped.push_back("a version of news \"" + guid + "\" has no string \"guid\"");
                continue;
            }
            const std::string versionID = vguid->get<std::string>();
            CRNewsVersion* version = nullptr;
            // There is no early exit, so of several stored versions with one id the last match is
            // used. The others are not marked as kept and are deleted below.
            for (auto* candidate : own)
                if (candidate && candidate->crUIID().value_or("") == versionID) version = candidate;
            if (!version) {
                version = context.insertNewObject<CRNewsVersion>(CRNewsVersion::kEntityName);
                if (!version) return newsError("Invalid metadata", "A news version record could not be made.");
                version->setNews(news);
                // Added to the list searched above, so the same version "guid" listed again
                // updates this record instead of making another.
                own.push_back(version);
            }
            version->setCrUIID(versionID);
            version->setFileGuid(stringOrEmpty(v, "news_guid"));
            version->setRevision(stringOrEmpty(v, "revision"));
            version->setComment(stringOrEmpty(v, "comment"));
            // Another digest is another file: the one downloaded no longer counts.
            const std::string hash = stringOrEmpty(v, "file_hash");
            // Has to run before the new digest is set, since it compares with the old one. The
            // comparison is exact, so a mere change of case clears the mark too; downloadFiles
            // sets it again if it finds the right file in place.
            if (version->fileHash().value_or("") != hash) version->setDownloadedAt(std::nullopt);
            version->setFileHash(hash);
            version->setFileMimeType(stringOrEmpty(v, "file_mimeType"));
            version->setFileName(stringOrEmpty(v, "file_name"));
            const json* size = member(v, "file_size");
            // An unknown size is stored as none, which keeps it apart from a real size of 0.
            version->setFileSize(size && size->is_number_integer() ? std::optional<std::int64_t>(size->get<std::int64_t>())
                                                                   : std::nullopt);
            auto created = dateOf(v, "created_at");
            version->setCreatedAt(created);
            version->setFileModifiedAt(created);
            // Set again for each accepted version, so the last one in list order wins. With
            // versions r1 "prod", r2 "prod" and r3 "draft", r2 stays as the last version outside
            // testing, and it is the only one downloadFiles fetches.
            news->setLastVersion(version);
            keptVersions.insert(version);
            ++summary.versions;
        }
        if (interrupted) break;
    }
    // Decided at the end: a stop part-way leaves every stored record.
    if (interrupted || isCancelled()) return summary;

    // The files that stay: a deleted version never takes a file a kept one shares.
    std::set<std::string> keptFiles;
    for (const auto* object : keptVersions) {
        const auto* version = static_cast<const CRNewsVersion*>(object);
        // If a kept and an unlisted version both lead to "H.html", the name goes into this set and
        // the file survives the deletion of the other record.
        if (auto name = storedFileName(version->fileHash().value_or(""), version->fileName().value_or("")))
            keptFiles.insert(*name);
    }
    for (auto* object : *storedVersions) {
        auto* version = dynamic_cast<CRNewsVersion*>(object);
        if (!version || keptVersions.count(version)) continue;
        if (auto name = storedFileName(version->fileHash().value_or(""), version->fileName().value_or(""));
            name && !keptFiles.count(*name))
            removeQuietly(fs::path(newsFolder) / *name);
        // An owner that stays must not go on naming a deleted record. This happens, for instance,
        // when an item is listed without any accepted version.
        if (auto* owner = version->news(); owner && owner->lastVersion() == version) owner->setLastVersion(nullptr);
        (void)context.deleteObject(version);
        ++summary.deletedVersions;
    }
    // The versions of these items are gone already: only versions of kept items were marked as
    // kept, so the loop above has deleted the rest.
    for (auto* object : *storedNews) {
        auto* news = dynamic_cast<CRNews*>(object);
        if (!news || keptNews.count(news)) continue;
        (void)context.deleteObject(news);
        ++summary.deletedNews;
    }
    // Also true when entries were sent but each was skipped for want of a "guid". It is set only
    // here, after an import that ran to its end.
    summary.listedNone = keptNews.empty();
    return summary;
}

// ---- a run

void CRNewsSynchronizer::synchronize() {
    m_sequence.check();
    setReport(base::localized("downloading News"));
    // Putting the new run in place makes an earlier one stale, whose late finishRun then changes
    // nothing. It has to happen before the first possible finishRun below, which accepts only the
    // run held in m_run.
    auto run = std::make_shared<Run>();
    {
        std::lock_guard lock(m_mutex);
        m_run = run;
    }
    // Must be cleared before any step of the new run: after a stop the flag would make cancelled()
    // true and let finishRun return without a report.
    m_stopping = false;
    m_downloaded = 0;
    setError(std::nullopt);
    if (!canSynchronize()) {
        recordError(run, base::Error(CRPreferences::errorDomain(), -1, base::localized("Error"),
                                     base::localized("Failed to download News")));
        return finishRun(run);
    }
    setProgress(0.0);
    // Has to come before the list is fetched. After a stop the state is still cancelled, and
    // cancelled() would cut the new run short.
    setSyncState(CRSyncStateRunning);
    if (!m_services.preferences->isCorvane20()) return synchronizeFirstGeneration(run);
    auto self = std::static_pointer_cast<CRNewsSynchronizer>(shared_from_this());
    // The error is ignored here because fetchList has recorded it in the run. The downloads still
    // take place, but the run ends as failed.
    fetchList(run, [self, run](std::optional<base::Error>) {
        // A list that failed still leaves the stored news, whose missing files come now.
        if (!self->isCurrent(run)) return;
        self->downloadFiles(run);
    });
}

void CRNewsSynchronizer::synchronizeFirstGeneration(std::shared_ptr<Run> run) {
    auto endpoint = m_services.transfer.currentEndpoint();
    // Version 3.4 itself still goes on, since only a comparison above 0 ends the run. Ending here
    // records no error, so the run counts as finished.
    const auto& version = endpoint.backendVersion;
    // A back end that reports no version, or one newer than 3.4, has no
    // "GetNews": the run ends at once and the stored news stay.
    if (endpoint.isEmpty() || !version || version->empty() ||
        CRVersionComparison().compareVersionToVersion(*version, "3.4") > 0)
        return finishRun(run);
    auto request = CRRequestBuilder(*m_services.preferences, endpoint)
                       .setClassicCredentials(m_services.transfer.classicCredentials)
                       .getNewsRequest();
    auto self = std::static_pointer_cast<CRNewsSynchronizer>(shared_from_this());
    // Held as a plain pointer, so the preferences have to outlive the queued block.
    CRPreferences* preferences = m_services.preferences;
    // The connection waits for its reply, so it runs on a global queue and not on the caller's
    // thread. finishRun finds its own way back to the main thread.
    base::DispatchQueue::global().async([self, run, request, preferences] {
        auto connection = CRSOAPConnection::synchronousConnectionWithRequest(request, *preferences);
        if (auto error = connection->connectionError()) {
            self->setReport(base::localized("error sync at News"));
            self->recordError(run, *error);
            return self->finishRun(run);
        }
        // Stays empty when there is no data, no readable document or no matching text. All three
        // end the run without an error.
        std::string page;
        if (auto data = connection->connectionData()) {
            auto document = CRXMLDocument::initWithData(base::ByteView(data->data(), data->size()));
            if (document.ok()) {
                // Matching by local-name() finds the element whatever namespace prefix the reply
                // uses. Only the first text node is taken.
                auto nodes = document->nodesForXPath("//*[local-name()='GetNewsResult']/text()");
                if (nodes.ok() && !nodes->empty() && nodes->front().stringValue) page = *nodes->front().stringValue;
            }
        }
        if (page.empty()) return self->finishRun(run); // nothing new: what the ticker shows stays
        const fs::path target = fs::path(self->m_services.paths.corvaneNewstickerFolderPath()) / "news.json";
        std::error_code ec;
        fs::create_directories(target.parent_path(), ec);
        if (auto written = base::FileManager::writeAtomicallyPrivate(target.string(), page); !written) {
            self->recordError(run, newsError(base::localized("error sync at News"),
                                             written.error().localizedDescription()));
            return self->finishRun(run);
        }
        // The reply is in place: only now do the records it replaces go.
        auto context = self->makeContext();
        context->performAndWait([&] {
            auto all = context->fetchObjectsForEntityNameWithPredicate(CRNews::kEntityName);
            if (!all.ok() || all->empty()) return;
            for (auto* object : *all) (void)context->deleteObject(object);
            if (auto saved = context->save(); !saved.ok()) self->recordError(run, saved.error());
        });
        self->finishRun(run);
    });
}

// Queues one file per stored item, that of its last version, unless the right file is already
// there. An item without a version or a valid digest is recorded as an error and passed over; the
// others are still fetched, but the run ends as failed.
void CRNewsSynchronizer::downloadFiles(std::shared_ptr<Run> run) {
    std::error_code ec;
    fs::create_directories(m_newsFolder, ec);
    // What a download cut short left behind (a kill part-way) goes first.
    for (fs::directory_iterator it(m_newsFolder, ec), end; !ec && it != end; it.increment(ec))
        if (isPartialName(it->path().filename().string())) removeQuietly(it->path());

    auto context = makeContext();
    std::vector<Download> queue;
    context->performAndWait([&] {
        auto all = context->fetchObjectsForEntityNameWithPredicate(CRNews::kEntityName);
        if (!all.ok()) return recordError(run, all.error());
        bool marked = false;
        for (auto* object : *all) {
            auto* news = dynamic_cast<CRNews*>(object);
            if (!news) continue;
            auto* version = news->lastVersion();
            const std::string title = news->title().value_or("");
            if (!version) {
                recordError(run, newsError(base::localized("Failed to download News"),
                                           "The news \"" + title + "\" has no version to download."));
                continue;
            }
            Download d;
            // The id outlives this context: storeDownload uses it to find the item again in the
            // marks context.
            d.newsID = news->objectID();
            d.newsEntryID = news->newsEntryID().value_or("");
            d.versionID = version->crUIID().value_or("");
            d.title = title;
            d.fileHash = version->fileHash().value_or("");
            d.fileName = version->fileName().value_or("");
            d.mimeType = version->fileMimeType().value_or("");
            auto stored = storedFileName(d.fileHash, d.fileName);
            if (!stored) {
                recordError(run, newsError(base::localized("Failed to download News"),
                                           "The news \"" + title + "\" names no valid file digest."));
                continue;
            }
            d.storedName = *stored;
            // A file in place with the right digest is not fetched again.
            const fs::path path = fs::path(m_newsFolder) / d.storedName;
            if (fs::exists(path, ec)) {
                // The content is hashed and not just the name tested, so a damaged file is queued
                // again and replaced by the new download.
                auto md5 = sec::md5HexOfFile(path);
                if (md5 && sameHash(*md5, d.fileHash)) {
                    // The mark can be missing though the file is right: a run may have been cut
                    // off before its marks were saved, or the import cleared the mark while
                    // another version had already brought the same file.
                    if (!version->downloadedAt()) {
                        version->setDownloadedAt(base::Date::now());
                        marked = true;
                    }
                    continue;
                }
            }
            queue.push_back(std::move(d));
        }
        if (marked)
            if (auto saved = context->save(); !saved.ok()) recordError(run, saved.error());
    });
    // endDownloads is called even with nothing to fetch, because it also sweeps files no version
    // names and finishes the run. No token is requested in that case.
    if (queue.empty() || cancelled()) return endDownloads(run);
    auto self = std::static_pointer_cast<CRNewsSynchronizer>(shared_from_this());
    withAccessToken([self, run, queue = std::move(queue)](base::Result<std::string> token) {
        if (!token.ok()) {
            self->recordError(run, token.error());
            return self->endDownloads(run);
        }
        self->downloadQueue(run, queue, *token);
    });
}

void CRNewsSynchronizer::downloadQueue(std::shared_ptr<Run> run, const std::vector<Download>& queue,
                                       const std::string& token) {
    // Has to be set before any download starts, since storeDownload uses this context without
    // testing it.
    run->marks = makeContext();
    auto self = std::static_pointer_cast<CRNewsSynchronizer>(shared_from_this());
    // The manager is kept (for stop) with its blocks: they hold the
    // synchroniser weakly.
    auto manager = CRDownloadManager::create(
        [weak = std::weak_ptr<CRNewsSynchronizer>(self), run](std::optional<base::Error>) {
            // The batch has ended: every download has reported (or was cancelled).
            if (auto alive = weak.lock()) alive->endDownloads(run);
        },
        m_services.transfer);
    {
        // Kept in the member under the lock because stop takes it from there to cancel the
        // transfers.
        std::lock_guard lock(m_mutex);
        m_downloadManager = manager;
    }
    std::vector<std::shared_ptr<CRDataTransferOperation>> operations;
    // Counts the whole queue, including items for which no request can be made. With four queued
    // and one of those left out, progress ends at 3/4 here, and finishRun then sets it to 1.
    const double total = static_cast<double>(queue.size());
    // Shared by the completion blocks and atomic, so downloads ending side by side are each
    // counted.
    auto done = std::make_shared<std::atomic<std::size_t>>(0);
    for (const auto& download : queue) {
        auto request = downloadRequest(download.newsEntryID, download.versionID, token);
        if (!request) {
            recordError(run, newsError(base::localized("Failed to download News"),
                                       "No download address for the news \"" + download.title + "\"."));
            continue;
        }
        // Next to its place, under a name no reader takes for the file.
        const std::string staging = (fs::path(m_newsFolder) / ("." + download.storedName + ".part")).string();
        std::weak_ptr<CRNewsSynchronizer> weak = self;
        auto op = manager->makeDownloadOperation(
            *request, staging,
            [weak, download] {
                auto s = weak.lock();
                if (!s || s->cancelled()) return;
                s->setSecondaryReport(base::format(base::localized("News: %@%% - %@"), "0", download.title));
            },
            [weak, download](double fraction, std::int64_t, std::int64_t written, std::int64_t expected) {
                auto s = weak.lock();
                if (!s || s->cancelled()) return;
                // Without a known total there is no percentage, and the amount received is shown
                // instead. Percentages are rounded up, so a fraction of 0.125 shows as 13;
                // kilobytes are rounded down, so 1500 bytes show as 1 KB.
                if (fraction >= 0 && expected >= 1) {
                    if (!download.title.empty())
                        s->setSecondaryReport(base::format(base::localized("News: %@%% - %@"),
                                                           std::to_string(static_cast<int>(std::ceil(fraction * 100))),
                                                           download.title));
                } else {
                    s->setSecondaryReport(base::format(base::localized("News: %@ - %@"),
                                                       std::to_string(written / 1024) + " KB", download.title));
                }
            },
            [weak, run, download, staging, done, total](std::shared_ptr<CRDownloadResult> result) {
                auto s = weak.lock();
                // With the synchroniser gone nobody can store the file, so only its staging copy
                // is cleared.
                if (!s) return removeQuietly(staging);
                std::optional<base::Error> error =
                    result ? result->error() : newsError(base::localized("Failed to download News"),
                                                         "The download ended without a file");
                // Only a transfer without an error is stored, and the short cut also keeps a null
                // result from being read. The digest may be missing; storeDownload then computes
                // it from the file.
                if (!error) error = s->storeDownload(run, download, staging, result->fileMD5());
                if (error) {
                    removeQuietly(staging);
                    // A cancelled batch is the stop's doing, not a fault of the run.
                    if (!s->cancelled()) s->recordError(run, *error);
                }
                // Failed downloads count as well: progress measures how many have ended, not how
                // many succeeded.
                s->setProgress(static_cast<double>(++*done) / total);
            });
        // The file is hashed as it arrives instead of being read back.
        if (auto task = op->task()) task->setDownloadDigestAlgorithm(sec::DigestAlgorithm::MD5);
        operations.push_back(op);
    }
    // No download was handed to the manager, so the run is ended here directly.
    if (operations.empty()) return endDownloads(run);
    manager->appendOperations(operations);
}

// Saves the remaining marks, sweeps the news folder after a faultless run and finishes. The marks
// context is null when nothing was downloaded.
void CRNewsSynchronizer::endDownloads(std::shared_ptr<Run> run) {
    if (auto marks = run->marks)
        marks->performAndWait([&] {
            if (!marks->hasChanges()) return;
            if (auto saved = marks->save(); !saved.ok()) recordError(run, saved.error());
        });
    bool clean = false;
    {
        // Read only after the marks were saved, so a failed save counts as a fault too and holds
        // back the sweep.
        std::lock_guard lock(run->mutex);
        clean = !run->firstError;
    }
    // Files no stored version names any more (an item's earlier file) go
    // only after a run without faults: until its new file is in place, an
    // item keeps the one it had.
    if (clean && isCurrent(run) && !cancelled()) {
        std::set<std::string> named;
        auto context = makeContext();
        // Tells a failed fetch from an empty store. Without it a failure would leave the set of
        // names empty, and the sweep would remove every regular file in the folder.
        bool listed = false;
        context->performAndWait([&] {
            auto all = context->fetchObjectsForEntityNameWithPredicate(CRNewsVersion::kEntityName);
            if (!all.ok()) return;
            listed = true;
            for (auto* object : *all)
                if (auto* version = dynamic_cast<CRNewsVersion*>(object))
                    if (auto name = storedFileName(version->fileHash().value_or(""), version->fileName().value_or("")))
                        named.insert(*name);
        });
        std::error_code ec;
        if (listed)
            for (fs::directory_iterator it(m_newsFolder, ec), end; !ec && it != end; it.increment(ec))
                if (it->is_regular_file(ec) && !named.count(it->path().filename().string()))
                    removeQuietly(it->path());
    }
    finishRun(run);
}

// Checks the digest, reads the text, moves the file and marks the record, in that order, so a file
// with a wrong digest does not reach its final name. Returns the error, or nothing on success; the
// caller removes the staging file after an error.
std::optional<base::Error> CRNewsSynchronizer::storeDownload(const std::shared_ptr<Run>& run, const Download& download,
                                                             const std::string& location,
                                                             const std::optional<std::string>& md5) {
    // Uses the digest computed during the transfer and reads the file back only when there is
    // none.
    auto received = md5 ? base::Result<std::string>(*md5) : sec::md5HexOfFile(location);
    if (!received)
        return newsError(base::localized("Failed to download News"),
                         "The downloaded file of the news \"" + download.title + "\" cannot be read.");
    if (!sameHash(*received, download.fileHash)) {
        const std::string message = base::format(
            base::localized("MD5 checksumError. News name: %@. Expected hash %@, downloaded hash %@"), download.title,
            download.fileHash, *received);
        LOG_ERROR("%@", message);
        return newsError(base::localized("Failed to download News"), message);
    }
    const fs::path target = fs::path(m_newsFolder) / download.storedName;
    std::optional<std::string> content;
    if (isTextFile(download.mimeType, download.fileName)) {
        std::error_code ec;
        auto size = fs::file_size(location, ec);
        // A text above the limit is still stored as a file; only its content is not copied into
        // the record.
        if (!ec && size <= kMaxContentBytes) {
            std::ifstream in(location, std::ios::binary);
            content = std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // After an incomplete read the text is dropped, so the record does not get half a
            // page. The file itself is still moved into place.
            if (!in.good() && !in.eof()) content.reset();
        }
    }
    if (auto why = moveIntoPlace(location, target))
        return newsError(base::localized("Failed to download News"),
                         "The file of the news \"" + download.title + "\" could not be stored: " + *why);
    ++m_downloaded;
    auto context = run->marks;
    std::optional<base::Error> error;
    context->performAndWait([&] {
        // Looked up afresh, since an import may have deleted the item or given it another version
        // while the file was on its way.
        auto object = context->existingObjectWithID(download.newsID);
        auto* news = object.ok() ? dynamic_cast<CRNews*>(*object) : nullptr;
        auto* version = news ? news->lastVersion() : nullptr;
        // The list may have moved on while the file came: mark only the file it names.
        if (!version || !sameHash(version->fileHash().value_or(""), download.fileHash)) return;
        if (content) news->setContent(*content);
        version->setDownloadedAt(base::Date::now());
        // A save per file would cost more than the file: a kill before the
        // next save only leaves files in place that the next run recognises.
        if (++run->unsaved >= kSaveEvery) {
            run->unsaved = 0;
            if (auto saved = context->save(); !saved.ok()) error = saved.error();
        }
    });
    return error;
}

// Ends the run on the main thread and posts itself there when called from another. The post holds
// the synchroniser weakly, so one released meanwhile is not kept alive for a report.
void CRNewsSynchronizer::finishRun(std::shared_ptr<Run> run) {
    if (!base::RunLoop::isMainThread()) {
        std::weak_ptr<CRSynchronizeModule> weak = weak_from_this();
        base::RunLoop::main().post([weak, run] {
            if (auto self = std::static_pointer_cast<CRNewsSynchronizer>(weak.lock())) self->finishRun(run);
        });
        return;
    }
    std::optional<base::Error> error;
    {
        std::lock_guard lock(run->mutex);
        // Several paths can reach this point for one run; the first passes and the rest return
        // here.
        if (run->ended) return;
        run->ended = true;
        error = run->firstError;
    }
    {
        std::lock_guard lock(m_mutex);
        if (m_run != run) return; // a later run or a stop owns the state now
        m_run.reset();
        m_downloadManager.reset();
    }
    if (m_stopping) return;
    setError(error);
    setProgress(1.0);
    // One recorded error is enough for failed, even if every download succeeded afterwards.
    setSyncState(error ? CRSyncStateFailed : CRSyncStateFinished);
    // The ticker's "new content" sign is reset only after a run without errors, and only when a
    // reset was supplied and the status check is switched on.
    if (!error && m_services.resetNewContentNewsTicker && m_services.preferences->checkServerStatusEnabled())
        m_services.resetNewContentNewsTicker();
    setReport(error ? base::localized("error sync at News")
                    : base::format(base::localized("module %@ has been synchronized"), base::localized("Home")));
    // Comes last, so listeners find the error, progress, state and report of this run already set.
    notifyDidSynch(error);
}

// Takes the run and the manager out under the lock, which turns the callbacks still to come into
// those of a stale run. Without a current run nothing is reported.
void CRNewsSynchronizer::stop() {
    m_sequence.check();
    std::shared_ptr<CRDataTransferManager> manager;
    bool running = false;
    {
        std::lock_guard lock(m_mutex);
        manager = std::move(m_downloadManager);
        running = m_run != nullptr;
        m_run.reset();
    }
    // Set before the transfers are cancelled, so their callbacks see cancelled() as true and do
    // not record the aborted downloads as errors.
    m_stopping = true;
    // Called with the lock released, because callbacks of cancelled downloads can lead to
    // isCurrent and finishRun, which take the same mutex.
    if (manager) manager->cancelAll();
    if (running) reportCancelled();
}

void CRNewsSynchronizer::reportCancelled() {
    // A stop is passed on without an error. The cancelled state set below stays until the next
    // synchronize reaches running, or until that run fails beforehand.
    setReport(base::format(base::localized("module %@ was cancelled"), base::localized("News")));
    setSyncState(CRSyncStateCancelled);
    setProgress(1.0);
    notifyDidSynch(std::nullopt);
}

} // namespace corvane
