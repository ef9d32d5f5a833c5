/*
 * Keeps the device's system files in step with the server: it records the server's list in the
 * store, downloads what lacks a download date and unpacks archives. A second-generation run goes
 * from synchronize through fetchMetadata and importMetadata to startDownloads, managerCompleted,
 * processDownloadedFiles and endRun; a classic run fetches one package in downloadAssetsFile. The
 * phases work on the serial m_queue and carry a run number, by which work of an ended run is
 * dropped. importMetadata clears downloadedAt, and startDownloads looks for files without it.
 * m_mutex guards the two download managers, which stop reaches from outside the queue.
 */
#include "briefings/sync/CRSystemFileSynchronizer.h"

#include <cmath>
#include <filesystem>
#include <map>
#include <vector>

#include "base/AsciiCase.h"
#include "base/FileManager.h"
#include "base/Format.h"
#include "base/Localization.h"
#include "base/RequiredMembers.h"
#include "briefings/sync/CRResourceExtraction.h"
#include "briefings/sync/CRSystemFileMetadata.h"
#include "core/services/CRDateFormatter.h"
#include "core/services/CRPathUtilities.h"
#include "core/services/CRPreferences.h"
#include "core/services/CRUtilities.h"
#include "documents/model/SystemFile.h"
#include "documents/model/SystemFileVersion.h"
#include "log/Log.h"
#include "sec/Digest.h"
#include "server/CRRequestBuilder.h"
#include "server/CRRequestManager.h"
#include "server/CRResponse.h"
#include "server/CRServiceRequests.h"
#include "store/ManagedObjectContext.h"
#include "store/PersistentStoreCoordinator.h"

namespace fs = std::filesystem;

namespace corvane {

namespace {

// The domain of a list whose other files were imported: some were refused.
constexpr const char* kRefusalDomain = "CRSystemFileRefusal";

base::Error syncError(const std::string& text, const std::string& reason = {}) {
    return base::Error(CRPreferences::errorDomain(), -1, text, reason.empty() ? text : reason);
}

// symlink_status looks at the entry itself, so a link whose target is gone still counts as
// something there.
bool somethingAt(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

std::string nameForLog(const std::optional<std::string>& name) {
    return name && !name->empty() ? *name : std::string("?");
}

// The first regular file named `name` in a walk of `folder` (links are not
// followed), as the spot where an earlier run may have left it.
std::optional<fs::path> locateFile(const fs::path& folder, const std::string& name) {
    std::error_code ec;
    if (name.empty()) return std::nullopt;
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec), end; !ec && it != end;
         it.increment(ec)) {
        if (it->path().filename() == name && it->is_regular_file(ec) && !it->is_symlink(ec)) return it->path();
    }
    return std::nullopt;
}

bool hasHash(const fs::path& path, const std::string& hash) {
    auto md5 = sec::md5HexOfFile(path);
    return md5.ok() && base::asciiEqualsIgnoringCase(*md5, hash);
}

// The file's own place first; then, as an earlier run may have left it, the
// first file of that name further down (the walk reads each candidate's
// hash, streamed).
bool isOnDiskWithMatchingHash(const fs::path& folder, const std::string& name, const std::string& hash) {
    // An empty hash matches nothing: a file without a known hash is not taken for a finished
    // download.
    if (hash.empty() || name.empty()) return false;
    std::error_code ec;
    if (fs::is_regular_file(fs::symlink_status(folder / name, ec)) && hasHash(folder / name, hash)) return true;
    auto found = locateFile(folder, name);
    return found && *found != folder / name && hasHash(*found, hash);
}

} // namespace

// One file of the download phase, as read from the store.
struct CRSystemFileSynchronizer::Pending {
    // The record is known by its id because a managed object belongs to the context that read it;
    // downloadFinished looks it up again in a context of its own.
    store::ObjectID objectID;
    std::string name;
    std::string typeID;
    std::string typeName;
    std::string versionID;
    std::string fileGuid;
    std::string fileHash;
    bool hasVersion = false;
};

base::Result<void> CRSystemFileSynchronizer::Services::verify() const {
    return base::RequiredMembers(kClassName, "The system-file synchroniser was made without")
        .require(preferences, "preferences")
        .require(coordinator, "coordinator")
        .require(transfer.endpoint, "transfer.endpoint")
        .requireThat(!paths.empty(), "paths")
        .result();
}

base::Result<std::shared_ptr<CRSystemFileSynchronizer>> CRSystemFileSynchronizer::create(Services services) {
    if (auto complete = services.verify(); !complete) return complete.error();
    return adopt(new CRSystemFileSynchronizer(std::move(services)));
}

// Base classes are initialised first, so the base still reads whole services before they are moved
// into m_services.
CRSystemFileSynchronizer::CRSystemFileSynchronizer(Services services)
    : CRSynchronizer(services.preferences, services.transfer), m_services(std::move(services)), m_queue(base::DispatchQueue::makeSerial("CRSystemFileSynchronizer")) {}

// The managers are taken out under the lock and cancelled after it is released, so the mutex is
// not held while cancelAll runs. Their callbacks hold weak references, which can no longer be
// locked once destruction has begun, so they do not call back into this object.
CRSystemFileSynchronizer::~CRSystemFileSynchronizer() {
    std::shared_ptr<CRDownloadManager> downloads, assets;
    {
        std::lock_guard lock(m_mutex);
        downloads = std::move(m_downloadManager);
        assets = std::move(m_assetFileDownloadManager);
    }
    if (downloads) downloads->cancelAll();
    if (assets) assets->cancelAll();
}

// An empty block on a serial queue returns once the blocks queued before it have run. Transfers
// still under way are not waited for: they queue their blocks later.
void CRSystemFileSynchronizer::waitUntilIdle() {
    m_queue->sync([] {});
}

bool CRSystemFileSynchronizer::isStoppedOrFailed() const {
    return syncState() == CRSyncStateCancelled || syncState() == CRSyncStateFailed;
}

std::shared_ptr<store::ManagedObjectContext> CRSystemFileSynchronizer::makeContext() const {
    auto coordinator = m_services.coordinator();
    if (!coordinator) return nullptr;
    auto context = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::PrivateQueue);
    context->setPersistentStoreCoordinator(coordinator);
    return context;
}

// Returns a file system path, not a URL, in spite of the name.
std::string CRSystemFileSynchronizer::metadataFileURL(const CRContainerPaths& paths) {
    return (fs::path(paths.corvanePrivateFolderPath()) / "systemfile.json").string();
}

// Tells where a file's finished content lies, which for an archive is the expanded folder. A tile
// set "alps.zip" gives the folder "alps" among the tile sets. The asset package gives its assets
// folder, since extractResources deletes the second-generation archive after expanding it. Other
// files give their own name in the system-files folder. importMetadata uses this path to see
// whether content is missing.
std::optional<std::string> CRSystemFileSynchronizer::expectedPathOf(const CRContainerPaths& paths,
                                                                    const std::string& name,
                                                                    const std::string& typeName) {
    if (!CRSystemFileMetadata::isPlainName(name)) return std::nullopt;
    if (typeName == resourceTypeWeatherTileSet) {
        const std::string stem = fs::path(name).stem().string();
        // The stem needs its own check: "...zip" is a plain name, but its stem is "..", the parent
        // folder.
        if (!CRSystemFileMetadata::isPlainName(stem)) return std::nullopt;
        return (fs::path(paths.corvaneWeatherTileSetFolderPath()) / stem).string();
    }
    if (name == resourceAssetsFile)
        return (fs::path(paths.corvaneSystemFilesFolderPath()) / resourceAssetsFolder).string();
    return (fs::path(paths.corvaneSystemFilesFolderPath()) / name).string();
}

// ---- requests

std::optional<net::URLRequest> CRSystemFileSynchronizer::metadataRequest(const std::string& token) const {
    const auto requests = this->requests(token);
    return requests.get(kServiceName, {"system-files"},
                        {{"state", requests.contentState()}, {"includeVersions", "true"}});
}

std::optional<net::URLRequest> CRSystemFileSynchronizer::downloadRequest(const std::string& typeID,
                                                                         const std::string& versionID,
                                                                         const std::string& token) const {
    return requests(token).get(kServiceName, {"system-files", typeID, "versions", versionID, "download"});
}

std::optional<net::URLRequest> CRSystemFileSynchronizer::classicAssetsRequest() const {
    CRRequestBuilder builder(*m_services.preferences, m_services.transfer.currentEndpoint());
    builder.setClassicCredentials(m_services.transfer.classicCredentials);
    auto request = builder.getFileRequestWithFilePath(resourceAssetsFile);
    if (!request) return std::nullopt;
    // The package installed last: an unchanged one is not sent again.
    auto stamp =
        base::FileManager::readText(fs::path(m_services.paths.corvaneResourcesFolderPath()) / kClassicPackageStampFile);
    // An MD5 in hexadecimal has 32 characters; a stamp that is missing or of another length is
    // left out, and the whole package is then requested. The quotes give the value the form of an
    // HTTP entity tag. An unchanged package comes back as status 304, which classicAssetsArrived
    // handles.
    if (stamp.ok() && stamp->size() == 32) request->setValueForHTTPHeaderField("\"" + *stamp + "\"", "If-None-Match");
    return request;
}

// ---- a run

void CRSystemFileSynchronizer::synchronize() {
    m_sequence.check();
    setReport(base::localized("downloading Systemfile"));
    // Blocks queued for an earlier run carry its older number, which they test with isCurrent
    // before they go on.
    const std::uint64_t run = ++m_runId;
    // A run that may not start still goes through the normal end, so whoever waits for the
    // notification gets it.
    if (!canSynchronize()) {
        finishSynchronization(run);
        return;
    }
    setProgress(0.0);
    // Set before the work is queued: downloadAssetsFile and startDownloads return at once in the
    // cancelled or failed state, which an earlier run may have left behind.
    setSyncState(CRSyncStateRunning);
    auto self = std::static_pointer_cast<CRSystemFileSynchronizer>(shared_from_this());
    const bool secondGeneration = m_services.preferences->isCorvane20();
    m_queue->async([self, run, secondGeneration] {
        // The set is read and changed in work on m_queue, so it has no lock.
        self->m_arrivedThisRun.clear();
        if (!secondGeneration) return self->downloadAssetsFile(run);
        // startDownloads is called after a failed list as well, so that files left pending by an
        // earlier list can still be fetched.
        self->fetchMetadata(run, [self, run](std::optional<base::Error> error) {
            // The phase's outcome becomes the run's error, none included.
            self->setError(error);
            self->startDownloads(run);
        });
    });
}

void CRSystemFileSynchronizer::stop() {
    m_sequence.check();
    setReport(base::localized("module Systemfile was cancelled"));
    // The state changes before the transfers are cancelled, so callbacks that cancelAll sets off
    // already see a cancelled run.
    setSyncState(CRSyncStateCancelled);
    std::shared_ptr<CRDownloadManager> downloads, assets;
    {
        std::lock_guard lock(m_mutex);
        downloads = m_downloadManager;
        assets = m_assetFileDownloadManager;
    }
    if (downloads) downloads->cancelAll();
    if (assets) assets->cancelAll();
    setProgress(1.0);
    // The run ends here; its phases still under way end without a word.
    m_endedRun = m_runId.load();
    notifyDidSynch(std::nullopt);
}

// Can be reached twice for one run, so the exchange decides: for run 3 the first call swaps out an
// older number and goes on, while a second call gets 3 back and returns. stop stores the number
// itself, which shuts out a late call in the same way. The state becomes finished even when the
// run had an error; the error travels with the notification.
void CRSystemFileSynchronizer::finishSynchronization(std::uint64_t run) {
    // One end per run.
    if (m_endedRun.exchange(run) == run) return;
    setSyncState(CRSyncStateFinished);
    setProgress(1.0);
    setReport(base::localized("System files have been synchronized"));
    if (m_services.preferences->checkServerStatusEnabled()) resetNewContentNewsTicker();
    notifyDidSynch(error());
}

void CRSystemFileSynchronizer::resetNewContentNewsTicker() {
    if (m_services.resetNewContentNewsTicker) m_services.resetNewContentNewsTicker();
}

// Second-generation runs end here, after tile set folders that are missing have been restored.
// Expanding can take a while, during which stop may be called; stop sends its own notification, so
// the state is tested again before finishing.
void CRSystemFileSynchronizer::endRun(std::uint64_t run) {
    if (!isCurrent(run)) return;
    expandWeatherTileSetArchives();
    if (syncState() == CRSyncStateCancelled) return;
    finishSynchronization(run);
}

// ---- metadata

void CRSystemFileSynchronizer::fetchMetadataWithProgressHandlerCompletionHandler(
    CRSynchronizerProgressHandler, CRSynchronizerCompletionHandler completion) {
    // Reads the list without starting downloads, under the number of the present run instead of a
    // new one. If that run is no longer current when the work is due, the completion is not
    // called.
    const std::uint64_t run = m_runId.load();
    auto self = std::static_pointer_cast<CRSystemFileSynchronizer>(shared_from_this());
    m_queue->async([self, run, completion = base::shareOnce(std::move(completion))] { self->fetchMetadata(run, completion); });
}

// Gets a token, then returns to m_queue before touching the run's state. done is called on that
// queue, with an error when no token came; for a run that has ended it is not called.
void CRSystemFileSynchronizer::fetchMetadata(std::uint64_t run, CRSynchronizerCompletionHandler done) {
    std::weak_ptr<CRSystemFileSynchronizer> weak =
        std::static_pointer_cast<CRSystemFileSynchronizer>(shared_from_this());
    withAccessToken([weak, run, done = std::move(done)](base::Result<std::string> token) mutable {
        auto self = weak.lock();
        if (!self) return;
        self->m_queue->async([self, run, done = base::shareOnce(std::move(done)), token] {
            if (!self->isCurrent(run)) return;
            if (!token.ok()) return done(token.error());
            // The run's downloads carry the same token.
            self->m_runToken = *token;
            self->fetchMetadataWithToken(run, done);
        });
    });
}

void CRSystemFileSynchronizer::fetchMetadataWithToken(std::uint64_t run, CRSynchronizerCompletionHandler done) {
    // The release this read brings: its start, so that what changes on the
    // server meanwhile counts as new next time.
    const std::string releaseID = CRDateFormatter::customDateFormatterForFormat("yyyy-MM-dd'T'HH:mm:ss.SSSSSSS'Z'")
                                      .stringFromDate(base::Date::now());
    auto request = metadataRequest(m_runToken);
    if (!request) return done(syncError(base::localized("No server URL is set")));
    std::weak_ptr<CRSystemFileSynchronizer> weak =
        std::static_pointer_cast<CRSystemFileSynchronizer>(shared_from_this());
    auto manager = CRRequestManager::create(nullptr, m_services.transfer);
    manager->addWithRequestCompletionBlock(*request,
                                           [weak, run, releaseID, done = base::shareOnce(std::move(done))](
                                               std::shared_ptr<CRResponse> response) {
                                               auto self = weak.lock();
                                               if (!self) return;
                                               self->m_queue->async([self, run, response, releaseID, done] {
                                                   if (!self->isCurrent(run)) return;
                                                   self->metadataArrived(run, response, releaseID, done);
                                               });
                                           });
}

void CRSystemFileSynchronizer::metadataArrived(std::uint64_t, const std::shared_ptr<CRResponse>& response,
                                               const std::string& releaseID,
                                               CRSynchronizerCompletionHandler done) {
    if (auto error = response->validationError()) {
        LOG_ERROR("[SystemFileSync] the list of system files could not be read: %@", error->debugDescription());
        return done(error);
    }
    const base::Data data = response->data().value_or(base::Data{});
    // The raw reply is kept before it is parsed, so the file may hold a list that the import then
    // rejects. The limit is the parser's own: what it would refuse as too large is not written. A
    // failed write is logged and the import goes on.
    if (data.size() <= CRSystemFileMetadata::kMaxJsonBytes)
        if (auto kept = base::FileManager::writeAtomically(metadataFileURL(m_services.paths), base::ByteView(data.data(), data.size()));
            !kept.ok())
            LOG_WARN("[SystemFileSync] the list could not be kept: %@", kept.error().debugDescription());
    auto context = makeContext();
    if (!context) return done(syncError(base::localized("The store is not open")));
    base::Result<void> imported = syncError("Invalid metadata");
    context->performAndWait([&] { imported = importMetadata(m_services.paths, data, *context); });
    if (!imported.ok()) {
        // A list that could not be imported moves no marker; one whose other
        // files were imported and saved does (its refusals are the error).
        const bool refusedOnly = imported.error().domain() == kRefusalDomain;
        LOG_ERROR("[SystemFileSync] %@", imported.error().debugDescription());
        if (refusedOnly) m_services.preferences->setStringForKey(releaseID, kReleaseIDKey);
        return done(imported.error());
    }
    m_services.preferences->setStringForKey(releaseID, kReleaseIDKey);
    done(std::nullopt);
}

// Brings the store in line with the list in three passes: listed files and versions are updated or
// inserted by their server ids, refused files are marked to be kept, and records marked in neither
// pass are removed. Nothing is saved before the end, so an early return leaves the stored records
// as they were. It must run on the context's own queue, as metadataArrived does through
// performAndWait.
base::Result<void> CRSystemFileSynchronizer::importMetadata(const CRContainerPaths& paths, const base::Data& data,
                                                            store::ManagedObjectContext& context) {
    auto listing = CRSystemFileMetadata::parse(base::textView(data));
    if (!listing.ok()) return listing.error();
    // Without this return a reply lacking the files array would look like an empty list, and the
    // removal pass would delete the records. An array that is present but empty does go on, and
    // the named files are then removed.
    if (!listing->hasFiles) return {};

    std::map<std::string, SystemFile*> filesByTypeID;
    std::map<std::string, SystemFileVersion*> versionsByID;
    // Fetched before anything is inserted, so the removal pass further down goes through the
    // records that were there before this list.
    auto allFiles = context.fetchObjectsForEntityNameWithPredicate(SystemFile::kEntityName);
    auto allVersions = context.fetchObjectsForEntityNameWithPredicate(SystemFileVersion::kEntityName);
    if (!allFiles.ok()) return allFiles.error();
    if (!allVersions.ok()) return allVersions.error();
    for (auto* object : *allFiles)
        if (auto* file = dynamic_cast<SystemFile*>(object); file && file->typeID())
            filesByTypeID.emplace(*file->typeID(), file);
    for (auto* object : *allVersions)
        if (auto* version = dynamic_cast<SystemFileVersion*>(object); version && version->versionID())
            versionsByID.emplace(*version->versionID(), version);

    std::set<store::ManagedObject*> keptFiles, keptVersions;
    auto keepWithVersions = [&](SystemFile* file) {
        keptFiles.insert(file);
        for (auto* version : file->systemFileVersions()) keptVersions.insert(version);
    };
    for (const auto& entry : listing->files) {
        SystemFile* file = nullptr;
        if (auto it = filesByTypeID.find(entry.typeID); it != filesByTypeID.end()) file = it->second;
        if (!file) {
            file = context.insertNewObject<SystemFile>(SystemFile::kEntityName);
            if (!file) return syncError("The store has no system files");
            // Entered in the map at once, so a second entry with the same guid updates this record
            // instead of inserting another.
            filesByTypeID[entry.typeID] = file;
        }
        file->setTypeID(entry.typeID);
        file->setTypeName(entry.typeName);
        file->setName(entry.name);
        if (entry.versions.empty()) {
            // Listed without versions: it stays as it was.
            keepWithVersions(file);
            continue;
        }
        SystemFileVersion* newest = nullptr;
        for (const auto& v : entry.versions) {
            SystemFileVersion* version = nullptr;
            if (auto it = versionsByID.find(v.versionID); it != versionsByID.end()) version = it->second;
            if (!version) {
                version = context.insertNewObject<SystemFileVersion>(SystemFileVersion::kEntityName);
                if (!version) return syncError("The store has no system file versions");
                // The time this device made the record, set on insertion alone. The server's
                // "created_at" goes into fileModifiedAt below.
                version->setCreatedAt(base::Date::now());
                versionsByID[v.versionID] = version;
            }
            version->setVersionID(v.versionID);
            version->setFileGuid(v.fileGuid);
            version->setFileHash(v.fileHash);
            version->setFileSourceMimeType(v.state);
            version->setFileSourceFileName(v.fileName);
            version->setFileModifiedAt(
                v.fileModifiedAt ? CRDateFormatter::synchronizer20DateFormatterCreateDateFromString(*v.fileModifiedAt)
                                 : std::nullopt);
            version->setFileSize(v.fileSize);
            // A version listed before under another file moves to this one.
            version->setSystemFile(file);
            keptVersions.insert(version);
            newest = version; // the server's order decides
        }
        // Empty when the name allows no path, as with a tile set whose stem is not a plain name;
        // the file then counts as missing.
        const std::string expected = expectedPathOf(paths, entry.name, entry.typeName).value_or("");
        // Within one context a record is one object, so comparing pointers compares versions. A
        // new file has no last version yet and therefore counts as changed.
        const bool versionChanged = file->lastVersion() != newest;
        const bool fileMissing = expected.empty() || !somethingAt(expected);
        // An unset downloadedAt is what startDownloads searches for. If the device has version A
        // and the list ends with B, versionChanged is true; if the version is the same but its
        // file or folder was deleted, fileMissing is. With neither, the date stays and the file is
        // not fetched again.
        if (versionChanged || fileMissing) {
            LOG_INFO("[SystemFileSync] downloadedAt cleared for %@: versionChanged=%ld fileMissing=%ld expectedPath=%@",
                     nameForLog(file->name()), static_cast<long>(versionChanged), static_cast<long>(fileMissing),
                     expected);
            file->setDownloadedAt(std::nullopt);
        }
        file->setLastVersion(newest);
        keptFiles.insert(file);
    }
    // A refused entry changes nothing of what the device has of it.
    std::string refusedText;
    // The reasons are joined with "; " into one text for the error returned at the end. A refusal
    // without an id cannot be matched to a record.
    for (const auto& refusal : listing->refused) {
        LOG_ERROR("[SystemFileSync] system file refused: %@", refusal.reason);
        refusedText += (refusedText.empty() ? "" : "; ") + refusal.reason;
        if (auto it = filesByTypeID.find(refusal.typeID); !refusal.typeID.empty() && it != filesByTypeID.end())
            keepWithVersions(it->second);
    }

    // The removal pass: what this list no longer names goes.
    for (auto* object : *allVersions)
        if (!keptVersions.count(object)) (void)context.deleteObject(object);
    for (auto* object : *allFiles) {
        auto* file = dynamic_cast<SystemFile*>(object);
        if (!file || keptFiles.count(file)) continue;
        const std::string name = file->name().value_or("");
        if (name.empty()) continue; // a record without a name stays
        std::error_code ec;
        if (auto expected = expectedPathOf(paths, name, file->typeName().value_or(""))) fs::remove_all(*expected, ec);
        // For a tile set or the asset package this is the archive itself, which lies apart from
        // the expanded folder removed above. For other files it is the same path again, and
        // nothing is left to remove.
        if (CRSystemFileMetadata::isPlainName(name))
            fs::remove(fs::path(paths.corvaneSystemFilesFolderPath()) / name, ec);
        (void)context.deleteObject(file);
    }
    // One save covers the whole list; when it fails, the rollback drops the changes held in the
    // context.
    if (auto saved = context.save(); !saved.ok()) {
        context.rollback();
        return saved.error();
    }
    // Reached after the save, so this error reports the refused entries while the others are
    // already stored. Its domain lets metadataArrived tell this case from a failed import.
    if (!refusedText.empty())
        return base::Error(kRefusalDomain, 1, base::localized("Read Metadata Error"), refusedText);
    return {};
}

// ---- downloads

bool CRSystemFileSynchronizer::assetArchiveWaiting() const {
    // An archive still in its folder has not been expanded yet, since a successful
    // extractResources takes it away.
    const fs::path folder = m_services.preferences->isCorvane20() ? m_services.paths.corvaneSystemFilesFolderPath()
                                                                  : m_services.paths.corvaneResourcesFolderPath();
    return somethingAt(folder / resourceAssetsFile);
}

// Decides for each pending file whether a download is needed, marks what is already there and
// hands the rest to one download manager. When nothing has to be fetched it ends the run itself;
// otherwise managerCompleted does so after the transfers.
void CRSystemFileSynchronizer::startDownloads(std::uint64_t run) {
    if (!isCurrent(run) || isStoppedOrFailed()) return;
    const fs::path folder = m_services.paths.corvaneSystemFilesFolderPath();
    std::error_code ec;
    fs::create_directories(folder, ec);
    // What a killed run left half-done goes before anything is looked for.
    CRResourceExtraction::removeLeftovers(folder / resourceAssetsFolder);

    auto context = makeContext();
    if (!context) {
        // An earlier error, such as that of a failed list, is not replaced by this one.
        if (!error()) setError(syncError(base::localized("The store is not open")));
        return endRun(run);
    }
    std::vector<Pending> pending;
    context->performAndWait([&] {
        auto objects = context->fetchObjectsForEntityNameWithPredicate(SystemFile::kEntityName, "downloadedAt == nil");
        if (!objects.ok()) {
            LOG_ERROR("[SystemFileSync] pending files could not be read: %@", objects.error().debugDescription());
            return;
        }
        for (auto* object : *objects) {
            auto* file = dynamic_cast<SystemFile*>(object);
            if (!file) continue;
            Pending item;
            item.objectID = file->objectID();
            item.name = file->name().value_or("");
            item.typeID = file->typeID().value_or("");
            item.typeName = file->typeName().value_or("");
            if (auto* version = file->lastVersion()) {
                item.hasVersion = true;
                item.versionID = version->versionID().value_or("");
                item.fileGuid = version->fileGuid().value_or("");
                item.fileHash = version->fileHash().value_or("");
            }
            pending.push_back(std::move(item));
        }
    });
    std::string names;
    for (const auto& item : pending) names += (names.empty() ? "" : ", ") + (item.name.empty() ? "?" : item.name);
    LOG_INFO("[SystemFileSync] download started, pending files: %@", names);
    if (pending.empty()) {
        LOG_INFO("[SystemFileSync] download skipped, no files with downloadedAt == nil");
        // A package that a killed run downloaded but did not expand is done now.
        if (assetArchiveWaiting()) processDownloadedFiles(run);
        return endRun(run);
    }

    auto markDone = [&](const std::vector<store::ObjectID>& ids) {
        if (ids.empty()) return;
        context->performAndWait([&] {
            for (const auto& id : ids) {
                auto object = context->existingObjectWithID(id);
                if (auto* file = object.ok() ? dynamic_cast<SystemFile*>(*object) : nullptr)
                    file->setDownloadedAt(base::Date::now());
            }
            if (auto saved = context->save(); !saved.ok())
                LOG_ERROR("[SystemFileSync] saving the files found in place failed: %@",
                          saved.error().debugDescription());
        });
    };

    // One file that is missing or differs settles the question, and the loop stops there to spare
    // hashing the rest. The loop further down then looks at each file by itself.
    bool allOnDisk = true;
    for (const auto& item : pending)
        if (!CRSystemFileMetadata::isPlainName(item.name) || !isOnDiskWithMatchingHash(m_services.paths.corvaneSystemFilesFolderPath(), item.name, item.fileHash)) {
            allOnDisk = false;
            break;
        }
    if (allOnDisk) {
        LOG_INFO("[SystemFileSync] all files already on disk with matching hash, marking as downloaded");
        std::vector<store::ObjectID> ids;
        for (const auto& item : pending) {
            ids.push_back(item.objectID);
            // A file found in place counts as arrived, so that processDownloadedFiles expands a
            // tile set anew even where its folder exists.
            m_arrivedThisRun.insert(item.name);
        }
        markDone(ids);
        processDownloadedFiles(run);
        return endRun(run);
    }

    auto self = std::static_pointer_cast<CRSystemFileSynchronizer>(shared_from_this());
    // The manager is kept in m_downloadManager, so its callbacks hold this object weakly; a strong
    // reference would tie the two into a cycle.
    std::weak_ptr<CRSystemFileSynchronizer> weak = self;
    auto manager = CRDownloadManager::create(
        [weak, run](std::optional<base::Error> error) {
            if (auto strong = weak.lock())
                strong->m_queue->async([strong, run, error] { strong->managerCompleted(run, error); });
        },
        m_services.transfer);
    std::vector<std::shared_ptr<CRDataTransferOperation>> operations;
    std::vector<store::ObjectID> found;
    for (const auto& item : pending) {
        // Tested for each file because hashing large files takes time, during which stop may be
        // called.
        if (isStoppedOrFailed()) break;
        // Such a record keeps its empty download date and stays pending for later runs.
        if (!item.hasVersion || item.fileGuid.empty()) continue;
        if (!CRSystemFileMetadata::isPlainName(item.name)) continue;
        if (isOnDiskWithMatchingHash(m_services.paths.corvaneSystemFilesFolderPath(), item.name, item.fileHash)) {
            found.push_back(item.objectID);
            m_arrivedThisRun.insert(item.name);
            LOG_INFO("[SystemFileSync] file already on disk, downloadedAt set: %@", item.name);
            continue;
        }
        auto request = downloadRequest(item.typeID, item.versionID, m_runToken);
        if (!request) {
            setError(syncError(base::localized("No server URL is set"), "No download address for " + item.name));
            continue;
        }
        // Lands as "<name>.tmp"; takes its name once its hash is checked.
        const std::string destination = (folder / (item.name + ".tmp")).string();
        auto op = manager->makeDownloadOperation(
            *request, destination,
            [weak, name = item.name] {
                auto strong = weak.lock();
                if (!strong || strong->syncState() == CRSyncStateCancelled) return;
                base::DispatchQueue::main().async([strong, name] { strong->setSecondaryReport("0% - " + name); });
            },
            [weak, name = item.name](double fraction, std::int64_t written, std::int64_t, std::int64_t expected) {
                auto strong = weak.lock();
                if (!strong) return;
                std::string text;
                // Rounded up, so 0.001 shows as 1% and 0.414 as 42%. With a negative fraction, or
                // nothing written yet, the expected size is shown instead.
                if (fraction >= 0 && written >= 1)
                    text = base::format("%ld%% - %@", static_cast<long>(std::ceil(fraction * 100.0)), name);
                else
                    text = base::format("%@ - %@", CRUtilities::humanReadableSize(expected), name);
                base::DispatchQueue::main().async([strong, text] {
                    strong->setReport(base::localized("downloading Systemfile"));
                    strong->setSecondaryReport(text);
                });
            },
            [weak, run, item](std::shared_ptr<CRDownloadResult> result) {
                auto strong = weak.lock();
                if (!strong) return;
                std::optional<base::Error> error =
                    result ? result->error()
                           : std::optional<base::Error>(syncError("The download ended without a file"));
                std::optional<std::string> md5 = result ? result->fileMD5() : std::nullopt;
                strong->m_queue->async(
                    [strong, run, item, error, md5] { strong->downloadFinished(run, item, error, md5); });
            });
        // Asks the transfer for the file's MD5; when none is delivered, downloadFinished hashes
        // the file on disk itself.
        if (auto task = op->task()) task->setDownloadDigestAlgorithm(sec::DigestAlgorithm::MD5);
        operations.push_back(op);
    }
    // Comes before the state test, so files already found in place are recorded even when the run
    // has been stopped.
    markDone(found);
    if (isStoppedOrFailed()) return;
    if (operations.empty()) {
        // Nothing to fetch: the phase ends as if all downloads had ended.
        processDownloadedFiles(run);
        return endRun(run);
    }
    {
        // Stored before the operations are handed over, so that stop can reach the manager from
        // the moment it has work.
        std::lock_guard lock(m_mutex);
        m_downloadManager = manager;
    }
    manager->appendOperations(operations);
}

// Turns a finished transfer into a stored file: check the hash, rename, set the date. A file that
// fails on the way keeps its empty date and stays pending for a later run. The run number guards
// the setting of the run's error, not the file: a download whose hash matches is kept even if its
// run has ended meanwhile.
void CRSystemFileSynchronizer::downloadFinished(std::uint64_t run, const Pending& item,
                                                std::optional<base::Error> error, std::optional<std::string> md5) {
    const fs::path folder = m_services.paths.corvaneSystemFilesFolderPath();
    const fs::path temporary = folder / (item.name + ".tmp");
    std::error_code ec;
    if (error) {
        fs::remove(temporary, ec);
        LOG_ERROR("[SystemFileSync] download of %@ failed: %@", item.name, error->debugDescription());
        // The first failure of the run is the one reported.
        if (isCurrent(run) && !this->error()) setError(error);
        return;
    }
    if (!md5) {
        auto read = sec::md5HexOfFile(temporary);
        if (read.ok()) md5 = *read;
    }
    // A file that cannot be hashed counts as a mismatch; the case of the hexadecimal digits is
    // ignored. The outcome goes to setWarning, while a failed transfer above is set as the run's
    // error.
    if (!md5 || !base::asciiEqualsIgnoringCase(*md5, item.fileHash)) {
        LOG_ERROR("[SystemFileSync] MD5 checksumError name=%@ expected=%@ received=%@", item.name, item.fileHash,
                  md5.value_or("none"));
        fs::remove(temporary, ec);
        setWarning(syncError(base::localized("Synchronization error"),
                             base::format(base::localized("MD5 checksumError. Document name: %@. Expected hash %@, "
                                                          "downloaded hash %@"),
                                          item.name, item.fileHash, md5.value_or(""))));
        return;
    }
    // Both names are in the same folder, so the rename replaces an older file in one step, and a
    // reader opens either the old file or the whole new one.
    fs::rename(temporary, folder / item.name, ec);
    if (ec) {
        fs::remove(temporary, ec);
        if (isCurrent(run) && !this->error())
            setError(
                syncError(base::localized("Synchronization error"), "The file " + item.name + " could not be stored"));
        return;
    }
    // Noted before the store is touched: the file is in place even if its record cannot be marked.
    m_arrivedThisRun.insert(item.name);
    auto context = makeContext();
    if (!context) return;
    context->performAndWait([&] {
        auto object = context->existingObjectWithID(item.objectID);
        auto* file = object.ok() ? dynamic_cast<SystemFile*>(*object) : nullptr;
        // The list may have moved on while the file came: mark only the version it names.
        if (!file || !file->lastVersion() || file->lastVersion()->versionID().value_or("") != item.versionID) return;
        file->setDownloadedAt(base::Date::now());
        if (auto saved = context->save(); !saved.ok())
            LOG_ERROR("[SystemFileSync] saving %@ failed: %@", item.name, saved.error().debugDescription());
    });
}

void CRSystemFileSynchronizer::managerCompleted(std::uint64_t run, std::optional<base::Error> error) {
    if (!isCurrent(run)) return;
    {
        std::lock_guard lock(m_mutex);
        m_downloadManager.reset();
    }
    // After a cancellation stop sends the notification, so the run is not ended a second time
    // here.
    if (isStoppedOrFailed()) {
        if (error) setError(error);
        return;
    }
    // Processing comes before the manager's own error is recorded. Single downloads set theirs in
    // downloadFinished, and processDownloadedFiles holds the asset package back when it finds an
    // error already set.
    processDownloadedFiles(run);
    if (error && !this->error()) setError(error);
    endRun(run);
}

// ---- post-processing

void CRSystemFileSynchronizer::processDownloadedFiles(std::uint64_t run) {
    struct Item {
        std::string name, typeName;
    };
    std::vector<Item> files;
    auto context = makeContext();
    if (!context) return;
    context->performAndWait([&] {
        auto objects = context->fetchObjectsForEntityNameWithPredicate(SystemFile::kEntityName);
        if (!objects.ok()) return;
        for (auto* object : *objects)
            if (auto* file = dynamic_cast<SystemFile*>(object))
                files.push_back({file->name().value_or(""), file->typeName().value_or("")});
    });
    const bool secondGeneration = m_services.preferences->isCorvane20();
    bool packageSeen = false;
    for (const auto& file : files) {
        if (!isCurrent(run) || isStoppedOrFailed()) return;
        if (file.name == resourceAssetsFile) {
            packageSeen = true;
            // The downloaded archive stays where it is. A later run finds it through
            // assetArchiveWaiting, even with no file pending, and can expand it then.
            if (auto runError = error()) {
                LOG_INFO("[SystemFileSync] the asset package waits for a run without errors: %@",
                         runError->localizedDescription());
                continue;
            }
            // The configuration is applied when the package has just been expanded; a failed
            // expansion leaves the settings alone.
            if (extractResources()) importConfiguration();
        } else if (file.typeName == resourceTypeWeatherTileSet) {
            // An archive that arrived in this run replaces an existing folder; one from before is
            // expanded just where the folder is missing.
            expandWeatherTileSet(file.name, m_arrivedThisRun.count(file.name) == 0);
        }
    }
    // A package left by a killed run whose record is gone too is expanded all the same.
    if (!packageSeen && secondGeneration && !error() && assetArchiveWaiting() && extractResources())
        importConfiguration();
}

// Expands the asset package and returns true when the new content is in place. The generations
// differ: in the second the archive lies beside its target folder, while in the classic one the
// target is the very folder that holds the archive, so the swap takes the archive away too. What
// has to outlast that swap is therefore read beforehand.
bool CRSystemFileSynchronizer::extractResources() {
    const bool secondGeneration = m_services.preferences->isCorvane20();
    const fs::path folder = secondGeneration ? m_services.paths.corvaneSystemFilesFolderPath()
                                             : m_services.paths.corvaneResourcesFolderPath();
    const fs::path archive = folder / resourceAssetsFile;
    // The classic package fills the resources folder itself, where the
    // settings store reads "configuration/configuration.plist".
    const fs::path target = secondGeneration ? folder / resourceAssetsFolder : folder;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        LOG_INFO("[SystemFileSync] extractResources skipped, folder missing: %@", folder.string());
        return false;
    }
    if (!fs::is_regular_file(archive, ec)) {
        LOG_INFO("[SystemFileSync] extractResources skipped, assets.zip missing: %@", archive.string());
        return false;
    }
    // The hash is taken while the archive still exists; it becomes the stamp that
    // classicAssetsRequest sends.
    std::optional<std::string> md5;
    if (!secondGeneration)
        if (auto read = sec::md5HexOfFile(archive); read.ok()) md5 = *read;
    // The folder swapped in is a new one and does not carry the old one's backup exclusion, so the
    // flag is read here and set again below.
    const bool wasExcluded = !secondGeneration && CRPathUtilities::isExcludedFromBackup(target.string());
    auto expanded = CRResourceExtraction::expandArchiveReplacingFolder(archive, target, resourceAssetsFolder);
    if (!expanded.ok()) {
        // The old assets stay; the package is tried again by a later run.
        LOG_INFO("[SystemFileSync] extractResources failed to expand zip: %@", archive.string());
        LOG_ERROR("[SystemFileSync] extractResources error: %@", expanded.error().debugDescription());
        return false;
    }
    if (secondGeneration) {
        // Left in place, the archive would count as waiting and be expanded again by a later run.
        fs::remove(archive, ec);
    } else {
        // The old resources folder, with the archive, went with the swap.
        if (wasExcluded) CRPathUtilities::addSkipBackupAttributeToItemAtPath(target.string());
        // Written after the swap, into the new folder; written earlier, it would have gone with
        // the old one. A failed write is accepted, since without a stamp the next request simply
        // asks for the whole package.
        if (md5) (void)base::FileManager::writeAtomically(target / kClassicPackageStampFile, *md5);
    }
    LOG_INFO("[SystemFileSync] extractResources succeeded, assets.zip removed: %@", archive.string());
    return true;
}

void CRSystemFileSynchronizer::importConfiguration() {
    CRResourceExtraction::importConfiguration(
        m_services.paths.configurationPlistFilePath(m_services.preferences->isCorvane20()), *m_services.preferences);
}

// Expands one tile set: for "alps.zip" the archive in the system-files folder becomes the folder
// "alps" among the tile sets. The archive is kept, unlike the asset package, which lets
// expandWeatherTileSetArchives rebuild a folder that was removed. A failed expansion is logged and
// does not become the run's error.
void CRSystemFileSynchronizer::expandWeatherTileSet(const std::string& name, bool onlyWhenMissing) {
    if (!CRSystemFileMetadata::isPlainName(name)) return;
    const fs::path archive = fs::path(m_services.paths.corvaneSystemFilesFolderPath()) / name;
    auto expected = expectedPathOf(m_services.paths, name, resourceTypeWeatherTileSet);
    std::error_code ec;
    if (!expected || !fs::is_regular_file(archive, ec)) return;
    // The tile set expands into a folder of its own name, with or without
    // that top folder in the archive, so that its expected path exists after.
    if (onlyWhenMissing && fs::is_directory(*expected, ec)) return;
    fs::create_directories(m_services.paths.corvaneWeatherTileSetFolderPath(), ec);
    auto expanded =
        CRResourceExtraction::expandArchiveReplacingFolder(archive, *expected, fs::path(name).stem().string());
    if (!expanded.ok())
        LOG_ERROR("[SystemFileSync] the weather tile set %@ could not be expanded: %@", name,
                  expanded.error().debugDescription());
}

// Goes through the store's tile sets at the end of a second-generation run. It passes
// onlyWhenMissing as true, so folders that exist are left as they are and an ordinary run costs
// little more than a look at each.
void CRSystemFileSynchronizer::expandWeatherTileSetArchives() {
    if (!m_services.preferences->isCorvane20()) return;
    std::vector<std::string> names;
    auto context = makeContext();
    if (!context) return;
    context->performAndWait([&] {
        auto objects = context->fetchObjectsForEntityNameWithPredicate(SystemFile::kEntityName);
        if (!objects.ok()) return;
        for (auto* object : *objects)
            if (auto* file = dynamic_cast<SystemFile*>(object);
                file && file->typeName().value_or("") == resourceTypeWeatherTileSet && file->name())
                names.push_back(*file->name());
    });
    // A tile set folder removed since is expanded again from its archive.
    for (const auto& name : names)
        if (fs::path(name).extension() == ".zip") expandWeatherTileSet(name, true);
}

// ---- classic

void CRSystemFileSynchronizer::downloadAssetsFile(std::uint64_t run) {
    // The classic run has one package and no list, and its end leads through classicAssetsArrived
    // straight to finishSynchronization. endRun is not needed, as it adds just the tile sets,
    // which belong to the second generation.
    if (!isCurrent(run) || isStoppedOrFailed()) return;
    const fs::path folder = m_services.paths.corvaneResourcesFolderPath();
    std::error_code ec;
    fs::create_directories(folder, ec);
    CRResourceExtraction::removeLeftovers(folder);
    auto request = classicAssetsRequest();
    if (!request) {
        LOG_INFO("[SystemFileSync] no server to fetch assets.zip from");
        return finishSynchronization(run);
    }
    std::weak_ptr<CRSystemFileSynchronizer> weak =
        std::static_pointer_cast<CRSystemFileSynchronizer>(shared_from_this());
    auto manager = CRDownloadManager::create(nullptr, m_services.transfer);
    {
        std::lock_guard lock(m_mutex);
        m_assetFileDownloadManager = manager;
    }
    auto op = manager->makeDownloadOperation(
        *request, (folder / (std::string(resourceAssetsFile) + ".tmp")).string(), nullptr, nullptr,
        [weak, run](std::shared_ptr<CRDownloadResult> result) {
            auto strong = weak.lock();
            if (!strong) return;
            std::optional<base::Error> error =
                result ? result->error() : std::optional<base::Error>(syncError("The download ended without a file"));
            std::optional<std::string> md5 = result ? result->fileMD5() : std::nullopt;
            strong->m_queue->async([strong, run, error, md5] { strong->classicAssetsArrived(run, error, md5); });
        });
    if (auto task = op->task()) task->setDownloadDigestAlgorithm(sec::DigestAlgorithm::MD5);
    manager->appendOperation(op);
}

// Handles the end of the classic download on m_queue. The ways out lead to finishSynchronization,
// except where the run is no longer current or was cancelled; stop has its own notification for
// that.
void CRSystemFileSynchronizer::classicAssetsArrived(std::uint64_t run, std::optional<base::Error> error,
                                                    std::optional<std::string>) {
    {
        std::lock_guard lock(m_mutex);
        m_assetFileDownloadManager.reset();
    }
    if (!isCurrent(run) || syncState() == CRSyncStateCancelled) return;
    const fs::path folder = m_services.paths.corvaneResourcesFolderPath();
    const fs::path temporary = folder / (std::string(resourceAssetsFile) + ".tmp");
    std::error_code ec;
    if (error) {
        fs::remove(temporary, ec);
        // The server answers 304 when the stamp sent in If-None-Match still fits, and the reply
        // arrives here as an error with that code. The installed assets stay in use.
        if (error->code() == 304)
            LOG_INFO("[SystemFileSync] assets.zip unchanged on the server");
        else
            // As before: a failed classic package download does not fail the run.
            LOG_INFO("[SystemFileSync] assets.zip could not be downloaded: %@", error->debugDescription());
        return finishSynchronization(run);
    }
    fs::rename(temporary, folder / resourceAssetsFile, ec);
    if (ec) {
        fs::remove(temporary, ec);
        LOG_INFO("[SystemFileSync] assets.zip could not be moved into place");
        return finishSynchronization(run);
    }
    if (extractResources()) importConfiguration();
    finishSynchronization(run);
}

// ---- reset

void CRSystemFileSynchronizer::resetSystemFiles() {
    // Clears the records, the release marker, the kept list and the content of both folders, so
    // that the next run starts afresh. The classic stamp goes with the resources folder, so the
    // next classic request asks for the whole package.
    m_sequence.check();
    if (auto context = makeContext())
        context->performAndWait([&] {
            for (const char* entity : {SystemFileVersion::kEntityName, SystemFile::kEntityName}) {
                auto objects = context->fetchObjectsForEntityNameWithPredicate(entity);
                if (!objects.ok()) continue;
                for (auto* object : *objects) (void)context->deleteObject(object);
            }
            if (auto saved = context->save(); !saved.ok())
                LOG_ERROR("[SystemFileSync] the reset could not be saved: %@", saved.error().debugDescription());
        });
    m_services.preferences->resetValueForKey(kReleaseIDKey);
    std::error_code ec;
    fs::remove(metadataFileURL(m_services.paths), ec);
    for (const auto& folder :
         {m_services.paths.corvaneSystemFilesFolderPath(), m_services.paths.corvaneResourcesFolderPath()}) {
        fs::remove_all(folder, ec);
        CRPathUtilities::createFolderAtPath(folder);
    }
}

} // namespace corvane
