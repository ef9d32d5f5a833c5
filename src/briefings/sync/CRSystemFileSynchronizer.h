#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "base/Data.h"
#include "base/DispatchQueue.h"
#include "base/Error.h"
#include "base/Result.h"
#include "base/SequenceChecker.h"
#include "core/services/CRContainerPaths.h"
#include "net/URLRequest.h"
#include "server/CRDataTransferManager.h"
#include "server/CRDownloadManager.h"
#include "server/CRSynchronizer.h"

namespace store {
class ManagedObjectContext;
class PersistentStoreCoordinator;
} // namespace store

namespace corvane {

class CRPreferences;
class CRResponse;
class CRServiceRequests;
class SystemFile;

// Keeps the device's copy of the operator's system files: the asset package
// "assets.zip" (the operator's "configuration.plist", app images, HTML-zip
// resources), weather tile sets and single files that other parts of the app
// look up by name in the system-files folder.
//
// A second-generation run reads the list from the "systemfile" service
// ("system-files", state and versions), mirrors it into SystemFile and
// SystemFileVersion records (what the server no longer lists goes, with its
// local copy), downloads the files whose current version is not on the device,
// then expands the asset package, applies its configuration and expands the
// weather tile sets. A classic run fetches only "assets.zip" through the
// classic file transfer, asking the server to skip it when it is the package
// already installed, and expands and applies it.
//
// Trust rules: names and hashes come from the server. A listed file is taken
// only when its name is one plain path component and every version's hash is
// 32 hexadecimal digits (CRSystemFileMetadata); a refused file is reported as
// the run's error and its earlier record and local copy are kept. A download
// lands as "<name>.tmp", is checked against the listed MD5 (hashed as it
// arrives) and only then takes its name. Archives are expanded by
// CRResourceExtraction: unsafe entries refuse the archive, and the new
// folder replaces the old one only once it is complete. A managed
// configuration is never overridden by the package's.
//
// Threads: `synchronize`, `stop` and `resetSystemFiles` are called on the
// main thread; the work of a run goes on one serial queue of its own, and
// each completion carries its run's id, so that a late one of an earlier run
// changes nothing. Every run ends once: state 5 and the delegate's
// didSynch (with the run's error, if any), or, after `stop`, state 4 and
// the delegate's didSynch without an error.
class CRSystemFileSynchronizer : public CRSynchronizer {
public:
    static constexpr const char* kClassName = "CRSystemFileSynchronizer";
    static constexpr const char* kReleaseIDKey = "recentSystemFileReleaseID";
    static constexpr const char* kServiceName = "systemfile";
    static constexpr const char* resourceAssetsFile = "assets.zip";
    static constexpr const char* isTestingModePropertyName = "testing_productive_preference";
    static constexpr const char* resourceTypeWeatherTileSet = "WeatherTileSet";
    static constexpr const char* resourceAssetsFolder = "assets";
    static constexpr const char* resourceConfigurationFolder = "configuration";
    static constexpr const char* resourceAppImagesFolder = "appimages";
    static constexpr const char* resourceAppHtmlZipFolder = "htmlzip";
    static constexpr const char* resourceConfigurationFile = "configuration.plist";
    // The classic package's MD5, kept beside what it installed.
    static constexpr const char* kClassicPackageStampFile = ".assets.md5";

    // What the synchroniser reaches outside itself; `verify` names a missing
    // required member.
    struct Services {
        CRPreferences* preferences = nullptr;
        // The container's folders the files are kept in.
        CRContainerPaths paths;
        // The object store's coordinator, asked when a run needs the store (the
        // app opens its store after the engine made its modules); a run whose
        // store is not open ends with an error.
        std::function<std::shared_ptr<store::PersistentStoreCoordinator>()> coordinator;
        // Its endpoint is required: the server every request goes to.
        CRTransferServices transfer;
        // Optional: clears the news ticker's new-content flag of the latest
        // server status at the end of a run (none: the flag stays until the
        // next status).
        std::function<void()> resetNewContentNewsTicker;

        base::Result<void> verify() const;
    };

    static base::Result<std::shared_ptr<CRSystemFileSynchronizer>> create(Services services);
    ~CRSystemFileSynchronizer() override;

    std::string className() const override { return kClassName; }
    std::string recentModuleReleaseIDAttributeName() const override { return kReleaseIDKey; }

    void synchronize() override;
    void stop() override;

    // The base's metadata phase: reads and imports the list; `completion`
    // once, with the error of the phase (a refused file included).
    void fetchMetadataWithProgressHandlerCompletionHandler(CRSynchronizerProgressHandler progress,
                                                           CRSynchronizerCompletionHandler completion) override;
    // The list is read on every run: the service has no check of its own.
    void checkChanges(CRCheckChangesCompletion completion) override { completion(true); }
    std::optional<std::string> serviceURL() const override { return std::nullopt; }
    bool handlesCheckChangesResponse() const override { return false; }

    // The requests; none without a usable server URL.
    // The requests, with `token` as bearer.
    std::optional<net::URLRequest> metadataRequest(const std::string& token) const;
    std::optional<net::URLRequest> downloadRequest(const std::string& typeID, const std::string& versionID,
                                                   const std::string& token) const;
    std::optional<net::URLRequest> classicAssetsRequest() const;
    // Private folder, "systemfile.json": the last list read.
    static std::string metadataFileURL(const CRContainerPaths& paths);

    // Merges a list into the store through `context` (on its queue) and
    // removes what it no longer names; the refusals come back as one error.
    // An unreadable list changes nothing.
    static base::Result<void> importMetadata(const CRContainerPaths& paths, const base::Data& data,
                                            store::ManagedObjectContext& context);
    // Where the usable form of a system file lies; none for a name that is
    // not one plain component.
    static std::optional<std::string> expectedPathOf(const CRContainerPaths& paths, const std::string& name,
                                                     const std::string& typeName);

    // Expands the asset package (second generation: SystemFiles/"assets";
    // classic: the resources folder itself, so that its configuration lands
    // where the settings store reads it). True when a package was installed.
    bool extractResources();
    // Applies the installed package's "configuration.plist" (see
    // CRResourceExtraction::importConfiguration).
    void importConfiguration();
    // Clears the news ticker's new-content flag (Services).
    void resetNewContentNewsTicker();
    // Deletes every system-file record, the release id, the last list and the
    // system-files and resources folders' contents; main thread.
    void resetSystemFiles();

    // Waits until the run's queue has done what is queued (tests).
    void waitUntilIdle();

private:
    explicit CRSystemFileSynchronizer(Services services);
    struct Pending;

    bool isCurrent(std::uint64_t run) const { return m_runId.load() == run; }
    bool isStoppedOrFailed() const;
    std::shared_ptr<store::ManagedObjectContext> makeContext() const;
    void fetchMetadata(std::uint64_t run, CRSynchronizerCompletionHandler done);
    void fetchMetadataWithToken(std::uint64_t run, CRSynchronizerCompletionHandler done);
    void metadataArrived(std::uint64_t run, const std::shared_ptr<CRResponse>& response, const std::string& releaseID,
                         CRSynchronizerCompletionHandler done);
    void startDownloads(std::uint64_t run);
    void downloadFinished(std::uint64_t run, const Pending& item, std::optional<base::Error> error,
                          std::optional<std::string> md5);
    void managerCompleted(std::uint64_t run, std::optional<base::Error> error);
    void processDownloadedFiles(std::uint64_t run);
    void expandWeatherTileSet(const std::string& name, bool onlyWhenMissing);
    void expandWeatherTileSetArchives();
    void endRun(std::uint64_t run);
    void finishSynchronization(std::uint64_t run);
    void downloadAssetsFile(std::uint64_t run);
    void classicAssetsArrived(std::uint64_t run, std::optional<base::Error> error, std::optional<std::string> md5);
    bool assetArchiveWaiting() const;

    Services m_services;
    std::shared_ptr<base::DispatchQueue> m_queue;
    std::atomic<std::uint64_t> m_runId{0};
    std::atomic<std::uint64_t> m_endedRun{0};
    mutable std::mutex m_mutex;
    std::shared_ptr<CRDownloadManager> m_downloadManager;
    std::shared_ptr<CRDownloadManager> m_assetFileDownloadManager;
    // The run's queue only: names whose file came (or was found) in this run.
    std::set<std::string> m_arrivedThisRun;
    // The run's queue only: the bearer of the run's requests.
    std::string m_runToken;
    // Starting, stopping and resetting belong to the main queue.
    base::SequenceChecker m_sequence{"CRSystemFileSynchronizer"};
};

} // namespace corvane
