#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/DispatchQueue.h"
#include "base/OnceCallback.h"
#include "core/services/CRContainerPaths.h"
#include "server/CRClassicCredentials.h"
#include "server/CRDataTransferManager.h"
#include "server/CRSynchronizeModule.h"
#include "store/ObjectID.h"
#include "sync/engine/CRDocumentDownloadManagerDeprecated.h"

namespace store {
class ManagedObjectContext;
class PersistentStoreCoordinator;
} // namespace store

namespace corvane {

class CRDocumentSynchronizer;
class CRMenuXMLParser;
class CRPreferences;
class Document;
class DocumentVersion;

// The synchronise module of the document library: imports the stored
// catalogue unless it is unchanged since the last complete import, plans the
// downloads of missing files, fetches them through the classic download
// queue, cleans the documents folder and posts "DocumentStructureDidChange".
// On the second-generation back end the metadata, the files and the download
// confirmations go through the REST document synchroniser instead.
// A version is marked downloaded only when its own file is in place with the
// right MD5. Every run ends with one delegate call.
class CRSynchronizeDocuments : public CRSynchronizeModule,
                               public DocumentDownloadManagerDelegate,
                               public CRTempSynchronizerDownloadDelegate {
public:
    static constexpr const char* kMenuXmlHashKey = "SynchronizeDocumentsMenuXmlHashForLastSuccessfulDBSetup";
    enum DocSyncMode : std::int64_t { kFull = 0, kConfirmationsOnly = 1, kSelectedDocuments = 2, kMetadataOnly = 3 };

    // What the module reaches outside itself; all required but those that
    // say what none means (`verify` names those missing).
    struct Services {
        CRPreferences* preferences = nullptr;
        // The container the catalogue and the documents are kept in.
        CRContainerPaths paths;
        // The store the module writes (through a private context of its own).
        std::shared_ptr<store::PersistentStoreCoordinator> coordinator;
        // Optional: the current connection id of the synchronisation log (none:
        // no log is kept, and documents carry no connection id).
        std::function<std::optional<std::string>()> connectionID;
        // Optional: writes the catalogue entries the import skipped, and why,
        // to the synchronisation log (none: they go to the diagnostic log only).
        std::function<void(const std::vector<std::string>& skipped)> logSkippedEntries;
        // Whether the current network path is cellular or expensive (then the
        // documents marked for Wi-Fi only are left for a later run).
        std::function<bool()> isPathCellularOrExpensive;
        // Optional: where the classic user and password of the file requests
        // come from (none: the settings).
        CRClassicCredentials::Source classicCredentials;
        // Old versions kept per document by the clean-up.
        std::int64_t versionCountToStore = 1;
        std::int64_t backupDocumentsDays = 0;
        // Changes saved together while files arrive (a crash loses at most
        // these marks; the next run finds the files and marks them). Each
        // save is a commit of its own: for many small files its cost is
        // that of the marks themselves, so they go in larger groups, and
        // never wait longer than `saveAfter` once one is made.
        std::size_t saveEvery = 250;
        std::chrono::milliseconds saveAfter{1000};
        // The second-generation back end's transfers (token source, trust);
        // its endpoint is required.
        CRTransferServices transfer;
        // Optional: uploads the pending read confirmations on the
        // second-generation back end before the catalogue is fetched (none:
        // the run's confirmations synchroniser sends them, at its own step).
        std::function<void(base::OnceCallback<void(std::optional<base::Error>)>)> uploadReadConfirmations;
        // Clears the new-content counts of the library, notices and crew
        // memos in the stored server status, once a run has brought the
        // library up to date; called on the main queue (none: nothing).
        std::function<void()> resetNewContentServerStatus;

        // An error naming every required service that is not set.
        base::Result<void> verify() const;
    };

    // An error when `services` lack a required one.
    static base::Result<std::shared_ptr<CRSynchronizeDocuments>> create(Services services);
    ~CRSynchronizeDocuments() override;

    std::string className() const override { return "CRSynchronizeDocuments"; }
    std::string recentModuleReleaseIDAttributeName() const override { return "recentDocumentationReleaseID"; }
    void activate() override;
    void synchronize() override;
    void stop() override;
    void resetSynchronize();

    std::int64_t docSyncMode() const { return m_docSyncMode.load(); }
    void setDocSyncMode(std::int64_t mode) { m_docSyncMode = mode; }
    void setDocumentsToDownload(std::vector<store::ObjectID> documents);

    std::size_t filesToDownload() const { return m_filesToDownload.load(); }
    std::size_t uiDocumentsToProceed() const { return m_uiDocumentsToProceed.load(); }
    std::size_t uiDocumentsFinished() const { return m_uiDocumentsFinished.load(); }
    std::vector<base::Error> downloadErrors() const;
    std::size_t parsedDocumentCount() const { return m_parsedDocumentCount.load(); }

    // The module's own context (private queue on the coordinator).
    std::shared_ptr<store::ManagedObjectContext> managedObjectContext();

    // Download queue events.
    void didStartOperation(const CRDocumentDownloadItem& item) override;
    void operationDidChangeProgress(const CRDocumentDownloadItem& item, double fraction, std::int64_t total,
                                    std::int64_t received) override;
    void didFinishOperationWithError(const CRDocumentDownloadItem& item, std::optional<base::Error> error) override;
    void didChangeOperationsInQueue(std::size_t remaining) override;
    void didFinishLastOperation() override;

    // The REST document synchroniser of the last second-generation run.
    std::shared_ptr<CRDocumentSynchronizer> documentSynchronizer() const;
    std::optional<net::URLRequest> createCheckChangesRequest(const std::string& token) override;
    void handleCheckChangesResponseDataWithServerStatus(const std::optional<base::Data>& data,
                                                        CRServerStatus& status) override;

    // Its downloads (the item is the document's object id).
    void didStartDownloadingItem(const std::any& item) override;
    void didChangeProgressForItemWithTotalDataSizeDownloadedDataSize(double progress, const std::any& item,
                                                                     std::uint64_t total,
                                                                     std::uint64_t downloaded) override;
    void didFinishDownloadingItemWithError(const std::any& item, std::optional<base::Error> error) override;
    void didChangeNumberOfDownloads(std::uint64_t count) override;
    void didChangeNumberOfConfirmDownloadsAndCurrentIndex(std::uint64_t total, std::uint64_t index) override;
    void didFinishDownload() override;

private:
    explicit CRSynchronizeDocuments(Services services);

    void runClassic(std::uint64_t runId);
    void runCorvane20(std::uint64_t runId);
    std::shared_ptr<CRDocumentSynchronizer> makeDocumentSynchronizer();
    std::string displayNameOf(const std::any& item);
    // A document whose file is to be fetched, as the planning found it. The
    // download items are read from the store a page at a time as the
    // downloads go: a library of 100,000 documents is never in memory at once.
    struct PlannedDownload {
        store::ObjectID document;
        bool wiFiOnly = false;
    };
    // Marks what is already on the device; answers what must be fetched, in
    // the order to fetch it. Reads the documents a page at a time.
    std::vector<PlannedDownload> prepareDocumentsForDownload(const std::vector<store::ObjectID>* only);
    // The same a page at a time: `planned` gets each page's downloads once
    // the page is saved, with how many of the page's documents `counted`
    // counted, and stops the planning by answering false; `counted`
    // (optional) gets, before the first page, the documents the downloads
    // may count (those to look at, less those for Wi-Fi only on a cellular
    // path). Answers the documents looked at.
    std::size_t planDownloads(const std::vector<store::ObjectID>* only,
                              const std::function<bool(std::vector<PlannedDownload>, std::size_t)>& planned,
                              const std::function<void(std::size_t)>& counted = {});
    struct GrowingPlan;
    // A full run's planning, its downloads started with its first page.
    void planAndDownload();
    void startPlannedDownloads(std::shared_ptr<GrowingPlan> plan, std::size_t count);
    // The download items of plan[from, from + count) (fewer when documents
    // went meanwhile); on the context's queue.
    std::vector<CRDocumentDownloadItem> downloadItemsFor(const std::vector<PlannedDownload>& plan, std::size_t from,
                                                         std::size_t count);
    bool markVersionDownloaded(Document& document, const std::string& path);
    void synchronizeDocumentSubset(std::vector<PlannedDownload> plan);
    void executePostSyncActions();
    void finalizeSynchronization(std::uint64_t runId);
    void endRun(std::int64_t state, std::optional<base::Error> error);
    void saveContext();
    // Marks the documents filed so far in the store (on the context's queue).
    void markFiledDocuments(store::ManagedObjectContext& context);
    // `versions`: all of the document's versions, read for its group; none
    // to read them through the document.
    void markFiled(store::ManagedObjectContext& context, const CRDocumentDownloadItem& item,
                   const std::vector<DocumentVersion*>* versions);

    Services m_services;
    std::shared_ptr<base::DispatchQueue> m_queue;
    std::shared_ptr<store::ManagedObjectContext> m_context;
    std::shared_ptr<CRDocumentDownloadManagerDeprecated> m_downloadManager;
    std::shared_ptr<CRMenuXMLParser> m_parser;
    std::shared_ptr<CRDocumentSynchronizer> m_documentSynchronizer;
    std::atomic<bool> m_corvane20Run{false};
    std::atomic<std::int64_t> m_docSyncMode{kFull};
    std::atomic<bool> m_isStopping{false};
    std::atomic<std::uint64_t> m_runId{0};
    std::atomic<std::uint64_t> m_finalizedRun{0};
    std::atomic<std::size_t> m_filesToDownload{0};
    // Of the count the download queue was given, the documents the planning
    // found on the device after the downloads had started.
    std::atomic<std::size_t> m_countedNotComing{0};
    std::atomic<std::size_t> m_uiDocumentsToProceed{0};
    std::atomic<std::size_t> m_uiDocumentsFinished{0};
    std::atomic<std::size_t> m_parsedDocumentCount{0};
    std::atomic<std::size_t> m_unsaved{0};
    // When the oldest unsaved mark was made (on the context's queue).
    std::chrono::steady_clock::time_point m_firstUnsaved;
    mutable std::mutex m_mutex;
    std::vector<store::ObjectID> m_documentsToDownload;
    std::vector<base::Error> m_downloadErrors;
    std::map<store::ObjectID, std::string> m_displayNames;
    // Filed documents waiting for their mark, and whether a task to mark
    // them is queued on the context (under m_mutex): one task marks all that
    // arrived meanwhile, not one task a file.
    std::vector<CRDocumentDownloadItem> m_filed;
    bool m_markQueued = false;
};

} // namespace corvane
