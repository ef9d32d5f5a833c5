/*
 * Runs one eForms exchange in two stages: a list fetch that importMetadata merges into the store,
 * and transferEForms, which sends the outbox and then fetches archives. The steps chain through
 * completion blocks: each upload's reply calls uploadNext again, the end of the outbox leads to
 * downloadMissing, and finishTransfer closes the transfer. A Transfer carries the context, outbox
 * and token from step to step, while m_mutex guards the delegate and m_downloads, which stop reads
 * from outside the chain. The list is to be fetched first, since it names the archives and its
 * start clears an earlier stop.
 */
#include "eforms/sync/CREFormsSynchronizer.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "base/AsciiCase.h"
#include "base/DispatchQueue.h"
#include "base/FileUtils.h"
#include "base/JSON.h"
#include "base/Localization.h"
#include "core/services/CRDateFormatter.h"
#include "core/services/CRPreferences.h"
#include "eforms/model/EReport.h"
#include "eforms/model/EReportQueries.h"
#include "eforms/sync/CREFormsDownloadManager.h"
#include "eforms/sync/EReportUploadObject.h"
#include "log/Log.h"
#include "sec/Digest.h"
#include "server/CRDownloadResult.h"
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
using Queries = coredata::EReportQueries;

const base::DateFormatter& releaseIDFormatter() {
    static const base::DateFormatter formatter =
        CRDateFormatter::customDateFormatterForFormat("yyyy-MM-dd'T'HH:mm:ss.SSSSSSS'Z'");
    return formatter;
}

base::Error eFormsError(const std::string& reason) {
    return base::Error(CRPreferences::errorDomain(), -1, base::localized("Error"), reason);
}

// Takes whole numbers as text too, so an id sent as 42 or as "42" gives the same string; null,
// true, 1.5 or an absent key gives none.
std::optional<std::string> stringMember(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number_integer()) return std::to_string(it->get<std::int64_t>());
    return std::nullopt;
}

std::optional<std::int64_t> sizeMember(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<std::int64_t>();
}

} // namespace

// One transferEForms: the outbox still to send, then the archives to fetch.
struct CREFormsSynchronizer::Transfer {
    std::shared_ptr<store::ManagedObjectContext> context;
    // Ids rather than EReport pointers, because each step looks its form up again and it may have
    // been deleted meanwhile.
    std::vector<store::ObjectID> outbox;
    std::size_t next = 0;
    // The bearer of the transfer's requests, handed out as it starts.
    std::string token;
};

base::Result<std::shared_ptr<CREFormsSynchronizer>> CREFormsSynchronizer::create(CREFormsSyncServices services) {
    if (auto complete = services.verify(); !complete) return complete.error();
    return adopt(new CREFormsSynchronizer(std::move(services)));
}

CREFormsSynchronizer::CREFormsSynchronizer(CREFormsSyncServices services)
    : CRSynchronizer(services.preferences, services.transfer, {kServiceName, kReleaseIDKey}), m_services(std::move(services)) {}

// Download blocks hold the synchroniser weakly, so it can go while archives are still arriving;
// the transfers left are cancelled here.
CREFormsSynchronizer::~CREFormsSynchronizer() {
    if (m_downloads) m_downloads->cancelAll();
}

void CREFormsSynchronizer::setDownloadDelegate(std::weak_ptr<CRTempSynchronizerDownloadDelegate> delegate) {
    std::lock_guard lock(m_mutex);
    m_downloadDelegate = std::move(delegate);
}

std::shared_ptr<store::ManagedObjectContext> CREFormsSynchronizer::makeContext() const {
    auto context = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::PrivateQueue);
    context->setPersistentStoreCoordinator(m_services.coordinator);
    return context;
}

std::optional<net::URLRequest> CREFormsSynchronizer::listRequest(const std::string& token) const {
    return requests(token).get(kServiceName, {"eforms"});
}

std::optional<net::URLRequest> CREFormsSynchronizer::downloadRequest(const std::string& id, const std::string& fileGuid,
                                                                     const std::string& token) const {
    return requests(token).get(kServiceName, {"eforms", id, "files", fileGuid, "download"});
}

std::optional<net::URLRequest> CREFormsSynchronizer::uploadRequest(const std::string& id,
                                                                   const std::string& uploadFileName,
                                                                   const std::string& token) const {
    auto request = requests(token).get(kServiceName, {"eforms", id, "submissions"});
    if (!request) return std::nullopt;
    request->setHTTPMethod("POST");
    request->setValueForHTTPHeaderField(uploadFileName, "FileName");
    request->setValueForHTTPHeaderField("application/zip", "Content-Type");
    return request;
}

void CREFormsSynchronizer::handleCheckChangesResponseDataWithServerStatus(const std::optional<base::Data>& data,
                                                                          CRServerStatus& status) {
    applyCheckChangesReply(data, status.newContentEForms);
}

// Works in three steps on one context: entries are matched and updated or inserted, templates that
// no entry kept are deleted, and everything is saved at once. With templates A, B and C stored and
// a list of A and a new D, the summary reads created 1, updated 1, deleted 2. An empty "eforms"
// array is a valid list and deletes every template.
base::Result<CREFormsSynchronizer::Summary> CREFormsSynchronizer::importMetadata(const CRContainerPaths& paths,
                                                                                 const base::Data& reply,
                                                                                 store::ManagedObjectContext& context) {
    const std::string_view text = base::textView(reply);
    if (text.size() > kMaxJsonBytes) return eFormsError("The eForms list is too large.");
    base::JSONRefusal why;
    auto parsed = base::parseJSON(text, kMaxJsonDepth, &why);
    if (!parsed)
        return eFormsError(why.kind == base::JSONRefusal::Kind::TooDeep ? "The eForms list is nested too deeply."
                                                                        : "The eForms list could not be parsed.");
    // A valid JSON reply of another shape, such as [] or {"eforms":{}}, must end here: read as an
    // empty list it would delete all templates.
    auto list = parsed->is_object() ? parsed->find("eforms") : parsed->end();
    if (!parsed->is_object() || list == parsed->end() || !list->is_array())
        return eFormsError("The eForms list holds no \"eforms\".");
    Summary summary;
    std::set<store::ObjectID> listed;
    std::vector<EReport*> kept;
    for (const auto& entry : *list) {
        if (!entry.is_object()) {
            summary.refused.push_back("An eForms list entry is no object");
            continue;
        }
        EFormMetadata m;
        m.id = stringMember(entry, "id");
        m.displayName = stringMember(entry, "displayName");
        m.fileHash = stringMember(entry, "fileHash");
        m.fileGuid = stringMember(entry, "fileGuid");
        m.sourceFileName = stringMember(entry, "sourceFileName");
        m.fileSize = sizeMember(entry, "fileSize");
        m.createdAt = stringMember(entry, "createdAt");
        m.lastVersionId = stringMember(entry, "lastVersionId");
        // Id and creation date are looked up together; a missing or unreadable createdAt leaves
        // the date empty, and the lookup then gets the id without a date.
        const auto created = m.createdAt ? CRDateFormatter::createDateFromString(*m.createdAt) : std::nullopt;
        auto* existing = m.id ? Queries::eReportWithGUIDSubmittedDateManagedObjectContext(*m.id, created, context) : nullptr;
        // Filled forms keep their template's id; only a template is the list's.
        if (existing && existing->state() != std::optional<std::string>(EReport::kStateDefinition)) existing = nullptr;
        // Checked after the lookup so that a refused entry can still spare the template it names;
        // without the push into kept the deletion below would remove it.
        if (!m.id || m.id->empty() || !m.fileHash || !base::FileUtils::isHexHash(*m.fileHash)) {
            summary.refused.push_back("eForm '" + m.displayName.value_or("") + "' has no usable id or fileHash");
            if (existing) kept.push_back(existing);
            continue;
        }
        if (existing) {
            // An archive is stored under its hash, so the old files go while the record still
            // holds the old hash, before updateEReportWithDictionary replaces it. An unchanged
            // hash leaves them alone and spares a new download.
            if (existing->fileHash() != m.fileHash) {
                existing->removeArchive(paths);
                existing->removeWorkingFolder(paths);
            }
            ++summary.updated;
        } else {
            existing = EReport::insertNewObjectInContext(context);
            if (!existing) continue;
            ++summary.created;
        }
        existing->updateEReportWithDictionary(m);
        kept.push_back(existing);
    }
    std::set<const EReport*> keep(kept.begin(), kept.end());
    std::size_t deleted = 0;
    for (auto* r : Queries::eReportsWithStateInManagedObjectContext(EReport::kStateDefinition, context)
                       .value_or(std::vector<EReport*>{})) {
        if (keep.count(r)) continue;
        // One deletion that fails undoes the whole merge in the context, inserts and updates
        // included, so no half-merged list is saved.
        if (auto gone = context.deleteObject(r); !gone.ok()) {
            context.rollback();
            return gone.error();
        }
        ++deleted;
    }
    if (context.hasChanges())
        if (auto saved = context.save(); !saved.ok()) {
            context.rollback();
            return saved.error();
        }
    summary.deleted = deleted;
    return summary;
}

void CREFormsSynchronizer::fetchMetadataWithProgressHandlerCompletionHandler(
    CRSynchronizerProgressHandler progress, CRSynchronizerCompletionHandler completion) {
    // Clears an earlier stop at the start of a run. transferEForms does not clear it, so a stop
    // made while the list is on its way also holds for the transfer after it.
    m_stopping = false;
    fetchWithToken(std::static_pointer_cast<CREFormsSynchronizer>(shared_from_this()), &CREFormsSynchronizer::fetchList,
                   std::move(progress), std::move(completion));
}

void CREFormsSynchronizer::fetchList(const std::string& token, CRSynchronizerProgressHandler progress,
                                     CRSynchronizerCompletionHandler completion) {
    auto request = listRequest(token);
    if (!request) return completion(eFormsError("The eForms service has no address."));
    if (progress) progress(base::localized("sync eForms"));
    // Taken before the request goes out: a change the server makes while the list is under way is
    // then later than the stored marker, not hidden behind it.
    const std::string releaseID = releaseIDFormatter().stringFromDate(base::Date::now());
    auto self = std::static_pointer_cast<CREFormsSynchronizer>(shared_from_this());
    auto manager = CRRequestManager::create(nullptr, m_services.transfer);
    manager->addWithRequestCompletionBlock(*request, [self, releaseID, completion = base::shareOnce(std::move(completion))](
                                                         std::shared_ptr<CRResponse> response) {
        if (auto error = response->validationError()) return completion(error);
        if (self->m_stopping) return completion(eFormsError("The eForms synchronisation was stopped."));
        auto context = self->makeContext();
        base::Result<Summary> imported = eFormsError("not imported");
        const auto data = response->data().value_or(base::Data{});
        context->performAndWait([&] { imported = importMetadata(self->m_services.paths, data, *context); });
        if (!imported.ok()) return completion(imported.error());
        for (const auto& refused : imported->refused) LOG_ERROR("%@", refused);
        // The marker moves only past a list that was imported and saved.
        self->m_services.preferences->setObjectForKey(base::Value(releaseID), kReleaseIDKey);
        // Refused entries do not hold the marker back, as the rest of the list is saved; the
        // caller gets the first refusal as the error, and the log has them all.
        completion(imported->refused.empty() ? std::nullopt
                                             : std::optional<base::Error>(eFormsError(imported->refused.front())));
    });
}

// Sets the flag first so that uploadNext starts no further upload, then cancels running downloads.
// m_downloads is copied under the lock and cancelled outside it, because reportItem and
// finishTransfer take m_mutex themselves.
void CREFormsSynchronizer::stop() {
    m_stopping = true;
    std::shared_ptr<CRDataTransferManager> downloads;
    {
        std::lock_guard lock(m_mutex);
        downloads = m_downloads;
    }
    if (downloads) downloads->cancelAll();
}

// Records the error even when no delegate is left. The delegate is called outside the lock, so it
// may call back into methods that take m_mutex.
void CREFormsSynchronizer::reportItem(const std::any& item, std::optional<base::Error> error) {
    if (error) setError(error);
    std::shared_ptr<CRTempSynchronizerDownloadDelegate> delegate;
    {
        std::lock_guard lock(m_mutex);
        delegate = m_downloadDelegate.lock();
    }
    if (delegate) delegate->didFinishDownloadingItemWithError(item, std::move(error));
}

// Closes a transfer that got no token, was stopped, had nothing to download or has its last
// archive done. The manager is released first, so a delegate that starts another transfer does not
// meet the old one.
void CREFormsSynchronizer::finishTransfer() {
    std::shared_ptr<CRTempSynchronizerDownloadDelegate> delegate;
    {
        std::lock_guard lock(m_mutex);
        delegate = m_downloadDelegate.lock();
        m_downloads.reset();
    }
    if (delegate) delegate->didFinishDownload();
}

void CREFormsSynchronizer::transferEForms() {
    auto transfer = std::make_shared<Transfer>();
    transfer->context = makeContext();
    transfer->context->performAndWait([&] {
        // Fixes the outbox at this moment: a form submitted while the transfer runs waits for the
        // next one.
        for (auto* r : Queries::eReportsWithStateInManagedObjectContext(EReport::kStateSubmitted, *transfer->context)
                           .value_or(std::vector<EReport*>{}))
            transfer->outbox.push_back(r->objectID());
    });
    auto self = std::static_pointer_cast<CREFormsSynchronizer>(shared_from_this());
    withAccessToken([self, transfer](base::Result<std::string> token) {
        if (!token.ok()) {
            // Nothing can be sent or fetched: the transfer ends, and says why.
            self->setError(token.error());
            return self->finishTransfer();
        }
        transfer->token = *token;
        self->uploadNext(transfer);
    });
}

// Sends one form, and its reply calls this method again, so uploads run one after another. With
// two forms, next goes 0, 1, 2 and the third call moves on to downloadMissing. After a stop it
// goes there at once, and downloadMissing ends the transfer.
void CREFormsSynchronizer::uploadNext(std::shared_ptr<Transfer> transfer) {
    if (m_stopping || transfer->next >= transfer->outbox.size()) return downloadMissing(transfer);
    const store::ObjectID id = transfer->outbox[transfer->next++];
    std::optional<net::URLRequest> request;
    std::string archive, name;
    transfer->context->performAndWait([&] {
        auto* report = EReport::existingObjectWithIDInContext(id, *transfer->context);
        if (!report) return;
        name = EReportUploadObject::uploadFileName(*report, m_services.userName(), m_services.preferences->deviceId())
                   .value_or("");
        archive = report->zipFilePath(m_services.paths).value_or("");
        if (!name.empty() && !archive.empty()) request = uploadRequest(report->guid().value_or(""), name, transfer->token);
    });
    // A stream that did not open yields no bytes, so one test below covers a missing, unreadable
    // or empty archive.
    std::ifstream in(archive, std::ios::binary);
    base::Data bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!request || !in.is_open() || bytes.empty()) {
        reportItem(std::any(id), eFormsError(base::localized("Failed to upload eForms")));
        return uploadNext(transfer);
    }
    // Hashed before the body takes the bytes, as the move leaves nothing to hash.
    const std::string md5 = sec::md5Hex(base::ByteView(bytes.data(), bytes.size()));
    request->setHTTPBody(std::move(bytes));
    auto self = std::static_pointer_cast<CREFormsSynchronizer>(shared_from_this());
    auto manager = CRRequestManager::create(nullptr, m_services.transfer);
    manager->addWithRequestCompletionBlock(*request, [self, transfer, id, md5, name](std::shared_ptr<CRResponse> response) {
        auto error = response->validationError();
        if (!error) {
            // A success status alone is not enough: a reply that is no JSON object, or names no
            // fileHash or another one, counts as an error, and the form stays submitted for the
            // next transfer.
            auto reply = base::parseJSON(base::textView(response->data().value_or(base::Data{})), kMaxJsonDepth);
            auto hash = reply && reply->is_object() ? stringMember(*reply, "fileHash") : std::nullopt;
            if (!hash || !base::asciiEqualsIgnoringCase(*hash, md5))
                error = base::Error("FileUploadError", -2, "Error", "The server stored another file than was sent");
        }
        if (!error) {
            transfer->context->performAndWait([&] {
                auto* report = EReport::existingObjectWithIDInContext(id, *transfer->context);
                // Deleted during the upload: there is no state left to change, and the upload
                // still counts as done.
                if (!report) return;
                report->setState(std::string(EReport::kStateSent));
                if (auto saved = transfer->context->save(); !saved.ok()) {
                    transfer->context->rollback();
                    error = saved.error();
                }
            });
        }
        if (error) LOG_ERROR("Error: failed to upload eForm %@: %@", name, error->debugDescription());
        self->reportItem(std::any(id), error);
        self->uploadNext(transfer);
    });
}

void CREFormsSynchronizer::downloadMissing(std::shared_ptr<Transfer> transfer) {
    if (m_stopping) return finishTransfer();
    // Has to come before the downloads below are queued, since a running transfer writes the same
    // kind of .tmp file that this clears.
    CREFormsDownloadManager::removeStaleDownloads(m_services.paths);
    struct Item {
        store::ObjectID id;
        std::string localURL, hash;
        net::URLRequest request;
    };
    std::vector<Item> items;
    transfer->context->performAndWait([&] {
        std::set<std::string> paths;
        for (auto* r : Queries::eReportsWithStateInManagedObjectContext(EReport::kStateDefinition, *transfer->context)
                           .value_or(std::vector<EReport*>{})) {
            auto localURL = r->localURL_(m_services.paths);
            std::error_code ec;
            // Templates with the same hash share one path, and only the first of them is queued;
            // two transfers would write the same .tmp file. If exists fails with an error it
            // answers false, and the archive is fetched.
            if (!localURL || fs::exists(*localURL, ec) || !paths.insert(*localURL).second) continue;
            auto request = downloadRequest(r->guid().value_or(""), r->fileGuid().value_or(""), transfer->token);
            if (!request) {
                reportItem(std::any(r->objectID()), eFormsError(base::localized("Failed to download eForms")));
                continue;
            }
            items.push_back({r->objectID(), *localURL, r->fileHash().value_or(""), *request});
        }
    });
    if (items.empty()) return finishTransfer();
    // Weak, because m_downloads keeps the manager and the manager keeps these blocks; strong
    // references would close a ring.
    std::weak_ptr<CREFormsSynchronizer> weak = std::static_pointer_cast<CREFormsSynchronizer>(shared_from_this());
    auto manager = CREFormsDownloadManager::create(m_services.transfer, [weak](std::optional<base::Error>) {
        // finishTransfer releases the manager, so it is moved to another queue instead of running
        // inside the manager's own completion handler.
        base::DispatchQueue::global(base::DispatchQueue::Priority::Default).async([weak] {
            if (auto self = weak.lock()) self->finishTransfer();
        });
    });
    {
        std::lock_guard lock(m_mutex);
        m_downloads = manager;
    }
    auto hold = manager->holdStarts();
    std::size_t queued = 0;
    for (const auto& item : items) {
        // Adds 1 when an operation was made and 0 when addDownload answered none, in which case
        // the block is not called either.
        queued += manager->addDownload(item.request, item.localURL, nullptr,
                             [weak, transfer, item, paths = m_services.paths](std::shared_ptr<CRDownloadResult> result) {
                                 auto self = weak.lock();
                                 if (!self) return;
                                 // Placed before the record is touched: downloadedAt and the real
                                 // file size are stored only when the hash matched and the file is
                                 // in place.
                                 auto placed = CREFormsDownloadManager::placeDownloadedArchive(item.hash, item.localURL,
                                                                                               *result);
                                 std::optional<base::Error> error;
                                 if (!placed.ok()) error = placed.error();
                                 transfer->context->performAndWait([&] {
                                     auto* report = EReport::existingObjectWithIDInContext(item.id, *transfer->context);
                                     if (!report || error) return;
                                     report->setDownloadedAt(base::Date::now());
                                     report->setFileSize(report->realFileSize(paths));
                                     if (auto saved = transfer->context->save(); !saved.ok()) error = saved.error();
                                 });
                                 self->reportItem(std::any(item.id), error);
                             }) != nullptr;
    }
    // With nothing queued no transfer can end the run, so it is ended here.
    if (!queued) finishTransfer();
}

} // namespace corvane
