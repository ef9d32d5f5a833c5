#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/Data.h"
#include "base/Error.h"
#include "base/Result.h"
#include "base/SequenceChecker.h"
#include "core/services/CRContainerPaths.h"
#include "net/URLRequest.h"
#include "server/CRDataTransferManager.h"
#include "server/CRSynchronizer.h"

namespace store {
class ManagedObjectContext;
class PersistentStoreCoordinator;
} // namespace store

namespace corvane {

class CRPreferences;
class CRServerStatus;
class CRServiceRequests;

// The news of the home screen's ticker, for both back ends.
//
// Second generation: the change check on the "identity" host ("since" = the
// release id kept under "recentNewsReleaseID"), then "news" on the "news"
// host (state "prod", or "test|prod" on a testing device, with versions),
// merged into CRNews and CRNewsVersion, then the file of every item's last
// version from "news/<id>/versions/<id>/download".
//
// Classic (back ends up to 3.4): "GetNews", whose result text is the
// ticker's page data; the stored news are replaced only once a reply with
// a result came, so a failed call keeps what the ticker shows.
//
// What a run promises:
//  - the first error of a run (check, list, import, download, digest) is the
//    one the delegate hears, and the run ends in state 6; nothing later
//    clears it;
//  - the release id moves on only after a good import and save, so a failed
//    run is fetched again by the next;
//  - a file lands under a temporary name, is checked against its digest and
//    only then replaces the stored file, so a bad or broken download never
//    replaces a good file; a kill part-way leaves only the temporary file,
//    removed by the next run;
//  - stored names are the 32-hex digest and a plain extension: a version
//    whose digest is anything else fails with an error and nothing is written;
//  - an item without a version is left out of the downloads with an error;
//  - `stop` cancels the downloads and ends the run at once in state 4.
//
// `synchronize` and `stop` belong to the main thread; the delegate hears the
// end of a run there, once.
class CRNewsSynchronizer : public CRSynchronizer {
public:
    static constexpr const char* kClassName = "CRNewsSynchronizer";
    static constexpr const char* kReleaseIDKey = "recentNewsReleaseID";
    static constexpr const char* kServiceName = "news";
    // Nesting and size limits of the news list.
    static constexpr std::size_t kMaxJsonDepth = 64;
    static constexpr std::size_t kMaxJsonBytes = 16u * 1024u * 1024u;
    // A downloaded file is taken as the item's text only when it is text and
    // at most this large; pictures and PDF stay files the ticker links to.
    static constexpr std::uintmax_t kMaxContentBytes = 256u << 10;
    // Downloads marked between two saves of the store.
    static constexpr std::size_t kSaveEvery = 25;

    // What the synchroniser reaches outside itself (`verify` names what is missing).
    struct Services {
        CRPreferences* preferences = nullptr;
        // The container the news and their files are kept in.
        CRContainerPaths paths;
        std::shared_ptr<store::PersistentStoreCoordinator> coordinator;
        // Its endpoint is required: the server every request goes to.
        CRTransferServices transfer;
        // Clears the news flag of the kept server status at the end of a run
        // (optional: without it nothing is cleared).
        std::function<void()> resetNewContentNewsTicker;

        base::Result<void> verify() const;
    };

    // What one import did.
    struct ImportSummary {
        std::size_t news = 0, versions = 0, deletedNews = 0, deletedVersions = 0;
        // Objects and versions left out, with why.
        std::vector<std::string> skipped;
        // The list named no news (and deletion was allowed): the ticker's page data goes too.
        bool listedNone = false;
    };

    static base::Result<std::shared_ptr<CRNewsSynchronizer>> create(Services services);
    ~CRNewsSynchronizer() override;

    std::string className() const override { return kClassName; }
    std::string recentModuleReleaseIDAttributeName() const override { return kReleaseIDKey; }

    void synchronize() override;
    void stop() override;

    // The list fetch of a run, also used alone by the server-status checker:
    // check, list, import, save, release id. `completion` once, with the
    // first error.
    void fetchMetadataWithProgressHandlerCompletionHandler(CRSynchronizerProgressHandler progress,
                                                           CRSynchronizerCompletionHandler completion) override;
    // "true" sets the news flag, "false" or no reply clears it, anything else leaves it.
    void handleCheckChangesResponseDataWithServerStatus(const std::optional<base::Data>& data,
                                                        CRServerStatus& status) override;

    // The requests, with `token` as bearer; none without a server or for an
    // id that cannot be one path segment.
    std::optional<net::URLRequest> metadataRequest(const std::string& token) const;
    std::optional<net::URLRequest> downloadRequest(const std::string& newsID, const std::string& versionID,
                                                   const std::string& token) const;

    // Merges a news list into `context` (the caller is on its queue); saves
    // nothing. A reply that is not JSON, too large or too deep, or has no
    // "news" changes nothing. Nothing is deleted when `cancelled` answers
    // true at the end. Files of deleted versions go from `newsFolder`.
    static base::Result<ImportSummary> importNews(const base::Data& reply, store::ManagedObjectContext& context,
                                                  bool isTesting, const std::string& newsFolder,
                                                  const std::function<bool()>& cancelled = nullptr);
    // The name of a version's file in the news folder: the digest and the
    // extension of the server's file name when it is a plain one; none for a
    // digest that is not 32 hex digits.
    static std::optional<std::string> storedFileName(const std::string& fileHash, const std::string& fileName);

    // Where the files go (the container's news folder unless set, for tests).
    const std::string& newsFolder() const { return m_newsFolder; }

    // Downloads of the last run that replaced a file (for the checks of a run).
    std::size_t downloadedFileCount() const { return m_downloaded.load(); }

private:
    explicit CRNewsSynchronizer(Services services);
    struct Run;
    struct Download;
    std::shared_ptr<store::ManagedObjectContext> makeContext() const;
    // The change check's reply "false" in any letter case: no changes.
    bool replyMeansUnchanged(std::string_view body) const override;
    bool cancelled() const;
    bool isCurrent(const std::shared_ptr<Run>& run) const;
    void recordError(const std::shared_ptr<Run>& run, base::Error error);
    void fetchList(std::shared_ptr<Run> run, CRSynchronizerCompletionHandler completion);
    void requestList(std::shared_ptr<Run> run, const std::string& token, CRSynchronizerCompletionHandler completion);
    void importList(std::shared_ptr<Run> run, const base::Data& body, const std::string& releaseID,
                    CRSynchronizerCompletionHandler completion);
    void synchronizeFirstGeneration(std::shared_ptr<Run> run);
    void downloadFiles(std::shared_ptr<Run> run);
    void downloadQueue(std::shared_ptr<Run> run, const std::vector<Download>& queue, const std::string& token);
    std::optional<base::Error> storeDownload(const std::shared_ptr<Run>& run, const Download& download,
                                             const std::string& location,
                                             const std::optional<std::string>& md5);
    void endDownloads(std::shared_ptr<Run> run);
    void finishRun(std::shared_ptr<Run> run);
    void reportCancelled();

    Services m_services;
    std::string m_newsFolder;
    base::SequenceChecker m_sequence{"CRNewsSynchronizer"};
    std::atomic<bool> m_stopping{false};
    std::atomic<std::size_t> m_downloaded{0};
    mutable std::mutex m_mutex;
    std::shared_ptr<Run> m_run;
    std::shared_ptr<CRDataTransferManager> m_downloadManager;
};

} // namespace corvane
