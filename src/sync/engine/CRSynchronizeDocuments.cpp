#include "sync/engine/CRSynchronizeDocuments.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "Synchronizing20/CRDocumentSynchronizer.h"
#include "base/DispatchThreadPool.h"
#include "base/FileManager.h"
#include "base/Format.h"
#include "base/Localization.h"
#include "base/NotificationCenter.h"
#include "base/RequiredMembers.h"
#include "core/services/CRPreferences.h"
#include "core/services/CRUtilities.h"
#include "documents/model/CRDocumentManager.h"
#include "documents/model/CRDocumentNotifications.h"
#include "documents/model/CRMenuXMLParser.h"
#include "documents/model/Document.h"
#include "documents/model/DocumentQueries.h"
#include "documents/model/DocumentVersion.h"
#include "log/Log.h"
#include "sec/Digest.h"
#include "store/ManagedObjectContext.h"
#include "store/PersistentStoreCoordinator.h"
#include "store/Prefetch.h"
#include "sync/engine/CRHashCompare.h"

namespace fs = std::filesystem;

namespace corvane {

namespace {

// How long the marks of filed documents wait for the files after the first
// to join them: about a hundred small files, a blink next to the saves'
// `saveAfter`.
constexpr base::Duration kMarksGathered{0.025};

std::string docText(const char* key) { return base::localized(key); }

// Whether the file at `path` is the one the hash names.
bool fileMatchesHash(const std::string& path, const std::string& hash) {
    auto md5 = sec::md5HexOfFile(path);
    return md5 && hashesEqual(*md5, hash);
}

using VersionsByDocument = std::unordered_map<store::ObjectID, std::vector<DocumentVersion*>, store::ObjectIDHash>;

// Every version of `documents`, read in one fetch and grouped by document:
// their last versions come with them, and a document's other versions are
// found without a query of its own. None when the fetch fails: the callers
// then walk each document's relationship, one query a document.
std::optional<VersionsByDocument> readVersionsOf(store::ManagedObjectContext& context,
                                                const std::vector<store::ObjectID>& documents) {
    VersionsByDocument out;
    store::Value::Array ids;
    ids.reserve(documents.size());
    for (const auto& id : documents)
        if (id) ids.emplace_back(id);
    if (ids.empty()) return out;
    auto read = context.fetchObjectsForEntityNameWithPredicate(DocumentVersion::kEntityName, "document IN %@",
                                                               {store::Value(std::move(ids))});
    if (!read) {
        LOG_WARN("[DocSync] reading the versions of %lu documents at once failed: %@",
                 static_cast<unsigned long>(documents.size()), read.error().debugDescription());
        return std::nullopt;
    }
    for (auto* object : *read)
        if (auto* version = dynamic_cast<DocumentVersion*>(object))
            out[version->valueForKey("document").asObjectID()].push_back(version);
    return out;
}

// Reads the objects of `ids` in one go ahead of a loop that looks each up:
// a failure only leaves the loop to read them one by one.
void prefetch(store::ManagedObjectContext& context, const std::vector<store::ObjectID>& ids) {
    if (auto read = store::prefetchObjects(context, ids); !read)
        LOG_WARN("[DocSync] reading %lu objects at once failed: %@", static_cast<unsigned long>(ids.size()),
                 read.error().debugDescription());
}

// The names in a flat folder of files, read once, so a plan of many
// documents asks the file system only about the names it holds: a stat a
// document costs more than the listing, and on a new device every one finds
// nothing. Nothing when the folder could not be read through, in which case
// each name is looked for on its own.
class FolderNames {
public:
    explicit FolderNames(const fs::path& folder) {
        std::error_code ec;
        fs::directory_iterator it(folder, ec);
        if (ec) {
            // A folder that is not there holds nothing.
            m_read = ec == std::errc::no_such_file_or_directory;
            return;
        }
        for (const fs::directory_iterator end; it != end; it.increment(ec)) {
            if (ec) return;
            m_names.insert(it->path().filename().string());
        }
        if (ec) return;
        m_read = true;
    }
    // Whether `path`, a file of this folder, may be there: false only when
    // the listing holds no such name.
    bool mayHold(const std::string& path) const {
        return !m_read || m_names.count(fs::path(path).filename().string()) != 0;
    }
    // A file moved in after the listing.
    void add(const std::string& path) { m_names.insert(fs::path(path).filename().string()); }

private:
    bool m_read = false;
    std::unordered_set<std::string> m_names;
};

// A document to look at in the planning, with what orders the downloads.
struct Candidate {
    store::ObjectID document;
    std::int64_t order = 0;
    std::int64_t priority = 0;
    bool wiFiOnly = false;
};

// The documents whose last version is not downloaded, in the order of their
// downloads: the user's download order, then the priority (highest first),
// then the order they were made in. Read as plain rows a page at a time, so
// that the order is known before the first document is planned while no
// page of a large library is held as objects. A page that could not be read
// ends the list there (logged), as it ended the planning's walk.
std::vector<Candidate> documentsInDownloadOrder(store::ManagedObjectContext& context) {
    constexpr std::size_t kRowsPage = 2000;
    std::vector<Candidate> candidates;
    std::optional<store::ObjectID> after;
    for (;;) {
        auto rows = coredata::DocumentQueries::needToDownloadDocumentRowsAfter(after, kRowsPage, context);
        if (rows.empty()) break;
        const std::size_t from = candidates.size();
        std::int64_t last = 0;
        for (const auto& row : rows) {
            // Only a row copied from an unsaved object has no row number, and
            // the planning saves before it reads.
            if (row.primaryKey() == 0) continue;
            Candidate c;
            c.document = row.objectID();
            c.order = row.get<std::int64_t>("customDownloadOrder").value_or(0);
            c.priority = row.get<std::int64_t>("priority").value_or(0);
            c.wiFiOnly = row.get<bool>("isWiFiOnlySync").value_or(false);
            candidates.push_back(std::move(c));
            last = std::max(last, row.primaryKey());
        }
        if (last == 0) break;
        for (std::size_t i = from; i < candidates.size(); ++i)
            if (candidates[i].document.primaryKey() == last) after = candidates[i].document;
        if (rows.size() < kRowsPage) break;
    }
    std::sort(candidates.begin(), candidates.end(),
              [](const Candidate& a, const Candidate& b) { return store::madeBefore(a.document, b.document); });
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        if (a.order != b.order) return a.order < b.order;
        return a.priority > b.priority;
    });
    return candidates;
}

} // namespace

base::Result<void> CRSynchronizeDocuments::Services::verify() const {
    return base::RequiredMembers("CRSynchronizeDocuments", "The documents synchroniser was made without")
        .require(preferences, "preferences")
        .require(coordinator, "coordinator")
        .require(isPathCellularOrExpensive, "isPathCellularOrExpensive")
        .require(transfer.endpoint, "transfer.endpoint")
        .requireThat(!paths.empty(), "paths")
        .result();
}

base::Result<std::shared_ptr<CRSynchronizeDocuments>> CRSynchronizeDocuments::create(Services services) {
    if (auto complete = services.verify(); !complete) return complete.error();
    std::shared_ptr<CRSynchronizeDocuments> module(new CRSynchronizeDocuments(std::move(services)));
    std::shared_ptr<DocumentDownloadManagerDelegate> delegate(
        module, static_cast<DocumentDownloadManagerDelegate*>(module.get()));
    module->m_downloadManager = CRDocumentDownloadManagerDeprecated::create(
        *module->m_services.preferences, module->m_services.paths, module->m_services.transfer.endpoint, delegate);
    if (module->m_downloadManager)
        module->m_downloadManager->setClassicCredentials(module->m_services.classicCredentials);
    return module;
}

CRSynchronizeDocuments::CRSynchronizeDocuments(Services services)
    : m_services(std::move(services)), m_queue(base::DispatchQueue::makeSerial("CRSynchronizeDocuments")) {
    setTotalDuration(50.0);
}

CRSynchronizeDocuments::~CRSynchronizeDocuments() {
    if (m_downloadManager) m_downloadManager->cancelDownloads();
}

std::shared_ptr<store::ManagedObjectContext> CRSynchronizeDocuments::managedObjectContext() {
    std::lock_guard lock(m_mutex);
    if (!m_context) {
        m_context = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::PrivateQueue);
        m_context->setPersistentStoreCoordinator(m_services.coordinator);
    }
    return m_context;
}

void CRSynchronizeDocuments::activate() {
    CRSynchronizeModule::activate();
    resetSynchronize();
}

void CRSynchronizeDocuments::resetSynchronize() {
    m_isStopping = false;
    m_uiDocumentsFinished = 0;
    m_parsedDocumentCount = 0;
    setWarning(std::nullopt);
    setError(std::nullopt);
    std::lock_guard lock(m_mutex);
    m_downloadErrors.clear();
}

void CRSynchronizeDocuments::setDocumentsToDownload(std::vector<store::ObjectID> documents) {
    std::lock_guard lock(m_mutex);
    m_documentsToDownload = std::move(documents);
}

std::vector<base::Error> CRSynchronizeDocuments::downloadErrors() const {
    std::lock_guard lock(m_mutex);
    return m_downloadErrors;
}

void CRSynchronizeDocuments::synchronize() {
    const auto runId = ++m_runId;
    if (!canSynchronize() || !m_services.preferences || !m_services.coordinator) {
        setError(base::Error("Corvane", -1, docText("failed to synch")));
        setSyncState(CRSyncStateFailed);
        finalizeSynchronization(runId);
        return;
    }
    LOG_INFO("Start document synchronization..");
    m_isStopping = false;
    setSyncState(CRSyncStateRunning);
    setReport(docText("sync documents"));
    std::weak_ptr<CRSynchronizeDocuments> weak = std::static_pointer_cast<CRSynchronizeDocuments>(shared_from_this());
    const bool corvane20 = m_services.preferences->isCorvane20();
    m_corvane20Run = corvane20;
    m_queue->async([weak, runId, corvane20] {
        auto self = weak.lock();
        if (!self) return;
        if (corvane20)
            self->runCorvane20(runId);
        else
            self->runClassic(runId);
    });
}

std::shared_ptr<CRDocumentSynchronizer> CRSynchronizeDocuments::makeDocumentSynchronizer() {
    CRDocumentSynchronizer::Services services;
    services.preferences = m_services.preferences;
    services.paths = m_services.paths;
    services.coordinator = m_services.coordinator;
    services.transfer = m_services.transfer;
    services.connectionID = m_services.connectionID;
    services.uploadReadConfirmations = m_services.uploadReadConfirmations;
    services.saveEvery = m_services.saveEvery;
    // What it needs this module was made with (`verify`).
    auto made = CRDocumentSynchronizer::create(std::move(services));
    assert(made.ok());
    auto synchronizer = std::move(*made);
    std::shared_ptr<CRTempSynchronizerDownloadDelegate> delegate(
        shared_from_this(), static_cast<CRTempSynchronizerDownloadDelegate*>(this));
    synchronizer->setDownloadDelegate(delegate);
    std::lock_guard lock(m_mutex);
    m_documentSynchronizer = synchronizer;
    return synchronizer;
}

std::shared_ptr<CRDocumentSynchronizer> CRSynchronizeDocuments::documentSynchronizer() const {
    std::lock_guard lock(m_mutex);
    return m_documentSynchronizer;
}

std::optional<net::URLRequest> CRSynchronizeDocuments::createCheckChangesRequest(const std::string& token) {
    auto synchronizer = documentSynchronizer();
    if (!synchronizer) synchronizer = makeDocumentSynchronizer();
    return synchronizer->createCheckChangesRequest(token);
}

void CRSynchronizeDocuments::handleCheckChangesResponseDataWithServerStatus(const std::optional<base::Data>& data,
                                                                            CRServerStatus& status) {
    auto synchronizer = documentSynchronizer();
    if (!synchronizer) synchronizer = makeDocumentSynchronizer();
    synchronizer->handleCheckChangesResponseDataWithServerStatus(data, status);
}

void CRSynchronizeDocuments::runCorvane20(std::uint64_t runId) {
    auto synchronizer = makeDocumentSynchronizer();
    std::weak_ptr<CRSynchronizeDocuments> weak = std::static_pointer_cast<CRSynchronizeDocuments>(shared_from_this());
    if (m_docSyncMode.load() == kSelectedDocuments) {
        std::vector<store::ObjectID> selected;
        {
            std::lock_guard lock(m_mutex);
            selected = m_documentsToDownload;
        }
        return synchronizeDocumentSubset(prepareDocumentsForDownload(&selected));
    }
    synchronizer->fetchMetadataWithProgressHandlerCompletionHandler(
        [weak](const std::string& report) {
            if (auto self = weak.lock()) self->setReport(report);
        },
        [weak, runId, synchronizer](std::optional<base::Error> error) {
            auto self = weak.lock();
            if (!self || self->m_runId.load() != runId) return;
            if (self->m_isStopping) return self->endRun(CRSyncStateCancelled, std::nullopt);
            if (error) return self->endRun(CRSyncStateFailed, error);
            self->setReport(docText("updating document confirmations.."));
            synchronizer->updateDocumentConfirmationsWithCompletion([weak, runId](std::optional<base::Error> error) {
                auto self = weak.lock();
                if (!self || self->m_runId.load() != runId) return;
                if (error) self->setError(error);
                self->m_queue->async([weak] {
                    auto self = weak.lock();
                    if (!self) return;
                    base::DispatchQueue::main().async([] {
                        base::NotificationCenter::defaultCenter().post(kDocumentStructureDidChangeNotification);
                    });
                    if (self->m_isStopping) return self->endRun(CRSyncStateCancelled, std::nullopt);
                    {
                        // The import wrote through another context: read the store afresh.
                        std::lock_guard lock(self->m_mutex);
                        self->m_context.reset();
                    }
                    self->synchronizeDocumentSubset(self->prepareDocumentsForDownload(nullptr));
                });
            });
        });
}

void CRSynchronizeDocuments::runClassic(std::uint64_t runId) {
    auto& prefs = *m_services.preferences;
    const auto mode = m_docSyncMode.load();
    auto context = managedObjectContext();
    const auto hash = m_services.paths.menuXmlHash();
    const auto stored = prefs.stringForKey(kMenuXmlHashKey);
    if (hash && !(stored && *stored == *hash)) {
        CRMenuXMLParser::Options options;
        options.memoFolderName = prefs.memoFolderName();
        auto parser = CRMenuXMLParser::make(context, options);
        {
            std::lock_guard lock(m_mutex);
            m_parser = parser;
        }
        setReport(docText("analyse sync data"));
        auto imported = parser->importFile(m_services.paths.corvaneMenuXMLFilePath(), mode == kConfirmationsOnly);
        {
            std::lock_guard lock(m_mutex);
            m_parser.reset();
        }
        if (m_isStopping) return endRun(CRSyncStateCancelled, std::nullopt);
        if (!imported.ok()) {
            LOG_ERROR("[DocSync] catalogue import failed: %@", imported.error().debugDescription());
            return endRun(CRSyncStateFailed, imported.error());
        }
        m_parsedDocumentCount = imported->documents;
        setSecondaryReport(base::format(docText("%ld Documents"), static_cast<long>(imported->documents)));
        for (const auto& refused : imported->refused) LOG_WARN("[DocSync] catalogue entry refused: %@", refused);
        if (!imported->refused.empty() && m_services.logSkippedEntries) {
            std::vector<std::string> skipped;
            skipped.reserve(imported->refused.size());
            for (const auto& refused : imported->refused) skipped.push_back("Catalogue entry skipped: " + refused);
            m_services.logSkippedEntries(skipped);
        }
    }
    // Modes 1 and 2 import only part of the picture: the next run imports again.
    prefs.setStringForKey((mode == kConfirmationsOnly || mode == kSelectedDocuments) ? std::string()
                                                                                     : hash.value_or(std::string()),
                          kMenuXmlHashKey);
    base::DispatchQueue::main().async(
        [] { base::NotificationCenter::defaultCenter().post(kDocumentStructureDidChangeNotification); });
    if (mode == kConfirmationsOnly || mode == kMetadataOnly) return endRun(CRSyncStateFinished, std::nullopt);
    if (m_isStopping) return endRun(CRSyncStateCancelled, std::nullopt);

    (void)runId;
    if (mode != kSelectedDocuments) return planAndDownload();
    std::vector<store::ObjectID> selected;
    {
        std::lock_guard lock(m_mutex);
        selected = m_documentsToDownload;
    }
    synchronizeDocumentSubset(prepareDocumentsForDownload(&selected));
}

// The part of the plan made so far, in the order of the downloads, which
// the download queue's page reads take from as it grows.
struct CRSynchronizeDocuments::GrowingPlan {
    std::mutex mutex;
    std::condition_variable grown;
    std::vector<PlannedDownload> entries; // under mutex
    bool complete = false;                // under mutex

    void append(std::vector<PlannedDownload> page) {
        {
            std::lock_guard lock(mutex);
            entries.insert(entries.end(), page.begin(), page.end());
        }
        grown.notify_all();
    }
    void finish() {
        {
            std::lock_guard lock(mutex);
            complete = true;
        }
        grown.notify_all();
    }
    // Up to `count` entries from `from`, waiting until there are some or the
    // plan is complete; none when it is complete and has no more.
    std::vector<PlannedDownload> take(std::size_t from, std::size_t count) {
        std::unique_lock lock(mutex);
        if (!complete && entries.size() <= from) {
            // A pool thread held while the planning goes on: the pool lends
            // another meanwhile.
            base::DispatchThreadPool::BlockingScope blocking;
            grown.wait(lock, [&] { return complete || entries.size() > from; });
        }
        if (from >= entries.size()) return {};
        const std::size_t to = std::min(entries.size(), from + count);
        return std::vector<PlannedDownload>(entries.begin() + long(from), entries.begin() + long(to));
    }
};

void CRSynchronizeDocuments::planAndDownload() {
    const bool cellular = m_services.isPathCellularOrExpensive();
    auto plan = std::make_shared<GrowingPlan>();
    // However the planning ends, no read of the queue waits for more.
    struct Finish {
        std::shared_ptr<GrowingPlan> plan;
        ~Finish() { plan->finish(); }
    } finish{plan};
    std::size_t expected = 0, planned = 0, dropped = 0, goneBeforeStart = 0;
    bool started = false;
    m_countedNotComing = 0;
    // The downloads start with the first page planned, in the plan's order,
    // while the later pages are planned: a library's first run need not
    // wait for the whole plan. The count the screens show is known at once
    // (the documents to look at); what the planning then finds on the
    // device leaves it as its page is planned.
    planDownloads(
        nullptr,
        [&](std::vector<PlannedDownload> page, std::size_t counted) {
            if (cellular) {
                const auto before = page.size();
                std::erase_if(page, [](const PlannedDownload& entry) { return entry.wiFiOnly; });
                dropped += before - page.size();
            }
            planned += page.size();
            // Counted but found on the device (or without a file): out of
            // the count before any of the page's downloads can end.
            if (const auto gone = counted > page.size() ? counted - page.size() : 0; gone > 0 && !started) {
                goneBeforeStart += gone;
            } else if (gone > 0) {
                m_countedNotComing += gone;
                m_filesToDownload -= std::min(m_filesToDownload.load(), gone);
                m_uiDocumentsToProceed -= std::min(m_uiDocumentsToProceed.load(), gone);
            }
            if (page.empty()) return true;
            plan->append(std::move(page));
            if (!started && !m_isStopping) {
                started = true;
                startPlannedDownloads(plan, expected > goneBeforeStart ? expected - goneBeforeStart : 0);
            }
            return true;
        },
        [&](std::size_t count) { expected = count; });
    plan->finish();
    if (dropped > 0)
        setWarning(base::Error(CRPreferences::errorDomain(), -1, docText("Warning"),
                               base::format(docText("You are missing Documents (%lu) which can only be downloaded "
                                                    "using a WiFi connection."),
                                            static_cast<unsigned long>(dropped))));
    if (!started) {
        m_filesToDownload = 0;
        m_uiDocumentsToProceed = 0;
        if (planned == 0) return executePostSyncActions();
        return endRun(CRSyncStateCancelled, std::nullopt);
    }
}

void CRSynchronizeDocuments::startPlannedDownloads(std::shared_ptr<GrowingPlan> plan, std::size_t count) {
    m_countedNotComing = 0;
    m_filesToDownload = count;
    m_uiDocumentsToProceed = count;
    LOG_INFO("[DocSync] starting legacy document downloads count=%lu", static_cast<unsigned long>(count));
    setReport(base::format(docText("documents: %ld from %ld"), 0L, static_cast<long>(count)));
    auto next = std::make_shared<std::size_t>(0);
    std::weak_ptr<CRSynchronizeDocuments> weak = std::static_pointer_cast<CRSynchronizeDocuments>(shared_from_this());
    auto more = [weak, plan, next]() {
        // Enough to keep the queue going for a while, few next to a large library.
        constexpr std::size_t kItemsPage = 256;
        std::vector<CRDocumentDownloadItem> items;
        // A part whose documents all went meanwhile is no end of the batch.
        while (items.empty()) {
            // Waits, off the queue's delegate queue, for the planning's next page.
            const auto part = plan->take(*next, kItemsPage);
            if (part.empty()) break;
            *next += part.size();
            auto self = weak.lock();
            if (!self) break;
            items = self->downloadItemsFor(part, 0, part.size());
        }
        return items;
    };
    m_downloadManager->startDownloadOperationsForDocuments(count, std::move(more), m_services.preferences->syncMode());
}

bool CRSynchronizeDocuments::markVersionDownloaded(Document& document, const std::string& path) {
    auto* version = document.lastVersion();
    if (!version) return false;
    // One look at the file answers whether it is there, its date and its
    // size; a name that is not a plain file is followed as before.
    std::optional<base::Date> created;
    std::int64_t size = 0;
    if (auto attributes = base::FileManager::attributesOfItem(path); attributes && attributes->isRegularFile) {
        created = attributes->creationDate;
        size = static_cast<std::int64_t>(attributes->size);
    } else {
        std::error_code ec;
        if (!fs::exists(path, ec)) {
            LOG_ERROR("[DocSync] markVersionAsDownloaded but file missing displayName=%@ path=%@",
                      document.displayName().value_or(""), path);
            return false;
        }
        created = CRUtilities::fileCreationDate(path);
        const auto followed = fs::file_size(path, ec);
        size = ec ? 0 : static_cast<std::int64_t>(followed);
    }
    if (!version->lastSyncDate()) version->setLastSyncDate(created.value_or(base::Date::now()));
    version->setIsDownloaded(true);
    version->setFileSize(size);
    document.setIsDownloading(false);
    if (m_services.connectionID)
        if (auto id = m_services.connectionID()) document.setConnectionID(*id);
    return true;
}

std::vector<CRSynchronizeDocuments::PlannedDownload> CRSynchronizeDocuments::prepareDocumentsForDownload(
    const std::vector<store::ObjectID>* only) {
    std::vector<PlannedDownload> plan;
    planDownloads(only, [&](std::vector<PlannedDownload> page, std::size_t) {
        plan.insert(plan.end(), page.begin(), page.end());
        return true;
    });
    return plan;
}

std::size_t CRSynchronizeDocuments::planDownloads(
    const std::vector<store::ObjectID>* only,
    const std::function<bool(std::vector<PlannedDownload>, std::size_t)>& planned,
    const std::function<void(std::size_t)>& counted) {
    auto context = managedObjectContext();
    const fs::path folder = m_services.paths.corvaneDocumentsFolderPath();
    std::error_code ec;
    fs::create_directories(folder, ec);
    setReport(docText("Preparing documents for download..."));
    // Nobody holds the objects of this context between its tasks: each
    // page's go once it is saved.
    auto releasePage = [&] { context->releaseSavedObjects([](const store::ManagedObject&) { return false; }); };
    auto savePage = [&] {
        if (!context->hasChanges()) return;
        if (auto saved = context->save(); !saved.ok()) {
            LOG_ERROR("[DocSync] saving the documents found on the device failed: %@",
                      saved.error().debugDescription());
            setError(saved.error());
            // What was found is found again by the next run; the pages
            // after this one are read by the store alone only with
            // nothing unsaved.
            context->rollback();
        }
    };
    // The documents to look at, in the order of their downloads (a chosen
    // list in its own order).
    std::vector<store::ObjectID> ids;
    // Whether the downloads count each one (not for Wi-Fi only on a cellular path).
    std::vector<bool> countedIds;
    std::size_t expected = 0;
    context->performAndWait([&] {
        // A version marked downloaded whose own file is not in place (its hash
        // changed in the catalogue, or the file went) is fetched again.
        CRDocumentManager::Settings settings;
        settings.releasesObjectsBetweenPages = true;
        CRDocumentManager::Services managerServices;
        managerServices.paths = m_services.paths;
        CRDocumentManager manager(context, std::move(managerServices), settings);
        manager.forEachDownloadedVersionWithoutFile([](DocumentVersion& version) { version.setIsDownloaded(false); });
        // The planning's reads go to the store.
        savePage();
        releasePage();
        if (only) {
            ids = *only;
            countedIds.assign(ids.size(), true);
            expected = ids.size();
            return;
        }
        const auto candidates = documentsInDownloadOrder(*context);
        const bool cellular = m_services.isPathCellularOrExpensive();
        ids.reserve(candidates.size());
        countedIds.reserve(candidates.size());
        for (const auto& c : candidates) {
            ids.push_back(c.document);
            countedIds.push_back(!(cellular && c.wiFiOnly));
            expected += countedIds.back() ? 1 : 0;
        }
    });
    if (counted) counted(expected);
    const std::size_t total = ids.size();
    std::size_t seen = 0;
    // Listed after the check above, which may have removed files; a file
    // that comes after the listing is fetched again, as it would be had
    // it come after its own look.
    FolderNames inFolder(folder);
    const FolderNames inBackup(m_services.paths.corvaneBackupDocumentsFolderPath());
    // The versions of the page's documents, read with one fetch a page.
    std::optional<VersionsByDocument> pageVersions;
    std::vector<PlannedDownload> pagePlan;
    auto consider = [&](Document* document) {
        const std::size_t i = seen++;
        if (i == 0 || i % 25 == 0 || i + 1 == total)
            setSecondaryReport(base::format(docText("documents %ld of %ld"), static_cast<long>(i + 1),
                                            static_cast<long>(std::max(total, i + 1))));
        auto* version = document->lastVersion();
        if (!version) return;
        const std::string hash = version->fileHash().value_or("");
        auto path = version->filePath(m_services.paths);
        if (hash.empty() || !path) return; // no file to fetch, or a hash that names no file
        const bool mayBeThere = inFolder.mayHold(*path);
        if (mayBeThere && version->isDownloaded().value_or(false) && fs::exists(*path, ec)) return;
        // A file already in place counts only when it is the right one.
        bool present = mayBeThere && fs::exists(*path, ec) && fileMatchesHash(*path, hash);
        if (!present && mayBeThere && fs::exists(*path, ec)) {
            LOG_WARN("[DocSync] file of %@ does not match its hash; fetching it again",
                     document->displayName().value_or(""));
            fs::remove(*path, ec);
        }
        if (!present && inBackup.mayHold(*path)) {
            const std::string name = fs::path(*path).filename().string();
            if (CRUtilities::moveFileToDocumetDir(m_services.paths, name)) {
                inFolder.add(*path);
                present = fileMatchesHash(*path, hash);
                if (!present) fs::remove(*path, ec);
            }
        }
        if (present) {
            markVersionDownloaded(*document, *path);
            document->triggerChanges();
        } else {
            PlannedDownload entry;
            entry.document = document->objectID();
            entry.wiFiOnly = document->isWiFiOnlySync().value_or(false);
            pagePlan.push_back(entry);
        }
        std::vector<DocumentVersion*> related;
        const std::vector<DocumentVersion*>* versions = nullptr;
        if (pageVersions) {
            auto found = pageVersions->find(document->objectID());
            versions = found == pageVersions->end() ? &related : &found->second;
        } else {
            related = document->versions();
            versions = &related;
        }
        for (auto* other : *versions) {
            if (other == version || other->isDownloaded().value_or(false)) continue;
            auto otherPath = other->filePath(m_services.paths);
            if (!otherPath || !inFolder.mayHold(*otherPath) || !fs::exists(*otherPath, ec)) continue;
            if (!fileMatchesHash(*otherPath, other->fileHash().value_or(""))) continue;
            other->setIsDownloaded(true);
            auto size = fs::file_size(*otherPath, ec);
            other->setFileSize(ec ? 0 : static_cast<std::int64_t>(size));
        }
    };
    // Small next to a large library; large enough that a page's query
    // and save cost little per document. Each page is its own task on the
    // context's queue, saved before its plan is handed on: the downloads of
    // the pages before it read their items meanwhile, and a mark of a file
    // never meets the planning's unsaved changes of its document.
    constexpr std::size_t kPage = 500;
    for (std::size_t from = 0; from < ids.size() && !m_isStopping; from += kPage) {
        const std::size_t to = std::min(ids.size(), from + kPage);
        const std::vector<store::ObjectID> page(ids.begin() + long(from), ids.begin() + long(to));
        pagePlan.clear();
        context->performAndWait([&] {
            prefetch(*context, page);
            pageVersions = readVersionsOf(*context, page);
            for (const auto& id : page)
                if (auto object = context->existingObjectWithID(id); object.ok())
                    if (auto* d = dynamic_cast<Document*>(*object)) consider(d);
            pageVersions.reset();
            savePage();
            releasePage();
        });
        const auto countedInPage =
            std::size_t(std::count(countedIds.begin() + long(from), countedIds.begin() + long(to), true));
        if (!planned(std::move(pagePlan), countedInPage)) break;
    }
    return total;
}

std::vector<CRDocumentDownloadItem> CRSynchronizeDocuments::downloadItemsFor(const std::vector<PlannedDownload>& plan,
                                                                             std::size_t from, std::size_t count) {
    std::vector<CRDocumentDownloadItem> items;
    auto context = managedObjectContext();
    context->performAndWait([&] {
        const std::size_t to = std::min(plan.size(), from + count);
        // The page's documents and their last versions in two reads, not two a document.
        std::vector<store::ObjectID> ids;
        for (std::size_t i = from; i < to; ++i) ids.push_back(plan[i].document);
        prefetch(*context, ids);
        std::vector<store::ManagedObject*> documents;
        for (const auto& id : ids)
            if (auto* held = context->objectRegisteredForID(id)) documents.push_back(held);
        if (auto read = store::prefetchToOne(*context, documents, "lastVersion"); !read)
            LOG_WARN("[DocSync] reading the last versions of %lu documents at once failed: %@",
                     static_cast<unsigned long>(documents.size()), read.error().debugDescription());
        for (std::size_t i = from; i < to; ++i) {
            auto object = context->existingObjectWithID(plan[i].document);
            auto* document = object.ok() ? dynamic_cast<Document*>(*object) : nullptr;
            auto* version = document ? document->lastVersion() : nullptr;
            if (!version) continue;
            CRDocumentDownloadItem item;
            item.documentID = document->objectID();
            item.displayName = document->displayName().value_or("");
            item.fileName = document->fileName().value_or("");
            item.fileHash = version->fileHash().value_or("");
            item.extension = document->fileExtension();
            item.totalPath = document->totalPath();
            item.cdnUri = document->cdnUri().value_or("");
            item.wiFiOnly = plan[i].wiFiOnly;
            item.versionID = version->objectID();
            items.push_back(std::move(item));
        }
        // Let go at once unless marks wait to be saved (then with their save).
        context->releaseSavedObjects([](const store::ManagedObject&) { return false; });
    });
    return items;
}

void CRSynchronizeDocuments::synchronizeDocumentSubset(std::vector<PlannedDownload> plan) {
    if (m_services.isPathCellularOrExpensive()) {
        const auto before = plan.size();
        std::erase_if(plan, [](const PlannedDownload& planned) { return planned.wiFiOnly; });
        if (const auto dropped = before - plan.size(); dropped > 0)
            setWarning(base::Error(CRPreferences::errorDomain(), -1, docText("Warning"),
                                   base::format(docText("You are missing Documents (%lu) which can only be downloaded "
                                                        "using a WiFi connection."),
                                                static_cast<unsigned long>(dropped))));
    }
    m_countedNotComing = 0;
    m_filesToDownload = plan.size();
    m_uiDocumentsToProceed = plan.size();
    if (m_corvane20Run) {
        auto synchronizer = documentSynchronizer();
        std::vector<store::ObjectID> documents;
        if (!plan.empty() && !m_isStopping) {
            auto items = downloadItemsFor(plan, 0, plan.size());
            std::lock_guard lock(m_mutex);
            for (const auto& item : items) {
                documents.push_back(item.documentID);
                m_displayNames[item.documentID] = item.displayName;
            }
        }
        std::vector<store::ObjectID> versions;
        if (!documents.empty() && !m_isStopping) versions = synchronizer->versionsToDownloadFromDocuments(documents);
        m_filesToDownload = versions.size();
        if (versions.empty()) {
            if (m_isStopping) return endRun(CRSyncStateCancelled, std::nullopt);
            return didFinishDownload();
        }
        LOG_INFO("[DocSync] starting document downloads count=%lu", static_cast<unsigned long>(versions.size()));
        setReport(base::format(docText("documents: %ld from %ld"), 0L, static_cast<long>(versions.size())));
        return synchronizer->downloadWithVersions(versions);
    }
    if (plan.empty()) return executePostSyncActions();
    if (m_isStopping) return endRun(CRSyncStateCancelled, std::nullopt);
    LOG_INFO("[DocSync] starting legacy document downloads count=%lu", static_cast<unsigned long>(plan.size()));
    setReport(base::format(docText("documents: %ld from %ld"), 0L, static_cast<long>(plan.size())));
    // The queue asks for the items a page at a time as it runs short.
    const std::size_t count = plan.size();
    auto shared = std::make_shared<const std::vector<PlannedDownload>>(std::move(plan));
    auto next = std::make_shared<std::size_t>(0);
    std::weak_ptr<CRSynchronizeDocuments> weak = std::static_pointer_cast<CRSynchronizeDocuments>(shared_from_this());
    auto more = [weak, shared, next]() {
        // Enough to keep the queue going for a while, few next to a large library.
        constexpr std::size_t kItemsPage = 256;
        std::vector<CRDocumentDownloadItem> items;
        auto self = weak.lock();
        // A page whose documents all went meanwhile is no end of the batch.
        while (self && items.empty() && *next < shared->size()) {
            items = self->downloadItemsFor(*shared, *next, kItemsPage);
            *next += kItemsPage;
        }
        return items;
    };
    m_downloadManager->startDownloadOperationsForDocuments(count, std::move(more), m_services.preferences->syncMode());
}

void CRSynchronizeDocuments::didStartOperation(const CRDocumentDownloadItem& item) {
    if (m_isStopping) return;
    setItemProgress(0.0);
    setSecondaryReport(base::format(docText("0%% - %@"), item.displayName));
}

void CRSynchronizeDocuments::operationDidChangeProgress(const CRDocumentDownloadItem& item, double fraction,
                                                        std::int64_t total, std::int64_t received) {
    if (m_isStopping) return;
    if (fraction >= 0 && total != 0) {
        setItemProgress(fraction);
        if (!item.displayName.empty())
            setSecondaryReport(base::format(docText("%.f%% - %@"), std::ceil(fraction * 100.0), item.displayName));
    } else {
        setSecondaryReport(
            base::format(docText("%@ - %@"), CRUtilities::humanReadableSize(received), item.displayName));
    }
}

void CRSynchronizeDocuments::didFinishOperationWithError(const CRDocumentDownloadItem& item,
                                                         std::optional<base::Error> error) {
    if (error) {
        LOG_ERROR("Document download error: %@. Document: %@", error->debugDescription(), item.displayName);
        std::lock_guard lock(m_mutex);
        m_downloadErrors.push_back(*error);
    } else {
        // Marked on the context's queue while the next files arrive, the
        // files of a moment together: a group's reads cost about what one
        // file's do (and weigh the context's unsaved marks against it),
        // where small files come a few a millisecond. The
        // post-synchronisation work marks those still waiting first.
        bool queue = false;
        {
            std::lock_guard lock(m_mutex);
            m_filed.push_back(item);
            queue = !std::exchange(m_markQueued, true);
        }
        if (queue) {
            std::weak_ptr<CRSynchronizeDocuments> weak =
                std::static_pointer_cast<CRSynchronizeDocuments>(shared_from_this());
            m_queue->after(kMarksGathered, [weak] {
                auto self = weak.lock();
                if (!self) return;
                auto context = self->managedObjectContext();
                context->perform([weak, context] {
                    if (auto self = weak.lock()) self->markFiledDocuments(*context);
                });
            });
        }
    }
    setItemProgress(1.0);
}

void CRSynchronizeDocuments::markFiledDocuments(store::ManagedObjectContext& context) {
    std::vector<CRDocumentDownloadItem> filed;
    {
        std::lock_guard lock(m_mutex);
        filed.swap(m_filed);
        m_markQueued = false;
    }
    // A group at a time, each ending where a save is due: the save lets the
    // group's objects go, so a group's versions read together are used only
    // before it. The group's documents and all their versions are read in
    // two fetches, not a few reads a document.
    for (std::size_t from = 0; from < filed.size();) {
        const std::size_t saveEvery = std::max<std::size_t>(1, m_services.saveEvery);
        const std::size_t room = saveEvery > m_unsaved ? saveEvery - m_unsaved : 1;
        const std::size_t to = std::min(filed.size(), from + room);
        std::vector<store::ObjectID> documents;
        documents.reserve(to - from);
        for (std::size_t i = from; i < to; ++i) documents.push_back(filed[i].documentID);
        const auto versions = readVersionsOf(context, documents);
        prefetch(context, documents);
        static const std::vector<DocumentVersion*> kNone;
        for (std::size_t i = from; i < to; ++i) {
            const std::vector<DocumentVersion*>* of = nullptr;
            if (versions) {
                auto found = versions->find(filed[i].documentID);
                of = found == versions->end() ? &kNone : &found->second;
            }
            markFiled(context, filed[i], of);
        }
        from = to;
        const auto now = std::chrono::steady_clock::now();
        if (m_unsaved >= saveEvery || (m_unsaved > 0 && now - m_firstUnsaved >= m_services.saveAfter)) saveContext();
    }
}

void CRSynchronizeDocuments::markFiled(store::ManagedObjectContext& context, const CRDocumentDownloadItem& item,
                                       const std::vector<DocumentVersion*>* versions) {
    // Read through the version the item was made for; its document's
    // last version, already registered then, is that one unless the
    // catalogue moved on meanwhile.
    auto object = context.existingObjectWithID(item.versionID);
    auto* version = object.ok() ? dynamic_cast<DocumentVersion*>(*object) : nullptr;
    auto* document = version ? version->document() : nullptr;
    if (!document || document->objectID() != item.documentID || document->lastVersion() != version) return;
    auto path = version->filePath(m_services.paths);
    if (!path || !hashesEqual(version->fileHash().value_or(""), item.fileHash)) return;
    if (!markVersionDownloaded(*document, *path)) return;
    // Older versions with the same file are in place as well; without the
    // versions read for the group, their objects are read only when there
    // are any.
    std::vector<DocumentVersion*> related;
    if (!versions) {
        if (document->countOf("versions") > 1) related = document->versions();
        versions = &related;
    }
    for (auto* other : *versions)
        if (other != version && other->fileHash() == version->fileHash() && !other->isDownloaded().value_or(false)) {
            other->setIsDownloaded(true);
            other->setFileSize(version->fileSize());
        }
    // Bookmarks come from an older version: a document with one has none to copy.
    if (versions->size() > 1 && m_services.preferences && m_services.preferences->keepBookmarks())
        document->copyBookmarksFromPreviouseVersion(m_services.paths);
    if (m_unsaved++ == 0) m_firstUnsaved = std::chrono::steady_clock::now();
}

void CRSynchronizeDocuments::saveContext() {
    // On the context's queue.
    m_unsaved = 0;
    auto context = managedObjectContext();
    if (!context->hasChanges()) return;
    auto saved = context->save();
    if (!saved.ok()) {
        LOG_ERROR("[DocSync] saving downloaded documents failed: %@", saved.error().debugDescription());
        std::lock_guard lock(m_mutex);
        m_downloadErrors.push_back(saved.error());
        return;
    }
    // Nobody holds the objects of this context between its tasks: those
    // marked so far go, so that a long run holds a batch of them at a time.
    context->releaseSavedObjects([](const store::ManagedObject&) { return false; });
}

void CRSynchronizeDocuments::didChangeOperationsInQueue(std::size_t remaining) {
    // The queue counts down from the count it was given, which may hold
    // documents the planning then found on the device.
    const std::size_t notComing = m_countedNotComing.load();
    remaining = remaining > notComing ? remaining - notComing : 0;
    const std::size_t files = m_filesToDownload.load();
    const std::size_t done = files > remaining ? files - remaining : 0;
    setReport(base::format(docText("documents: %ld from %ld"), static_cast<long>(done), static_cast<long>(files)));
    if (files > 0) setProgress(1.0 - double(remaining) / double(files));
    const std::size_t errors = downloadErrors().size();
    const std::size_t proceed = m_uiDocumentsToProceed.load();
    m_uiDocumentsFinished = proceed > remaining + errors ? proceed - remaining - errors : 0;
}

void CRSynchronizeDocuments::didFinishLastOperation() {
    std::weak_ptr<CRSynchronizeDocuments> weak = std::static_pointer_cast<CRSynchronizeDocuments>(shared_from_this());
    m_queue->async([weak] {
        if (auto self = weak.lock()) self->executePostSyncActions();
    });
}

std::string CRSynchronizeDocuments::displayNameOf(const std::any& item) {
    const auto* id = std::any_cast<store::ObjectID>(&item);
    if (!id) return {};
    std::lock_guard lock(m_mutex);
    auto it = m_displayNames.find(*id);
    return it == m_displayNames.end() ? std::string() : it->second;
}

void CRSynchronizeDocuments::didStartDownloadingItem(const std::any& item) {
    if (m_isStopping || syncState() == CRSyncStateCancelled) return;
    if (auto delegate = this->delegate()) delegate->synchronizeWillSynchItem(*this, item);
    setItemProgress(0.0);
    setSecondaryReport(base::format(docText("0%% - %@"), displayNameOf(item)));
}

void CRSynchronizeDocuments::didChangeProgressForItemWithTotalDataSizeDownloadedDataSize(double progress,
                                                                                         const std::any& item,
                                                                                         std::uint64_t total,
                                                                                         std::uint64_t downloaded) {
    if (m_isStopping || syncState() == CRSyncStateCancelled) return;
    const std::size_t files = m_filesToDownload.load();
    std::int64_t running = 0;
    if (auto synchronizer = documentSynchronizer())
        if (auto manager = synchronizer->downloadManager()) running = manager->operationsInProgress();
    const long done = static_cast<long>(std::max<std::int64_t>(0, static_cast<std::int64_t>(files) - running));
    setReport(base::format(docText("documents: %ld from %ld"), done, static_cast<long>(files)));
    const std::string name = displayNameOf(item);
    if (progress >= 0 && total != 0) {
        setItemProgress(progress);
        if (!name.empty()) setSecondaryReport(base::format(docText("%.f%% - %@"), std::ceil(progress * 100.0), name));
    } else {
        setSecondaryReport(base::format(docText("%@ - %@"),
                                        CRUtilities::humanReadableSize(static_cast<std::int64_t>(downloaded)), name));
    }
}

void CRSynchronizeDocuments::didFinishDownloadingItemWithError(const std::any& item, std::optional<base::Error> error) {
    if (m_isStopping || syncState() == CRSyncStateCancelled) return;
    if (error) {
        LOG_ERROR("Document download error: %@. Document: %@", error->debugDescription(), displayNameOf(item));
        std::lock_guard lock(m_mutex);
        m_downloadErrors.push_back(*error);
    }
    setItemProgress(1.0);
    if (auto delegate = this->delegate()) delegate->synchronizeDidSynchItemWithError(*this, item, error);
}

void CRSynchronizeDocuments::didChangeNumberOfDownloads(std::uint64_t count) {
    if (m_isStopping || syncState() == CRSyncStateCancelled) return;
    didChangeOperationsInQueue(static_cast<std::size_t>(count));
}

void CRSynchronizeDocuments::didChangeNumberOfConfirmDownloadsAndCurrentIndex(std::uint64_t total,
                                                                              std::uint64_t index) {
    if (m_isStopping || syncState() == CRSyncStateCancelled) return;
    // The files are all in place by now: the run's progress stays where the
    // downloads left it while the confirmations go out.
    setReport(base::format(docText("documents: %ld from %ld"), static_cast<long>(index), static_cast<long>(total)));
}

void CRSynchronizeDocuments::didFinishDownload() {
    std::weak_ptr<CRSynchronizeDocuments> weak = std::static_pointer_cast<CRSynchronizeDocuments>(shared_from_this());
    m_queue->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        {
            // The files were marked through the synchroniser's context.
            std::lock_guard lock(self->m_mutex);
            self->m_context.reset();
        }
        auto synchronizer = self->documentSynchronizer();
        if (!synchronizer || self->m_isStopping) return self->executePostSyncActions();
        synchronizer->confirmDownloadsWithCompletionHandler([weak] {
            auto self = weak.lock();
            if (!self) return;
            self->m_queue->async([weak] {
                if (auto self = weak.lock()) self->executePostSyncActions();
            });
        });
    });
}

void CRSynchronizeDocuments::executePostSyncActions() {
    auto context = managedObjectContext();
    context->performAndWait([&] {
        markFiledDocuments(*context);
        saveContext();
        LOG_INFO("[DocSync] cleanUpDocuments starting (post-download)");
        CRDocumentManager::Settings settings;
        settings.versionCountToStore = m_services.versionCountToStore;
        settings.backupDocumentsDays = m_services.backupDocumentsDays;
        settings.releasesObjectsBetweenPages = true;
        CRDocumentManager::Services managerServices;
        managerServices.paths = m_services.paths;
        CRDocumentManager manager(context, std::move(managerServices), settings);
        manager.cleanUpDocumentsNow();
        saveContext();
    });
    setReport(base::format(docText("module %@ has been synchronized"), docText("CRSynchronizeDocuments")));
    setSecondaryReport(std::string());
    // What the server announced as new is on the device now: the banner and
    // the badges that the stored status drives would otherwise stay.
    if (auto reset = m_services.resetNewContentServerStatus) base::DispatchQueue::main().async(reset);
    if (m_isStopping) return endRun(CRSyncStateCancelled, std::nullopt);
    const auto errors = downloadErrors();
    if (errors.empty()) return endRun(error() ? CRSyncStateFailed : CRSyncStateFinished, std::nullopt);
    std::size_t missing = 0;
    context->performAndWait([&] {
        if (auto count = coredata::DocumentQueries::countDocumentsMissing(*context); count.ok()) missing = *count;
    });
    const std::string message = missing < 2
                                    ? docText("One document could not be downloaded. Please, try again!")
                                    : base::format(docText("%d documents could not be downloaded. Please, try again!"),
                                                   static_cast<int>(missing));
    base::Error e(CRPreferences::errorDomain(), error() ? error()->code() : errors.front().code(),
                  docText("Synchronization error"), message);
    e.setUnderlyingError(errors.front());
    endRun(CRSyncStateFailed, e);
}

void CRSynchronizeDocuments::endRun(std::int64_t state, std::optional<base::Error> error) {
    if (error) setError(error);
    setProgress(1.0);
    setSyncState(state);
    finalizeSynchronization(m_runId.load());
}

void CRSynchronizeDocuments::finalizeSynchronization(std::uint64_t runId) {
    // Exactly one end per run.
    auto previous = m_finalizedRun.load();
    while (previous < runId && !m_finalizedRun.compare_exchange_weak(previous, runId)) {}
    if (previous >= runId) return;
    {
        std::lock_guard lock(m_mutex);
        m_documentsToDownload.clear();
        m_displayNames.clear();
    }
    m_docSyncMode = kFull;
    std::weak_ptr<CRSynchronizeDocuments> weak = std::static_pointer_cast<CRSynchronizeDocuments>(shared_from_this());
    base::DispatchQueue::main().async([weak] {
        auto self = weak.lock();
        if (!self) return;
        LOG_INFO("Document synchronization is finished");
        self->notifyDidSynch(self->error());
    });
}

void CRSynchronizeDocuments::stop() {
    if (syncState() != CRSyncStateRunning) return;
    m_isStopping = true;
    setSecondaryReport(std::string());
    std::shared_ptr<CRMenuXMLParser> parser;
    {
        std::lock_guard lock(m_mutex);
        parser = m_parser;
    }
    if (parser) parser->stopParsing();
    if (m_downloadManager) m_downloadManager->cancelDownloads();
    if (auto synchronizer = documentSynchronizer()) synchronizer->stop();
}

} // namespace corvane
