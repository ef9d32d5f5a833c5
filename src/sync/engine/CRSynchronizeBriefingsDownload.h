#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "briefings/model/BriefingPackage.h"
#include "briefings/sync/CRBriefingDownloadItem.h"
#include "briefings/sync/CRBriefingHistoryFetchManager.h"
#include "core/services/CRContainerPaths.h"
#include "server/CRDataTransferManager.h"
#include "server/CRSynchronizeModule.h"

namespace store {
class ManagedObjectContext;
class PersistentStoreCoordinator;
} // namespace store

namespace corvane {

class CRBriefingDownloadManager;
class CRBriefingSynchronizer;
class CRDownloadResult;
class CRPreferences;

// The download sub-module of the briefings module: the briefing metadata
// (second generation: the briefing synchroniser; classic: GetBriefings, its
// import and the history of the open briefings), then the packages still
// missing, each checked against its MD5 before it is in place and unpacked,
// the download confirmations (second generation), and the initialisation
// (sections, notes, update packages merged into their full ones).
//
// Every run ends with one state and one delegate call, also a stop before
// anything was queued and a phase with nothing queued. A package that does
// not unpack loses its local file and URL, so the next run fetches it again;
// the first error of a run is the one reported.
class CRSynchronizeBriefingsDownload : public CRSynchronizeModule,
                                       public CRBriefingHistoryFetchManagerDelegate {
public:
    static constexpr const char* kClassName = "CRSynchronizeBriefingsDownload";
    // A GetBriefings reply larger than this is not parsed.
    static constexpr std::size_t kMaxReplyBytes = 64u * 1024u * 1024u;

    struct Services {
        CRPreferences* preferences = nullptr;
        // The container the packages are kept in.
        CRContainerPaths paths;
        std::shared_ptr<store::PersistentStoreCoordinator> coordinator;
        // Its endpoint is required: the server every request goes to.
        CRTransferServices transfer;
        // How far one downloaded package may expand.
        BriefingPackage::ExpandLimits packageLimits;

        base::Result<void> verify() const;
    };

    static base::Result<std::shared_ptr<CRSynchronizeBriefingsDownload>> create(Services services);
    ~CRSynchronizeBriefingsDownload() override;

    std::string className() const override { return kClassName; }
    std::string recentModuleReleaseIDAttributeName() const override { return "recentBriefingsReleaseID"; }
    void synchronize() override;
    void stop() override;
    std::optional<net::URLRequest> createCheckChangesRequest(const std::string& token) override;
    void handleCheckChangesResponseDataWithServerStatus(const std::optional<base::Data>& data,
                                                        CRServerStatus& status) override;

    void didFinishFetchingBriefingHistoryWithError(std::optional<base::Error> error) override;

    // The packages still missing, definitions first (on a context of its own).
    std::vector<CRBriefingDownloadItem> unloadedItems();
    // How many packages the last run placed.
    std::size_t downloadedPackages() const { return m_downloaded.load(); }

private:
    explicit CRSynchronizeBriefingsDownload(Services services);
    std::shared_ptr<store::ManagedObjectContext> makeContext() const;
    std::shared_ptr<CRBriefingSynchronizer> briefingSynchronizer();
    void synchronizeCorvane20(std::uint64_t run);
    void synchronizeGetBriefings(std::uint64_t run);
    void handleGetBriefingsData(std::uint64_t run, const base::Data& data);
    void requestBriefingHistory(std::uint64_t run);
    void downloadPackages(std::uint64_t run);
    void downloadPackagesWithToken(std::uint64_t run, const std::string& token);
    void downloadsEnded(std::uint64_t run);
    void handleDownloadedItem(std::uint64_t run, const CRBriefingDownloadItem& item, bool newestOfItsBriefing,
                              const CRDownloadResult& result);
    void completeBriefingInitialization(std::uint64_t run);
    void finalizeSynchronization(std::uint64_t run);
    // Records an error unless the run has one already.
    void keepFirstError(base::Error error);
    bool stopped() const { return syncState() == CRSyncStateCancelled; }

    Services m_services;
    std::mutex m_mutex;
    std::atomic<std::uint64_t> m_run{0};
    std::atomic<bool> m_finalized{true};
    std::atomic<std::size_t> m_downloaded{0};
    std::shared_ptr<CRBriefingSynchronizer> m_synchronizer;
    std::shared_ptr<CRBriefingDownloadManager> m_downloadManager;
    std::shared_ptr<CRBriefingHistoryFetchManager> m_historyFetchManager;
};

} // namespace corvane
