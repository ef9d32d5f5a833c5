/*
 * Carries out document actions against one managed object context and the documents folder:
 * selection, confirmation, resets, copies and clean-up. A confirmation is saved first and then
 * handed to the synchroniser, or an alert says why it has to wait. The clean-up removes old files
 * that no version names, then clears versions whose file is gone, then resets versions beyond the
 * number kept; the last two steps walk the downloaded versions through forEachDownloadedVersion.
 * Clean-up work must run on the context's queue, which cleanUpDocuments arranges.
 */
#include "documents/model/CRDocumentManager.h"
#include "documents/model/CRDocumentNotifications.h"
#include "documents/model/CRDocumentUtilities.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>

#include "base/Calendar.h"
#include "base/DispatchQueue.h"
#include "base/Localization.h"
#include "base/NotificationCenter.h"
#include "base/TimeZone.h"
#include "core/services/CRUtilities.h"
#include "documents/model/CRDocumentManagerPresenter.h"
#include "documents/model/CRDocumentSyncControl.h"
#include "documents/model/CRIndexEntryRemover.h"
#include "documents/model/CRPathSafety.h"
#include "documents/model/Document.h"
#include "documents/model/DocumentQueries.h"
#include "documents/model/DocumentVersion.h"
#include "documents/model/Folder.h"
#include "log/Log.h"
#include "store/ManagedObjectContext.h"
#include "store/Prefetch.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

// Reads every version of the documents of `versions` into the context in
// one fetch, so that walking each document's versions afterwards finds them
// registered. A failure only leaves them to be read one by one.
void prefetchVersionsOfDocuments(store::ManagedObjectContext& context, const std::vector<DocumentVersion*>& versions) {
    std::vector<store::ObjectID> documents;
    documents.reserve(versions.size());
    // A document's ID is repeated when several of its versions are in the list.
    for (const auto* version : versions) documents.push_back(version->valueForKey("document").asObjectID());
    coredata::DocumentQueries::versionsOfDocuments(documents, context);
}

} // namespace

CRDocumentManager::CRDocumentManager(std::shared_ptr<store::ManagedObjectContext> context, Services services,
                                     Settings settings)
    : m_context(std::move(context)), m_services(std::move(services)), m_settings(settings) {}

CRDocumentManager::~CRDocumentManager() = default;

// Sets the observable only on a real change, so observers are not called for the same folder
// again. The second test covers going from no folder to no folder, where there is no object to ask
// isEqualToFolder.
void CRDocumentManager::setActiveFolder(Folder* folder) {
    Folder* current = m_activeFolder.get();
    if (current && current->isEqualToFolder(folder)) return;
    if (!current && !folder) return;
    m_activeFolder.set(folder);
}

void CRDocumentManager::setActiveDocument(Document* document) {
    Document* current = m_activeDocument.get();
    auto currentID = current ? current->crUIID() : std::nullopt;
    auto newID = document ? document->crUIID() : std::nullopt;
    // Comparing the IDs is not enough: no document and a document without a crUIID both give an
    // empty ID, so the presence of the two objects is compared as well.
    if (currentID == newID && (current != nullptr) == (document != nullptr)) return;
    m_activeDocument.set(document);
}

// An empty list means the whole library, not nothing: a caller whose selection may be empty must
// check it first or it starts a full run.
void CRDocumentManager::startDocumentSynchronisationForDocuments(const std::vector<Document*>& documents) {
    auto& sync = m_services.syncControl;
    if (!sync || !sync->canSynchronize()) return;
    if (documents.empty()) {
        sync->synchronizeDocumentsModule(CRDocumentSyncControl::kFull, {});
    } else {
        sync->synchronizeDocumentsModule(CRDocumentSyncControl::kSelectedDocuments, documents);
    }
}

void CRDocumentManager::startDocumentMetadataSynchronisation() {
    auto& sync = m_services.syncControl;
    if (!sync || !sync->canSynchronize()) return;
    sync->synchronizeDocumentsModule(CRDocumentSyncControl::kCatalogueOnly, {});
}

// Does not ask canSynchronize() itself; commitConfirmations does so before it calls this.
void CRDocumentManager::synchronizeConfirmations() {
    if (m_services.syncControl)
        m_services.syncControl->synchronizeDocumentsModule(CRDocumentSyncControl::kConfirmationsOnly, {});
}

base::Result<void> CRDocumentManager::executeConfirmDocument(Document& document) {
    auto* context = document.managedObjectContext();
    // The refresh comes before confirm(), so that the confirmation is set on the refreshed object
    // instead of being pending while the refresh runs.
    if (context) context->refreshObject(&document, true);
    document.confirm();
    if (auto presenter = m_services.presenter) {
        // The delayed block holds the presenter weakly: a screen closed within the 200 ms is not
        // kept alive, and the message is then dropped.
        std::weak_ptr<CRDocumentManagerPresenter> weak = presenter;
        base::DispatchQueue::main().after(std::chrono::milliseconds(200), [weak] {
            if (auto p = weak.lock()) p->showSnackbar(base::localized("Document confirmed"), "checkmark.circle");
        });
    }
    base::Result<void> saved;
    if (context && context->hasChanges()) {
        saved = context->save();
        if (!saved.ok()) {
            // The confirmation stays pending in the context; the next save takes it along.
            LOG_ERROR("The read confirmation could not be saved: %@", saved.error().localizedDescription());
        }
    }
    // Posted even when the save failed, because the document has already changed in memory and
    // screens should show that. Sending, in contrast, waits for a successful save.
    base::NotificationCenter::defaultCenter().post(kDocumentStructureDidChangeNotification);
    if (saved.ok() && m_settings.isConfirmImmediately) commitConfirmations();
    return saved;
}

// Sends confirmations that are waiting, or tells the reader why they cannot go now. The count
// comes first so that no alert appears when nothing is pending.
void CRDocumentManager::commitConfirmations() {
    if (!m_context) return;
    std::size_t pending = 0;
    // The query runs on the context's queue. performAndWait returns only after the block has run,
    // which is what makes capturing the local `pending` by reference valid.
    m_context->performAndWait([&] { pending = coredata::DocumentQueries::confirmedVersions(*m_context).size(); });
    if (pending == 0) return;
    auto& sync = m_services.syncControl;
    if (!sync) return;
    if (sync->canSynchronize()) {
        synchronizeConfirmations();
        return;
    }
    std::string message;
    switch (sync->canSynchronizeState()) {
    case CRDocumentSyncControl::kWiFiRequired:
        message = "Confirmation cannot be sent right now. It will be sent when next connected to WiFi";
        break;
    case CRDocumentSyncControl::kNoNetwork:
        message = "Confirmation cannot be sent right now. It will be sent when next connected to the internet";
        break;
    case CRDocumentSyncControl::kRunning:
        message = "Confirmation cannot be sent right now, because Synchronisation is already running. It will be "
                  "sent during next synchronisation";
        break;
    // Any other state ends without a message; the confirmations stay in the store for a later run.
    default: return;
    }
    if (m_services.presenter)
        m_services.presenter->showAlert(base::localized("Sending Confirmation"), base::localized(message));
}

// Clears the download state of the document and of its last valid version, saves, and only then
// deletes the file. A failed save returns early with that file still on disk. For "htmlzip"
// documents the archives of all versions are removed first, before the save.
base::Result<void> CRDocumentManager::resetDocument(Document& document) {
    if (document.appType().value_or("") == "htmlzip") {
        for (auto* v : document.versions()) v->removeArchive(m_services.paths);
    }
    document.setVersionDownloaded(false);
    document.setDownloadedAt(std::nullopt);
    document.setDownloadConfirmed(std::nullopt);
    DocumentVersion* valid = document.lastValidVersion();
    if (valid) {
        valid->setLastSyncDate(std::nullopt);
        // The index entry is found by the version's crUIID and file hash, and isIndexed is cleared
        // with it so that flag and index agree.
        if (m_services.indexEntryRemover) {
            m_services.indexEntryRemover->removeIndexEntryForVersion(valid->crUIID().value_or(""),
                                                                     valid->fileHash().value_or(""));
        }
        valid->setIsIndexed(false);
        valid->setIndexingStarted(0);
        valid->setFileSize(0);
        valid->setWatermarksAlreadyRemoved(false);
    }
    auto* context = document.managedObjectContext();
    if (!context) return base::Error(base::localized("Error"), -1, "The document belongs to no store.");
    auto saved = context->save();
    if (!saved.ok()) return saved;
    LOG_INFO("[DocSync] document reset: %@", document.displayName().value_or("?"));
    CRDocumentUtilities::logDocumentResetWithDocument(document, m_services.paths.corvaneLogsFolderPath(), m_services.deviceInfo);
    if (auto path = document.localURL(m_services.paths)) {
        std::error_code ec;
        // The error code is ignored: the store already says the document is not downloaded, and a
        // file that is already gone is no failure.
        fs::remove(*path, ec);
    }
    return {};
}

// Changes the fields only: it neither saves nor deletes the file. Callers pair it with
// resetFileForVersion and save afterwards, as resetOldVersions does.
void CRDocumentManager::resetVersion(DocumentVersion& version) {
    version.setLastSyncDate(std::nullopt);
    version.setIsIndexed(false);
    version.setIndexingStarted(0);
    version.setFileSize(0);
    version.setIsDownloaded(false);
}

void CRDocumentManager::resetFileForVersion(const CRContainerPaths& paths, const DocumentVersion& version) {
    if (auto path = version.filePath(paths)) {
        // The error_code form keeps a missing or locked file from throwing; the outcome is not
        // reported.
        std::error_code ec;
        fs::remove(*path, ec);
    }
}

bool CRDocumentManager::copyFileOfVersion(const Document& document, const DocumentVersion* version) {
    // An unset export flag counts as not exportable. lastVersion() may hand in a null version,
    // which is refused here for both callers.
    if (!document.isExportable().value_or(false) || !version) return false;
    auto source = version->filePath(m_services.paths);
    if (!source) return false;
    std::string name = document.displayName().value_or("");
    const std::string ext = document.fileExtension();
    name += "." + ext;
    // Both the bare display name and the full name are checked. A display name of ".." would
    // become "...pdf", which passes as a plain component, so only the first test refuses it; the
    // second test covers the extension.
    if (!CRPathSafety::isSafePathComponent(document.displayName().value_or("")) ||
        !CRPathSafety::isSafePathComponent(name)) {
        LOG_ERROR("A document's display name cannot name a file: %@", document.displayName().value_or(""));
        return false;
    }
    const std::string destination = (fs::path(m_services.paths.applicationDocumentsFolderPath()) / name).string();
    return CRUtilities::copyFileToDestinationOverwrite(*source, destination, true);
}

bool CRDocumentManager::copyDocumentToTransfer(const Document& document) {
    return copyFileOfVersion(document, document.lastVersion());
}

bool CRDocumentManager::copyVersionToTransfer(const DocumentVersion& version) {
    auto* document = version.document();
    return document && copyFileOfVersion(*document, &version);
}

// Takes one value per row, the one with the smallest key as std::map sorts them, so it suits rows
// with a single column. Empty rows are skipped, and the result can be shorter than the input.
std::vector<store::Value> CRDocumentManager::valuesFromArray(
    const std::vector<std::map<std::string, store::Value>>& rows) {
    std::vector<store::Value> out;
    for (const auto& row : rows) {
        if (!row.empty()) out.push_back(row.begin()->second);
    }
    return out;
}

// Returns the paths of files that are old enough and whose stem is no known version hash; it
// deletes nothing itself. The stem can be compared with a hash because files are stored as the
// hash plus an optional extension.
std::vector<std::string> CRDocumentManager::unmanagedVersionFiles(base::CompactNameSet* listed) {
    std::vector<std::string> out;
    // The files old enough to go are looked up a batch at a time: the hashes
    // of a large library do not all fit in memory beside it.
    constexpr std::size_t kBatch = 500;
    // Parallel lists: stems[i] belongs to candidates[i], so both are filled and cleared together.
    std::vector<std::string> candidates, stems;
    auto resolve = [&] {
        if (candidates.empty()) return;
        std::set<std::string> known;
        for (const auto& v :
             valuesFromArray(coredata::DocumentQueries::versionHashesDistinctAmongInContext(stems, *m_context))) {
            if (auto s = v.get<std::string>()) known.insert(*s);
        }
        for (std::size_t i = 0; i < candidates.size(); ++i)
            if (!known.count(stems[i])) out.push_back(std::move(candidates[i]));
        candidates.clear();
        stems.clear();
    };
    // A file is old enough when more calendar days than are kept lie between
    // its day and today, that is when it was made before the start of the
    // day that many days back: one date to compare each file with, where
    // counting the days made two calendars a file (a large library's
    // clean-up spent most of its time there).
    const base::Date now = base::Date::now();
    const auto& zone = base::TimeZone::local();
    // With 3 days kept and today the 10th, the limit is the start of the 7th: a file made late on
    // the 6th goes, one made at 00:00 on the 7th stays. With 0 days, everything made before today
    // is old enough.
    const base::Date oldBefore = base::Calendar::startOfDay(
        base::Calendar::addingDays(now, -static_cast<long>(m_settings.backupDocumentsDays), zone), zone);
    std::error_code ec;
    // A directory error ends the walk without throwing. Names not reached are then missing from
    // `listed`, which costs the next step a look at the disk for each but does not make it report
    // a file as gone.
    for (fs::directory_iterator it(m_services.paths.corvaneDocumentsFolderPath(), ec), end; !ec && it != end;
         it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        // Recorded before the age test, so that `listed` holds young files too, and also the old
        // ones the caller may remove and must then erase from it.
        if (listed) listed->insert(it->path().filename().native());
        const std::string path = it->path().string();
        auto created = CRUtilities::fileCreationDate(path);
        // A file whose creation date cannot be read is kept.
        if (!created || !(*created < oldBefore)) continue;
        candidates.push_back(path);
        stems.push_back(it->path().stem().string());
        if (candidates.size() >= kBatch) resolve();
    }
    // Handles the last, partly filled batch: 1203 old files are looked up as 500, 500 and 203, and
    // without this call the 203 would be left out.
    resolve();
    if (listed) listed->seal();
    return out;
}

void CRDocumentManager::forEachDownloadedVersion(const std::function<void(DocumentVersion&)>& visit,
                                                 std::optional<std::int64_t> moreVersionsThan) {
    // Without paging, all versions are visited, `moreVersionsThan` is ignored and nothing is saved
    // here, so `visit` must make its own checks and the caller must save.
    if (!m_settings.releasesObjectsBetweenPages) {
        for (auto* v : coredata::DocumentQueries::allVersionsDownloadedInContext(true, *m_context)) visit(*v);
        return;
    }
    // A page is small next to a large library, large enough that its save
    // and its query cost little per version.
    constexpr std::size_t kPage = 500;
    std::optional<store::ObjectID> after;
    for (;;) {
        auto page = coredata::DocumentQueries::versionsDownloadedAfter(after, kPage, *m_context, moreVersionsThan);
        if (page.empty()) return;
        // The position is the last object's ID, not an offset: visits that clear isDownloaded take
        // rows out of the query, and an offset would then skip versions. It is taken before the
        // page's objects are released, after which their pointers must not be used.
        after = page.back()->objectID();
        // Each version's file name needs its document: the page's in one read.
        const std::vector<store::ManagedObject*> objects(page.begin(), page.end());
        if (auto read = store::prefetchToOne(*m_context, objects, "document"); !read)
            LOG_WARN("[DocSync] reading the documents of %lu versions at once failed: %@",
                     static_cast<unsigned long>(objects.size()), read.error().debugDescription());
        // Versions of documents that have several are weighed against their
        // document's others: all of the page's in one read, not each
        // document's read one by one.
        if (moreVersionsThan) prefetchVersionsOfDocuments(*m_context, page);
        for (auto* v : page) visit(*v);
        // The next page is read by the store alone only with nothing unsaved.
        if (m_context->hasChanges())
            if (auto saved = saveMOC(); !saved.ok())
                LOG_ERROR("[DocSync] cleanUp could not save: %@", saved.error().localizedDescription());
        m_context->releaseSavedObjects([](const store::ManagedObject&) { return false; });
    }
}

std::size_t CRDocumentManager::forEachDownloadedVersionWithoutFile(const std::function<void(DocumentVersion&)>& visit,
                                                                  const base::CompactNameSet* listed) {
    if (m_services.paths.empty()) {
        LOG_ERROR("[DocSync] made without the container's folders: no version's file is looked for");
        return 0;
    }
    std::size_t count = 0;
    // A version counts as missing when it has no path at all or when its file is neither in
    // `listed` nor on disk. A name not in the list is still looked up, so a file that arrived
    // after the folder was read is found. Reading `listed` first saves that look for most versions
    // of an intact library.
    forEachDownloadedVersion([&](DocumentVersion& v) {
        auto path = v.filePath(m_services.paths);
        std::error_code ec;
        if (path && listed && listed->contains(fs::path(*path).filename().native())) return;
        if (path && fs::exists(*path, ec)) return;
        ++count;
        visit(v);
    });
    return count;
}

// Decides by the version's own document alone whether it may be cleared. It stays if it is among
// the newest kept, is the last valid version, or shares its hash with a later version, whose file
// would go with it. A version without a document, or not in its document's list, also stays.
bool CRDocumentManager::shouldResetVersionRevisionEntry(const DocumentVersion& version) const {
    auto* document = version.document();
    if (!document) return false;
    const auto sorted = document->versionsSortedByVersion();
    const auto at = std::find(sorted.begin(), sorted.end(), &version);
    if (at == sorted.end()) return false;
    const auto i = static_cast<std::int64_t>(at - sorted.begin());
    const auto n = static_cast<std::int64_t>(sorted.size());
    const std::int64_t keep = std::max<std::int64_t>(m_settings.versionCountToStore, 0);
    // With 5 versions and 2 kept, positions 0 to 2 may go and 3 and 4 stay. Signed numbers matter:
    // 1 version with 3 kept gives -2, so position 0 stays, where an unsigned difference would wrap
    // round to a huge number.
    if (i >= n - keep) return false;
    if (document->lastValidVersion() == &version) return false;
    for (auto later = at + 1; later != sorted.end(); ++later) {
        if ((*later)->fileHash() == version.fileHash()) return false;
    }
    return true;
}

// Adds the check across documents: versions with the same hash share one stored file, so it may go
// only if each other document's version with that hash could be cleared too.
bool CRDocumentManager::shouldResetVersion(DocumentVersion& version) {
    if (!shouldResetVersionRevisionEntry(version)) return false;
    auto hash = version.fileHash();
    // Without a hash there is no other version to find that shares the file.
    if (!hash) return true;
    for (auto* other : coredata::DocumentQueries::versionsForHashInContext(*hash, *m_context)) {
        // Versions of the same document are skipped, as shouldResetVersionRevisionEntry has
        // already compared this one with the later ones.
        if (other == &version || other->document() == version.document()) continue;
        if (!shouldResetVersionRevisionEntry(*other)) return false;
    }
    return true;
}

std::size_t CRDocumentManager::resetOldVersions() {
    std::size_t cleared = 0;
    auto reset = [&](DocumentVersion& v) {
        if (!shouldResetVersion(v)) return;
        // Logged before the reset, so that the line shows the state being cleared, isDownloaded
        // included.
        LOG_ERROR("[DocSync] resetOldVersions clearing version: %@", docSyncVersionLogDescription(m_services.paths, v));
        resetVersion(v);
        resetFileForVersion(m_services.paths, v);
        if (auto* d = v.document()) d->triggerChanges();
        ++cleared;
    };
    // A document with no more versions than are kept has none to clear
    // (shouldResetVersionRevisionEntry): in pages, the store leaves those out.
    forEachDownloadedVersion(reset, std::max<std::int64_t>(m_settings.versionCountToStore, 0));
    return cleared;
}

// Success means that this context was saved. The parent's save is queued and runs later, so its
// failure is not returned: it is logged and the parent's pending changes are rolled back.
base::Result<void> CRDocumentManager::saveMOC() {
    auto saved = m_context->save();
    if (!saved.ok()) return saved;
    // A child's save reaches the file only with its parent's.
    if (auto parent = m_context->parentContext()) {
        // Held weakly, so the queued block does not keep the parent alive; if it is gone by then,
        // nothing is saved.
        std::weak_ptr<store::ManagedObjectContext> weak = parent;
        parent->perform([weak] {
            auto p = weak.lock();
            if (!p || !p->hasChanges()) return;
            auto result = p->save();
            if (!result.ok()) {
                LOG_ERROR("Unresolved error in Main context %@", result.error().localizedDescription());
                p->rollback();
            }
        });
    }
    return {};
}

// Must run on the context's queue. The second number returned counts only the versions cleared for
// a missing file; those cleared by resetOldVersions are not in it.
std::pair<std::size_t, std::size_t> CRDocumentManager::cleanUpDocumentsNow() {
    // Without the folders every version would look as if its file were gone.
    if (m_services.paths.empty()) {
        LOG_ERROR("[DocSync] cleanUp skipped: the document manager was made without the container's folders");
        return {0, 0};
    }
    // The folder is read once: the second step takes the names it held, less
    // those the first removed, instead of a look at each version's file.
    // Held compactly: a large library's folder holds a hundred thousand.
    base::CompactNameSet listed;
    const auto unmanaged = unmanagedVersionFiles(&listed);
    for (const auto& path : unmanaged) {
        std::error_code ec;
        fs::remove(path, ec);
        // Keeps the list in step with the folder, so that a removed file does not count as in
        // place below. If the removal failed, the look at the disk still finds the file.
        listed.erase(fs::path(path).filename().native());
    }
    if (!unmanaged.empty())
        LOG_INFO("[DocSync] cleanUp step1 removed %lu unmanaged file(s)", static_cast<unsigned long>(unmanaged.size()));
    const auto missing = forEachDownloadedVersionWithoutFile([&paths = m_services.paths](DocumentVersion& v) {
        LOG_ERROR("[DocSync] cleanUp step2 DB says downloaded but file missing, clearing isDownloaded: %@",
                  docSyncVersionLogDescription(paths, v));
        v.setIsDownloaded(false);
        v.setLastSyncDate(std::nullopt);
        v.setFileSize(0);
        if (auto* d = v.document()) d->triggerChanges();
    }, &listed);
    // Runs after the missing files are cleared, so versions just marked as not downloaded are no
    // longer among those it weighs.
    resetOldVersions();
    // Without paging this is the one save for both walks; with paging each page has already been
    // saved and usually nothing is left.
    if (m_context->hasChanges()) {
        auto saved = saveMOC();
        if (!saved.ok()) LOG_ERROR("[DocSync] cleanUp could not save: %@", saved.error().localizedDescription());
    }
    LOG_INFO("[DocSync] cleanUp finished step1Removed=%lu step2Cleared=%lu versionCountToStore=%@",
             static_cast<unsigned long>(unmanaged.size()), static_cast<unsigned long>(missing),
             std::to_string(m_settings.versionCountToStore));
    return {unmanaged.size(), missing};
}

void CRDocumentManager::cleanUpDocuments() {
    // Only context, services and settings are copied. The active folder and document stay behind,
    // as no clean-up step reads them. The block owns the copy, which lives until the work is done.
    auto context = m_context;
    // The manager may be gone when the block runs: the block takes its own copy.
    auto copy = std::make_shared<CRDocumentManager>(context, m_services, m_settings);
    context->perform([copy] { copy->cleanUpDocumentsNow(); });
}

// Gives one line of key=value pairs for the log. A missing name or version shows as "?", a missing
// hash as nothing and a missing path as "(nil)", so a version with gaps can still be logged.
std::string CRDocumentManager::docSyncVersionLogDescription(const CRContainerPaths& paths, const DocumentVersion& version) {
    auto* document = version.document();
    const std::string name = document ? document->displayName().value_or("?") : "?";
    return "displayName=" + name + " version=" + version.version().value_or("?") +
           " hash=" + version.fileHash().value_or("") +
           " isDownloaded=" + (version.isDownloaded().value_or(false) ? "1" : "0") +
           " path=" + version.filePath(paths).value_or("(nil)");
}

} // namespace corvane
