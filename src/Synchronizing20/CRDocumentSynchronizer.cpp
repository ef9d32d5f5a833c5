/*
 * Brings the server's folders, documents and versions into the store, downloads the files they
 * name and reports finished downloads back. A metadata pass asks two services for changes, fetches
 * the whole folder list, imports it in a private-queue context and then moves the stored release
 * marker. Downloads run separately: versions are chosen, copied into plain records on the
 * context's queue, and fetched as one batch that is checked by MD5 and reported to a delegate. A
 * last pass posts the download confirmations. The stop flag is shared by the metadata and download
 * passes, which clear it at their start; a mutex guards the delegate and the current download
 * manager.
 */
#include "Synchronizing20/CRDocumentSynchronizer.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <set>

#include "base/AsciiCase.h"
#include "base/Data.h"
#include "base/Format.h"
#include "base/JSON.h"
#include "base/Localization.h"
#include "base/RequiredMembers.h"
#include "base/Value.h"
#include "core/services/CRDateFormatter.h"
#include "core/services/CRPreferences.h"
#include "documents/model/CRDocumentFileName.h"
#include "documents/model/CRPathSafety.h"
#include "documents/model/Document.h"
#include "documents/model/DocumentVersion.h"
#include "documents/model/Folder.h"
#include "log/Log.h"
#include "sec/Digest.h"
#include "server/CRRequestManager.h"
#include "server/CRResponse.h"
#include "server/CRServerStatus.h"
#include "server/CRServiceRequests.h"
#include "store/ManagedObjectContext.h"
#include "store/PersistentStoreCoordinator.h"

namespace fs = std::filesystem;

namespace corvane {

namespace {

using json = nlohmann::json;

// Without a reason of its own the error uses the text for both parts.
base::Error docError(const std::string& text, const std::string& reason = {}) {
    return base::Error(CRPreferences::errorDomain(), -1, text, reason.empty() ? text : reason);
}

// The view points into `data` and is good for only as long as those bytes live. A missing body
// reads as empty text.
std::string_view bodyText(const std::optional<base::Data>& data) {
    if (!data) return {};
    return base::textView(*data);
}

// Hex digests may differ in letter case: "ab12" equals "AB12". Two empty hashes are equal as well,
// so a version that had no hash and still has none does not count as changed.
bool sameHash(const std::string& a, const std::string& b) {
    return base::asciiEqualsIgnoringCase(a, b);
}

// The scalar members of a JSON object as a record; nested values are left out.
base::ValueDictionary recordOf(const json& object) {
    // A null member stays in the record as an empty value, which keeps it apart from a member that
    // was not sent. Unsigned numbers pass the integer test too and are stored as signed 64-bit.
    base::ValueDictionary record;
    for (auto it = object.begin(); it != object.end(); ++it) {
        const auto& v = it.value();
        if (v.is_string())
            record[it.key()] = base::Value(v.get<std::string>());
        else if (v.is_boolean())
            record[it.key()] = base::Value(v.get<bool>());
        else if (v.is_number_integer())
            record[it.key()] = base::Value(v.get<std::int64_t>());
        else if (v.is_number_float())
            record[it.key()] = base::Value(v.get<double>());
        else if (v.is_null())
            record[it.key()] = base::Value();
    }
    return record;
}

// A member that is missing or of another type gives an empty string. An id sent as the number 7 is
// therefore no id, and the import refuses its entry.
std::string textOf(const json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

} // namespace

// What one transfer needs, copied out of the store. The transfer's blocks run away from the
// context's queue and must not touch managed objects; they carry the object ids and look the
// objects up again on that queue.
struct CRDocumentSynchronizer::Download {
    store::ObjectID documentID;
    store::ObjectID versionID;
    std::string documentId; // the server's
    std::string versionId;  // the server's
    std::string displayName;
    std::string fileHash;
    // The file's name on disk, made from the hash and the document's extension, not from the
    // display name.
    std::string storedName;
};

// Covers what the passes cannot do without. The upload of read confirmations and the connection id
// are optional and are tested where they are used.
base::Result<void> CRDocumentSynchronizer::Services::verify() const {
    return base::RequiredMembers(kClassName, "The document synchroniser was made without")
        .require(preferences, "preferences")
        .require(coordinator, "coordinator")
        .require(transfer.endpoint, "transfer.endpoint")
        .requireThat(!paths.empty(), "paths")
        .result();
}

base::Result<std::shared_ptr<CRDocumentSynchronizer>> CRDocumentSynchronizer::create(Services services) {
    if (auto complete = services.verify(); !complete) return complete.error();
    return adopt(new CRDocumentSynchronizer(std::move(services)));
}

CRDocumentSynchronizer::CRDocumentSynchronizer(Services services)
    : CRSynchronizer(services.preferences, services.transfer, {"document", {}}), m_services(std::move(services)) {}

// Transfer blocks hold the synchroniser weakly, so it can be freed in the middle of a batch;
// cancelling here ends transfers that nobody is left to record.
CRDocumentSynchronizer::~CRDocumentSynchronizer() {
    if (m_downloadManager) m_downloadManager->cancelAll();
}

void CRDocumentSynchronizer::setDownloadDelegate(std::weak_ptr<CRTempSynchronizerDownloadDelegate> delegate) {
    std::lock_guard lock(m_mutex);
    m_downloadDelegate = std::move(delegate);
}

// Returns a strong reference, or null when the delegate is gone. The lock is released before the
// caller uses it, so a delegate may call back into the synchroniser.
std::shared_ptr<CRTempSynchronizerDownloadDelegate> CRDocumentSynchronizer::downloadDelegate() const {
    std::lock_guard lock(m_mutex);
    return m_downloadDelegate.lock();
}

std::shared_ptr<CRDownloadManager> CRDocumentSynchronizer::downloadManager() const {
    std::lock_guard lock(m_mutex);
    return m_downloadManager;
}

// Gives a pass a private-queue context of its own, tied straight to the coordinator. Its objects
// may be touched only inside performAndWait. Null without a coordinator, which callers must check.
std::shared_ptr<store::ManagedObjectContext> CRDocumentSynchronizer::makeContext() const {
    if (!m_services.coordinator) return nullptr;
    auto context = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::PrivateQueue);
    context->setPersistentStoreCoordinator(m_services.coordinator);
    return context;
}

// The flag is set before the manager is read. A batch that has not stored its manager yet then
// finds the flag before it adds its operations, while a stored manager is cancelled directly.
void CRDocumentSynchronizer::stop() {
    m_stopping = true;
    if (auto manager = downloadManager()) manager->cancelAll();
}

// ---- requests

std::optional<net::URLRequest> CRDocumentSynchronizer::identityCheckChangesRequest(const std::string& token) const {
    return requests(token).checkChangesRequest(kReleaseIDKey);
}

// Documents and versions are asked for inside their folders, so one reply holds the whole
// catalogue. The import depends on that: it deletes what the reply does not list.
std::optional<net::URLRequest> CRDocumentSynchronizer::foldersRequest(const std::string& token) const {
    return requests(token).get("document", {"folders"}, {{"includeDocuments", "true"}, {"includeVersions", "true"}});
}

std::optional<net::URLRequest> CRDocumentSynchronizer::downloadRequest(const std::string& documentId,
                                                                       const std::string& versionId,
                                                                       const std::string& token) const {
    return requests(token).get("document", {"documents", documentId, "versions", versionId, "download"});
}

std::optional<net::URLRequest> CRDocumentSynchronizer::downloadConfirmationRequest(const std::string& documentId,
                                                                                   const std::string& versionId,
                                                                                   const std::string& token) const {
    if (!m_services.preferences) return std::nullopt;
    auto request =
        requests(token).get("document", {"documents", documentId, "versions", versionId, "download-confirmations"});
    // Without a usable address there is no request, and the confirmation pass leaves that document
    // pending.
    if (!request) return std::nullopt;
    json body;
    body["deviceName"] = m_services.preferences->deviceName();
    body["downloadedAt"] =
        CRDateFormatter::customDateFormatterForFormat("yyyy-MM-dd'T'HH:mm:ss.SSS'Z'").stringFromDate(base::Date::now());
    std::string text = body.dump(-1, ' ', false, json::error_handler_t::replace);
    // The request helper supplies the address and the token; method, type and body are set here to
    // turn it into a POST.
    request->setHTTPMethod("POST");
    request->setValueForHTTPHeaderField("application/json", "Content-Type");
    request->setHTTPBody(base::Data(text.begin(), text.end()));
    return request;
}

void CRDocumentSynchronizer::handleCheckChangesResponseDataWithServerStatus(const std::optional<base::Data>& data,
                                                                            CRServerStatus& status) {
    applyCheckChangesReply(data, status.newContentLibrary);
}

// ---- the check for changes

void CRDocumentSynchronizer::askChanges(const std::optional<net::URLRequest>& request, ChangesAnswer done) {
    // An empty answer means "unknown", which checkChanges treats as changed.
    if (!request) return done(std::nullopt);
    auto manager = CRRequestManager::create(nullptr, m_services.transfer);
    manager->addWithRequestCompletionBlock(*request, [done = base::shareOnce(std::move(done))](
                                                         std::shared_ptr<CRResponse> response) {
        if (auto error = response->validationError()) {
            LOG_INFO("[DocSync] change check failed: %@", error->debugDescription());
            return done(std::nullopt);
        }
        // The body must match exactly. "True", or "true" followed by a line break, is unknown, not
        // a yes or a no.
        auto text = bodyText(response->data());
        if (text == "true") return done(true);
        if (text == "false") return done(false);
        done(std::nullopt);
    });
}

// Leans towards a change: no token, a failed request or a released synchroniser all answer true. A
// needless fetch costs some traffic, while a wrong false would leave the catalogue out of date.
// False needs a clear "false" from both services; if the identity service says true, the document
// service is not asked.
void CRDocumentSynchronizer::checkChanges(CRCheckChangesCompletion completion) {
    // Without a stored release the module counts as changed.
    if (!m_services.preferences || !m_services.preferences->stringForKey(kReleaseIDKey) ||
        m_services.preferences->stringForKey(kReleaseIDKey)->empty())
        return completion(true);
    std::weak_ptr<CRDocumentSynchronizer> weak = std::static_pointer_cast<CRDocumentSynchronizer>(shared_from_this());
    withAccessToken([weak, completion = std::move(completion)](base::Result<std::string> token) mutable {
        auto self = weak.lock();
        if (!self || !token.ok()) return completion(true);
        // The identity service first, then the document service itself.
        self->askChanges(self->identityCheckChangesRequest(*token),
                         [weak, token = *token, completion = std::move(completion)](std::optional<bool> changed) mutable {
                             // An answer that cannot be read counts as a change: the metadata
                             // fetch then tells what really is the matter.
                             if (!changed || *changed) return completion(true);
                             auto self = weak.lock();
                             if (!self) return completion(true);
                             auto second = self->createCheckChangesRequest(token);
                             self->askChanges(second, [completion = std::move(completion)](
                                                          std::optional<bool> again) mutable { completion(!again || *again); });
                         });
    });
}

// ---- metadata

void CRDocumentSynchronizer::fetchMetadataWithProgressHandlerCompletionHandler(
    CRSynchronizerProgressHandler progress, CRSynchronizerCompletionHandler completion) {
    // Forgets an earlier stop. One made after this line ends the pass at its next check.
    m_stopping = false;
    // The release this fetch brings: its start, so that what changes on the
    // server while it runs is seen by the next check.
    std::string releaseID =
        CRDateFormatter::customDateFormatterForFormat("yyyy-MM-dd'T'HH:mm:ss.SSSSSSS'Z'").stringFromDate(base::Date::now());
    if (progress) progress(base::localized("checking for changes.."));
    std::weak_ptr<CRDocumentSynchronizer> weak = std::static_pointer_cast<CRDocumentSynchronizer>(shared_from_this());
    // The block holds the synchroniser weakly, so releasing it during the check ends the pass with
    // an error instead of starting the fetch.
    checkChanges([weak, releaseID, progress = std::move(progress), completion = std::move(completion)](bool changed) mutable {
        auto self = weak.lock();
        if (!self) return completion(docError(base::localized("failed to synch")));
        // No change is a success, and the stored release marker stays as it was.
        if (!changed) {
            LOG_INFO("[DocSync] no changes since the last release");
            return completion(std::nullopt);
        }
        self->fetchMetadata(releaseID, std::move(progress), std::move(completion));
    });
}

void CRDocumentSynchronizer::fetchMetadata(std::string releaseID, CRSynchronizerProgressHandler progress,
                                           CRSynchronizerCompletionHandler completion) {
    // Catches a stop that came while the services were being asked for changes.
    if (m_stopping) return completion(docError(base::localized("Synchronization cancelled")));
    // From here on the blocks hold the synchroniser strongly, so a fetch that has begun runs to
    // its completion even if the owner lets go.
    auto self = std::static_pointer_cast<CRDocumentSynchronizer>(shared_from_this());
    withAccessToken([self, releaseID, progress = std::move(progress),
                     completion = std::move(completion)](base::Result<std::string> token) mutable {
        if (!token.ok()) return completion(token.error());
        self->fetchFolders(releaseID, *token, std::move(progress), std::move(completion));
    });
}

void CRDocumentSynchronizer::fetchFolders(std::string releaseID, const std::string& token,
                                          CRSynchronizerProgressHandler progress,
                                          CRSynchronizerCompletionHandler completion) {
    auto request = foldersRequest(token);
    if (!request) return completion(docError(base::localized("No server URL is set")));
    if (progress) progress(base::localized("downloading metadata.."));
    auto self = std::static_pointer_cast<CRDocumentSynchronizer>(shared_from_this());
    auto manager = CRRequestManager::create(nullptr, m_services.transfer);
    manager->addWithRequestCompletionBlock(
        *request, [self, releaseID, progress, completion = base::shareOnce(std::move(completion))](
                      std::shared_ptr<CRResponse> response) {
            if (auto error = response->validationError()) {
                LOG_ERROR("[DocSync] metadata request failed: %@", error->debugDescription());
                return completion(error);
            }
            // The last look at the flag before the store is touched: an import that has begun is
            // not broken off halfway.
            if (self->m_stopping) return completion(docError(base::localized("Synchronization cancelled")));
            auto context = self->makeContext();
            if (!context) return completion(docError(base::localized("The store is not open")));
            if (progress) progress(base::localized("analyse sync data"));
            // This error is just a starting value. performAndWait returns after the block has
            // replaced it with the import's real result.
            base::Result<ImportSummary> imported = docError("Invalid metadata");
            context->performAndWait([&] { imported = importMetadata(response->data().value_or(base::Data{}), *context); });
            if (!imported.ok()) {
                LOG_ERROR("[DocSync] metadata import failed: %@", imported.error().debugDescription());
                return completion(imported.error());
            }
            // Refused entries do not fail the import. The rest is kept and these are logged.
            for (const auto& refused : imported->refused) LOG_WARN("[DocSync] metadata entry refused: %@", refused);
            // Only a complete, saved import moves the release marker on.
            self->m_services.preferences->setStringForKey(releaseID, kReleaseIDKey);
            LOG_INFO("[DocSync] metadata imported: %ld folders, %ld documents, %ld versions, %ld deleted",
                     static_cast<long>(imported->folders), static_cast<long>(imported->documents),
                     static_cast<long>(imported->versions), static_cast<long>(imported->deleted));
            completion(std::nullopt);
        });
}

// Merges the catalogue into the store in steps: index what is there, update or insert what is
// listed, link the folders, cut loops, delete what is no longer listed, save. It touches managed
// objects throughout, so the caller must run it on the context's queue.
base::Result<CRDocumentSynchronizer::ImportSummary> CRDocumentSynchronizer::importMetadata(
    const base::Data& data, store::ManagedObjectContext& context, ImportMode mode) {
    // Size is checked before parsing and depth during it, so an oversized or deeply nested reply
    // is refused before the store is read or changed.
    std::string_view text = base::textView(data);
    if (text.size() > kMaxJsonBytes) return docError("Invalid metadata", "The metadata reply is too large.");
    base::JSONRefusal why;
    auto parsed = base::parseJSON(text, kMaxJsonDepth, &why);
    if (!parsed && why.kind == base::JSONRefusal::Kind::TooDeep)
        return docError("Invalid metadata", "The metadata reply is nested too deeply.");
    if (!parsed) return docError("Invalid metadata", "The metadata reply is not JSON.");
    json& root = *parsed;
    // An object without a folder array is an error, not an empty catalogue. {"folders":[]} is
    // valid, though, and a full import then removes the folders and documents that carry a server
    // id.
    if (!root.is_object() || !root.contains("folders") || !root["folders"].is_array())
        return docError("Invalid metadata", "The metadata reply has no folder list.");

    ImportSummary summary;
    std::map<std::string, Folder*> folders;
    std::map<std::string, Document*> documents;
    // Both fetches come before the first insert or update, so a failing fetch returns with the
    // context unchanged.
    auto existingFolders = context.fetchObjectsForEntityNameWithPredicate(Folder::kEntityName);
    auto existingDocuments = context.fetchObjectsForEntityNameWithPredicate(Document::kEntityName);
    if (!existingFolders.ok()) return existingFolders.error();
    if (!existingDocuments.ok()) return existingDocuments.error();
    // Objects without a server id stay out of these maps. That is what keeps local items from
    // being updated or deleted further down.
    for (auto* object : *existingFolders)
        if (auto* f = dynamic_cast<Folder*>(object); f && f->folderID() && !f->folderID()->empty())
            folders[*f->folderID()] = f;
    for (auto* object : *existingDocuments)
        if (auto* d = dynamic_cast<Document*>(object); d && d->fileID() && !d->fileID()->empty())
            documents[*d->fileID()] = d;

    // The ids met in this reply. They serve twice: to refuse a repeated id, and at the end to tell
    // what the server has dropped.
    std::set<std::string> listedFolders, listedDocuments;
    std::vector<std::pair<Folder*, std::string>> parents;
    for (const auto& f : root["folders"]) {
        if (!f.is_object()) continue;
        const std::string id = textOf(f, "id");
        // The first entry with an id wins. A repeated folder is skipped together with the
        // documents listed in it.
        if (id.empty() || listedFolders.count(id)) {
            summary.refused.push_back("a folder without an id of its own");
            continue;
        }
        // A reference into the map: for a new id the slot starts null, and the inserted folder
        // lands in the map, where the parent lookup below finds it.
        Folder*& folder = folders[id];
        if (!folder) folder = context.insertNewObject<Folder>(Folder::kEntityName);
        folder->updateFolderWithDictionary(recordOf(f));
        listedFolders.insert(id);
        // Parents are noted here and linked after the loop, because a folder may be listed before
        // its parent.
        parents.emplace_back(folder, textOf(f, "parentFolderID"));
        ++summary.folders;

        auto docs = f.find("documents");
        if (docs == f.end() || !docs->is_array()) continue;
        for (const auto& d : *docs) {
            if (!d.is_object()) continue;
            const std::string docId = textOf(d, "id");
            // The ids are compared across the whole reply. A document listed under folders A and
            // B, in that order, stays in A, and the second entry is refused.
            if (docId.empty() || listedDocuments.count(docId)) {
                summary.refused.push_back("a document without an id of its own in folder " + id);
                continue;
            }
            auto record = recordOf(d);
            // A document that does not name its folder gets the one it is listed in.
            if (textOf(d, "folderID").empty()) record["folderID"] = base::Value(id);
            Document*& document = documents[docId];
            if (!document) document = context.insertNewObject<Document>(Document::kEntityName);
            document->updateDocumentWithDictionary(record);
            // A name that is not a safe path component is passed over here, since file names end
            // up in paths.
            if (auto name = textOf(d, "fileName"); CRPathSafety::isSafePathComponent(name)) document->setFileName(name);
            document->setParentFolder(folder);
            listedDocuments.insert(docId);
            ++summary.documents;

            // Taken before new versions are added, so the map holds just those known earlier.
            // Versions without a server id are left out and so survive the clean-up below.
            std::map<std::string, DocumentVersion*> versions;
            for (auto* v : document->versions())
                if (v->crUIID() && !v->crUIID()->empty()) versions[*v->crUIID()] = v;
            std::set<std::string> listedVersions;
            // Without a version list nothing counts as listed, and the known versions that have an
            // id are removed below.
            auto list = d.find("versions");
            if (list != d.end() && list->is_array()) {
                for (const auto& v : *list) {
                    if (!v.is_object()) continue;
                    const std::string versionId = textOf(v, "id");
                    if (versionId.empty() || listedVersions.count(versionId)) {
                        summary.refused.push_back("a version without an id of its own in document " + docId);
                        continue;
                    }
                    DocumentVersion* version = versions.count(versionId) ? versions[versionId] : nullptr;
                    const bool inserted = !version;
                    if (inserted) version = context.insertNewObject<DocumentVersion>(DocumentVersion::kEntityName);
                    // Read before the update, which may replace the hash; it is needed to see
                    // whether the file has changed.
                    const std::string before = version->fileHash().value_or("");
                    // A refused version that was inserted a moment ago is taken out again, so no
                    // half-filled object is saved.
                    if (auto updated = version->updateVersionWithDictionary(recordOf(v)); !updated.ok()) {
                        summary.refused.push_back("version " + versionId + ": " + updated.error().failureReason());
                        if (inserted) (void)context.deleteObject(version);
                        continue;
                    }
                    if (auto number = textOf(v, "version"); !number.empty()) version->setVersion(number);
                    // Only a new version needs linking to its document. For a known one the hash
                    // decides: from "aa" to "bb" the downloaded mark is cleared, from "aa" to "AA"
                    // it stays.
                    if (inserted) {
                        version->setDocument(document);
                        document->addVersionsObject(version);
                    } else if (!sameHash(before, version->fileHash().value_or(""))) {
                        // Another file now: the one in place is not it.
                        version->setIsDownloaded(false);
                    }
                    // Reached only after a successful update. A known version whose update was
                    // refused is therefore not listed and goes in the loop below.
                    listedVersions.insert(versionId);
                    ++summary.versions;
                }
            }
            // Runs in both import modes, unlike the removal of folders and documents.
            for (auto& [versionId, version] : versions) {
                if (listedVersions.count(versionId)) continue;
                (void)context.deleteObject(version);
                ++summary.deleted;
            }
            // Worked out after versions were added and removed. The confirmation pass reads this
            // stored link.
            document->setLastVersion(document->latestVersion());
        }
    }
    for (auto& [folder, parentId] : parents) {
        // A parent must be known, listed in this reply and not the folder itself; otherwise the
        // folder goes to the top. A parent that is in the store but not in the reply is no use, as
        // a full import deletes it below.
        auto it = folders.find(parentId);
        folder->setParentFolder(it != folders.end() && it->second != folder && listedFolders.count(parentId)
                                    ? it->second
                                    : nullptr);
    }
    // A reply whose folders name each other as parents must not make the
    // tree a loop: the folder that closes one hangs at the top instead.
    for (auto& [folder, parentId] : parents) {
        // Walks up from the folder until the top or a folder already seen, so the walk ends even
        // in a loop. With A under B and B under A, the walk from A meets B and then A again, and A
        // moves to the top. The walk from B then ends at A, so just one link is cut.
        std::set<Folder*> seen{folder};
        for (Folder* at = folder->parentFolder(); at; at = at->parentFolder()) {
            if (!seen.insert(at).second) {
                folder->setParentFolder(nullptr);
                summary.refused.push_back("folder " + folder->folderID().value_or("") + " sits inside itself");
                break;
            }
        }
    }
    // A seed import returns with its changes unsaved and with unlisted folders and documents still
    // in place. Saving is up to the caller.
    if (mode == ImportMode::Seed) return summary;
    // What the server no longer lists goes; local items without a server id stay.
    for (auto& [docId, document] : documents) {
        if (!document || listedDocuments.count(docId)) continue;
        // The versions are deleted explicitly, before the document they belong to.
        for (auto* version : document->versions()) (void)context.deleteObject(version);
        (void)context.deleteObject(document);
        ++summary.deleted;
    }
    for (auto& [folderId, folder] : folders) {
        if (!folder || listedFolders.count(folderId)) continue;
        (void)context.deleteObject(folder);
        ++summary.deleted;
    }
    // The one save of a full import, so the catalogue is stored as a whole. If it fails, the
    // rollback drops the pending changes, and the caller does not move the release marker.
    auto saved = context.save();
    if (!saved.ok()) {
        context.rollback();
        return saved.error();
    }
    return summary;
}

// Without an uploader there is nothing to do, which counts as success.
void CRDocumentSynchronizer::updateDocumentConfirmationsWithCompletion(Completion completion) {
    if (!m_services.uploadReadConfirmations) return completion(std::nullopt);
    m_services.uploadReadConfirmations(std::move(completion));
}

// ---- downloads

std::vector<store::ObjectID> CRDocumentSynchronizer::versionsToDownloadFromDocuments(
    const std::vector<store::ObjectID>& documentIDs) {
    // Looks at the latest version of each document and returns those whose file must be fetched.
    // It also writes: a matching file found on disk is marked as downloaded. Without a store the
    // list is empty.
    std::vector<store::ObjectID> result;
    auto context = makeContext();
    if (!context) return result;
    context->performAndWait([&] {
        bool marked = false;
        for (const auto& id : documentIDs) {
            auto object = context->existingObjectWithID(id);
            auto* document = object.ok() ? dynamic_cast<Document*>(*object) : nullptr;
            // Documents deleted since the ids were collected are passed over.
            if (!document) continue;
            auto* version = document->latestVersion();
            if (!version) continue;
            const std::string hash = version->fileHash().value_or("");
            auto path = version->filePath(m_services.paths);
            // Without a valid hash the file could be neither named nor checked, so such a version
            // is not queued.
            if (hash.empty() || !CRPathSafety::isValidFileHash(hash) || !path) continue;
            std::error_code ec;
            // The disk counts for more than the mark: a version marked as downloaded whose file is
            // gone is queued again. With the file present, a marked version is skipped without
            // hashing, which spares reading the file on each pass. An unmarked one is hashed and
            // then marked or queued.
            if (fs::exists(*path, ec)) {
                if (version->isDownloaded().value_or(false)) continue;
                // A file already in place counts only when it is the right one.
                auto md5 = sec::md5HexOfFile(*path);
                if (md5 && sameHash(*md5, hash)) {
                    version->setIsDownloaded(true);
                    version->setFileSize(static_cast<std::int64_t>(fs::file_size(*path, ec)));
                    if (!document->downloadedAt()) document->setDownloadedAt(base::Date::now());
                    marked = true;
                    continue;
                }
            }
            result.push_back(version->objectID());
        }
        // One save for the whole pass. If it fails, the marks are lost with this context, and the
        // next pass finds the same files again.
        if (marked)
            if (auto saved = context->save(); !saved.ok())
                LOG_ERROR("[DocSync] saving the files found in place failed: %@", saved.error().debugDescription());
    });
    return result;
}

// Decides whether a received file may take its place; an error refuses it. `md5` is the digest
// taken while the bytes arrived, and the file is read and hashed only when there is none.
std::optional<base::Error> CRDocumentSynchronizer::checkDownload(const Download& download,
                                                                 const std::string& location,
                                                                 const std::optional<std::string>& md5) {
    auto received = md5 ? base::Result<std::string>(*md5) : sec::md5HexOfFile(location);
    if (!received) return received.error();
    if (!sameHash(*received, download.fileHash)) {
        LOG_ERROR("[DocSync] MD5 checksumError displayName=%@ expected=%@ received=%@", download.displayName,
                  download.fileHash, *received);
        return docError(base::localized("Synchronization error"),
                        base::format(base::localized("MD5 checksumError. Document name: %@. Expected hash %@, "
                                                     "downloaded hash %@"),
                                     download.displayName, download.fileHash, *received));
    }
    return std::nullopt;
}

// Records a placed file in the store but does not save; the batch saves at intervals and at its
// end. If the version is gone or names another hash by now, nothing is marked.
void CRDocumentSynchronizer::markDownloaded(const Download& download, const fs::path& target,
                                            store::ManagedObjectContext& context) {
    std::error_code ec;
    context.performAndWait([&] {
        auto object = context.existingObjectWithID(download.versionID);
        auto* version = object.ok() ? dynamic_cast<DocumentVersion*>(*object) : nullptr;
        // The catalogue may have moved on while the file came: mark only the file it names.
        if (!version || !sameHash(version->fileHash().value_or(""), download.fileHash)) return;
        version->setIsDownloaded(true);
        version->setFileSize(static_cast<std::int64_t>(fs::file_size(target, ec)));
        if (!version->lastSyncDate()) version->setLastSyncDate(base::Date::now());
        if (auto* document = version->document()) {
            // Set anew for each download. It then lies after an older confirmation date, which
            // makes confirmDownloadsWithCompletionHandler report the document again.
            document->setDownloadedAt(base::Date::now());
            document->setIsDownloading(false);
            if (m_services.connectionID)
                if (auto id = m_services.connectionID()) document->setConnectionID(*id);
        }
    });
}

// Copies what the transfers need out of the store and then asks for a token. Versions without a
// document or a storable file name are left out. The batch goes ahead even with an empty queue, so
// that the delegate still hears of its end.
void CRDocumentSynchronizer::downloadWithVersions(const std::vector<store::ObjectID>& versionIDs) {
    m_stopping = false;
    auto context = makeContext();
    std::vector<Download> queue;
    if (context) {
        context->performAndWait([&] {
            for (const auto& id : versionIDs) {
                auto object = context->existingObjectWithID(id);
                auto* version = object.ok() ? dynamic_cast<DocumentVersion*>(*object) : nullptr;
                auto* document = version ? version->document() : nullptr;
                if (!document) continue;
                const std::string hash = version->fileHash().value_or("");
                auto storedName = CRDocumentFileName::storedFileName(hash, document->fileExtension());
                if (!storedName) continue;
                Download d;
                d.documentID = document->objectID();
                d.versionID = version->objectID();
                d.documentId = document->fileID().value_or("");
                d.versionId = version->crUIID().value_or("");
                d.displayName = document->displayName().value_or("");
                d.fileHash = hash;
                d.storedName = std::move(*storedName);
                queue.push_back(std::move(d));
            }
        });
    }
    std::weak_ptr<CRDocumentSynchronizer> weakSelf =
        std::static_pointer_cast<CRDocumentSynchronizer>(shared_from_this());
    // A failed token is handed on, not dealt with here, so that each queued item is reported to
    // the delegate with that error.
    withAccessToken([weakSelf, queue = std::move(queue), context](base::Result<std::string> token) {
        if (auto self = weakSelf.lock()) self->downloadQueue(queue, context, token);
    });
}

void CRDocumentSynchronizer::downloadQueue(const std::vector<Download>& queue,
                                           std::shared_ptr<store::ManagedObjectContext> context,
                                           const base::Result<std::string>& token) {
    // The manager is kept for stop() and keeps its blocks: they hold the
    // synchroniser weakly, so that dropping it frees it (and cancels the batch).
    std::weak_ptr<CRDocumentSynchronizer> weak = std::static_pointer_cast<CRDocumentSynchronizer>(shared_from_this());
    // Zero is raised to 1, which saves after each file. With 10, the saves come at files 10 and
    // 20, and the end of the batch saves what is left.
    const std::size_t saveEvery = std::max<std::size_t>(1, m_services.saveEvery);
    // Shared because the blocks outlive this function, and atomic because they may finish on
    // different queues.
    auto remaining = std::make_shared<std::atomic<std::size_t>>(queue.size());
    auto unsaved = std::make_shared<std::atomic<std::size_t>>(0);
    // Looked up at each call, so a delegate changed during the batch takes over from there, and
    // the blocks keep neither it nor the synchroniser alive.
    auto delegateOf = [weak]() -> std::shared_ptr<CRTempSynchronizerDownloadDelegate> {
        auto self = weak.lock();
        return self ? self->downloadDelegate() : nullptr;
    };
    auto manager = CRDownloadManager::create(
        [delegateOf, context, unsaved](std::optional<base::Error>) {
            // Saves the files marked since the last interval before the delegate hears of the end,
            // so what it then reads from the store is up to date.
            if (context)
                context->performAndWait([&] {
                    if (!context->hasChanges()) return;
                    if (auto saved = context->save(); !saved.ok())
                        LOG_ERROR("[DocSync] saving downloaded documents failed: %@", saved.error().debugDescription());
                });
            if (auto delegate = delegateOf()) delegate->didFinishDownload();
        },
        m_services.transfer);
    {
        std::lock_guard lock(m_mutex);
        m_downloadManager = manager;
    }
    // Announces the full count before an item can finish and lower it.
    if (auto delegate = downloadDelegate()) delegate->didChangeNumberOfDownloads(queue.size());
    // Files go straight to their place: the transfer writes each under a
    // hidden name beside it and renames it once, after its hash is checked.
    const fs::path documents = m_services.paths.corvaneDocumentsFolderPath();
    std::error_code ec;
    fs::create_directories(documents, ec);
    std::vector<std::shared_ptr<CRDataTransferOperation>> operations;
    for (const auto& download : queue) {
        // Without a token or an address there is no request, and the item ends below with the
        // matching error.
        auto request = token.ok() ? downloadRequest(download.documentId, download.versionId, *token) : std::nullopt;
        const std::string destination = (documents / download.storedName).string();
        // Ends one item, with or without a transfer: save if due, report the result, then lower
        // the count. Saving comes first so that a failed save reaches the delegate as this item's
        // error.
        auto finish = [delegateOf, saveEvery, download, context, remaining, unsaved](std::optional<base::Error> error) {
            if (!error && context) {
                // Counts successful files. With an interval of 3, the first two just raise the
                // counter, and the third resets it and saves all three.
                if (++*unsaved >= saveEvery) {
                    *unsaved = 0;
                    context->performAndWait([&] {
                        if (auto saved = context->save(); !saved.ok()) error = saved.error();
                    });
                }
            }
            auto delegate = delegateOf();
            if (delegate) delegate->didFinishDownloadingItemWithError(std::any(download.documentID), error);
            // One atomic step, so two items that finish together report different remaining
            // counts.
            const std::size_t left = --*remaining;
            if (delegate) delegate->didChangeNumberOfDownloads(left);
        };
        if (!request) {
            finish(token.ok() ? docError(base::localized("Synchronization error"),
                                         "No download address for " + download.displayName)
                              : token.error());
            continue;
        }
        auto op = manager->makeDownloadOperation(
            *request, destination,
            [delegateOf, download] {
                if (auto delegate = delegateOf()) delegate->didStartDownloadingItem(std::any(download.documentID));
            },
            [delegateOf, download](double fraction, std::int64_t, std::int64_t written, std::int64_t expected) {
                // Negative sizes are raised to 0 first: -1 cast to an unsigned 64-bit number would
                // show up as an enormous total.
                if (auto delegate = delegateOf())
                    delegate->didChangeProgressForItemWithTotalDataSizeDownloadedDataSize(
                        fraction, std::any(download.documentID), static_cast<std::uint64_t>(std::max<std::int64_t>(0, expected)),
                        static_cast<std::uint64_t>(std::max<std::int64_t>(0, written)));
            },
            [weak, download, destination, context, finish](std::shared_ptr<CRDownloadResult> result) {
                // A missing result is treated as a failure, so the item still gets its one ending.
                std::optional<base::Error> error = result ? result->error() : docError("The download ended without a file");
                if (!error && context) {
                    if (auto self = weak.lock())
                        self->markDownloaded(download, destination, *context);
                    else
                        error = docError(base::localized("Synchronization cancelled"));
                }
                // A refused file never took its name; a placed one whose
                // marking was cancelled is left for the next pass to find.
                if (error)
                    LOG_ERROR("[DocSync] download of %@ failed: %@", download.displayName, error->debugDescription());
                finish(error);
            });
        // Set before the operation is handed to the manager, so the check is in place when the
        // transfer starts.
        op->fileCheck = [download](const std::string& path, const std::optional<std::string>& md5) {
            return checkDownload(download, path, md5);
        };
        // The file is hashed as it arrives instead of being read back.
        if (auto task = op->task()) task->setDownloadDigestAlgorithm(sec::DigestAlgorithm::MD5);
        // Gathered first and added in one call, so a stop that arrives during this loop keeps the
        // whole batch from starting.
        operations.push_back(op);
    }
    if (operations.empty() || m_stopping) {
        // Nothing to fetch: the batch still ends once.
        if (auto delegate = downloadDelegate()) delegate->didFinishDownload();
        return;
    }
    manager->appendOperations(operations);
}

// Tells the server which downloads have arrived. It collects the documents, sends one request for
// each that has an address, gathers the accepted ones and marks them together in one save.
// Failures are logged and not passed on, because the completion takes no error; the documents
// concerned stay pending.
void CRDocumentSynchronizer::confirmDownloadsWithCompletionHandler(base::OnceCallback<void()> completion) {
    // Reset first, so that the early exits leave 0 and not the count of an earlier pass.
    m_lastConfirmed = 0;
    auto context = makeContext();
    // Ids copied out of the store, since the requests are built and answered away from the
    // context's queue.
    struct Pending {
        store::ObjectID documentID;
        std::string documentId, versionId;
    };
    std::vector<Pending> pending;
    if (context) {
        context->performAndWait([&] {
            auto all = context->fetchObjectsForEntityNameWithPredicate(Document::kEntityName);
            if (!all.ok()) return;
            for (auto* object : *all) {
                auto* document = dynamic_cast<Document*>(object);
                if (!document || !document->downloadedAt()) continue;
                auto* version = document->lastVersion();
                if (!version || !version->isDownloaded().value_or(false)) continue;
                auto confirmed = document->downloadConfirmed();
                // A confirmation counts if it is no older than the download. Downloaded at 10:00
                // and confirmed at 10:05 is done; after another download at 11:00 the document is
                // pending again.
                if (confirmed && !(*confirmed < *document->downloadedAt())) continue;
                pending.push_back({document->objectID(), document->fileID().value_or(""),
                                    version->crUIID().value_or("")});
            }
        });
    }
    // Ends before a token is asked for when there is nothing to report.
    if (pending.empty()) return completion();
    auto self = std::static_pointer_cast<CRDocumentSynchronizer>(shared_from_this());
    withAccessToken([self, context, pending = std::move(pending),
                     once = std::move(completion)](base::Result<std::string> token) mutable {
        // Without a token nothing can be confirmed now: the confirmations stay pending.
        if (!token.ok()) {
            LOG_INFO("[DocSync] download confirmations not sent: %@", token.error().debugDescription());
            return once();
        }
        // Both the batch's end and the case of no request end the pass; the
        // first of them counts.
        auto completion = base::firstCallOnly(std::move(once));
        const std::size_t total = pending.size();
        auto accepted = std::make_shared<std::vector<store::ObjectID>>();
        // Guards the list of accepted ids, which several reply blocks may extend at the same time.
        auto acceptedMutex = std::make_shared<std::mutex>();
        auto index = std::make_shared<std::atomic<std::size_t>>(0);
        auto manager = CRRequestManager::create(
            [self, context, accepted, acceptedMutex, completion](std::optional<base::Error>) {
                // Copied under the lock and used after it, so the lock is not held while waiting
                // for the context's queue.
                std::vector<store::ObjectID> ids;
                {
                    std::lock_guard lock(*acceptedMutex);
                    ids = *accepted;
                }
                context->performAndWait([&] {
                    for (const auto& id : ids) {
                        auto object = context->existingObjectWithID(id);
                        if (auto* document = object.ok() ? dynamic_cast<Document*>(*object) : nullptr)
                            document->setDownloadConfirmed(base::Date::now());
                    }
                    if (!context->hasChanges()) return;
                    // If the save fails, nothing was recorded, so the count drops to 0 and the
                    // documents are reported again in a later pass.
                    if (auto saved = context->save(); !saved.ok()) {
                        LOG_ERROR("[DocSync] saving download confirmations failed: %@", saved.error().debugDescription());
                        ids.clear();
                    }
                });
                // Set before the completion, which may read it.
                self->m_lastConfirmed = ids.size();
                completion();
            },
            self->m_services.transfer);
        auto hold = manager->holdStarts();
        bool any = false;
        for (const auto& item : pending) {
            auto request = self->downloadConfirmationRequest(item.documentId, item.versionId, *token);
            if (!request) continue;
            any = true;
            manager->addWithRequestCompletionBlock(
                *request, [self, item, total, index, accepted, acceptedMutex](std::shared_ptr<CRResponse> response) {
                    // Counts replies in the order they arrive, failed ones included, so the number
                    // is progress and not a place in the list. The total also includes documents
                    // that got no request.
                    const std::size_t at = ++*index;
                    if (auto delegate = self->downloadDelegate())
                        delegate->didChangeNumberOfConfirmDownloadsAndCurrentIndex(total, at);
                    if (auto error = response->validationError()) {
                        LOG_INFO("[DocSync] download confirmation failed: %@", error->debugDescription());
                        return;
                    }
                    // Only an explicit "TRUE" counts; the confirmation stays pending otherwise.
                    if (bodyText(response->data()).find("TRUE") == std::string_view::npos) return;
                    // Only collected here; the store is changed once, when the batch ends.
                    std::lock_guard lock(*acceptedMutex);
                    accepted->push_back(item.documentID);
                });
        }
        // With no request added, no reply will come, so the pass is ended here.
        if (!any) completion();
    });
}

} // namespace corvane
