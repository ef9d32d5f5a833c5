#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/Data.h"
#include "base/Error.h"
#include "base/Result.h"
#include "core/services/CRContainerPaths.h"
#include "net/URLRequest.h"
#include "server/CRDataTransferManager.h"
#include "server/CRDownloadManager.h"
#include "server/CRSynchronizer.h"
#include "store/ObjectID.h"

namespace store {
class ManagedObjectContext;
class PersistentStoreCoordinator;
} // namespace store

namespace corvane {

class CRPreferences;
class CRServerStatus;
class CRServiceRequests;

// The document synchroniser of the second-generation back end.
//
// The exchange with the "document" service (bearer token in the header):
//  - the change check: "changes/check" on the "identity" host with "since" =
//    the release id kept under "recentDocumentationReleaseID" (none kept:
//    the module counts as changed); on "false" a second check on the
//    document host itself;
//  - the metadata: "folders" with "includeDocuments" and "includeVersions"
//    true, a flat list of folders with their documents and versions, merged
//    into the store (what the server no longer lists is deleted);
//  - a file: "documents/<id>/versions/<id>/download", checked against the
//    version's MD5 before it is moved into the documents folder;
//  - a download confirmation: a JSON POST to
//    "documents/<id>/versions/<id>/download-confirmations", counted only when
//    the reply body contains "TRUE".
//
// The release id is stored only after an import and its save succeeded, and
// it is the time the fetch started, so changes made on the server during the
// fetch are seen by the next check. A version is marked downloaded only when
// its own file is in place with the right MD5.
class CRDocumentSynchronizer : public CRSynchronizer {
public:
    static constexpr const char* kClassName = "CRDocumentSynchronizer";
    static constexpr const char* kReleaseIDKey = "recentDocumentationReleaseID";
    // Nesting and size limits of the metadata reply.
    static constexpr std::size_t kMaxJsonDepth = 64;
    static constexpr std::size_t kMaxJsonBytes = 64u * 1024u * 1024u;

    // What the synchroniser reaches outside itself; all required but those
    // that say what none means (`verify` names those missing).
    struct Services {
        CRPreferences* preferences = nullptr;
        // The container the documents are downloaded into.
        CRContainerPaths paths;
        std::shared_ptr<store::PersistentStoreCoordinator> coordinator;
        // Its endpoint is required: the server every request goes to.
        CRTransferServices transfer;
        // Optional: the synchronisation log's current connection id (none: no
        // log is kept, and downloaded documents carry no connection id).
        std::function<std::optional<std::string>()> connectionID;
        // Optional: uploads the read confirmations still pending before the
        // catalogue is fetched (none: the run's confirmations synchroniser
        // sends them, at its own step).
        std::function<void(base::OnceCallback<void(std::optional<base::Error>)>)> uploadReadConfirmations;
        // Downloaded versions marked in the store together (a crash loses at
        // most these marks; the next run finds the files and marks them).
        std::size_t saveEvery = 25;

        // An error naming every required service that is not set.
        base::Result<void> verify() const;
    };
    using Completion = base::OnceCallback<void(std::optional<base::Error>)>;

    // What an import changed.
    struct ImportSummary {
        std::size_t folders = 0;
        std::size_t documents = 0;
        std::size_t versions = 0;
        std::size_t deleted = 0;
        // Records left out (unsound ids or hashes), one text each.
        std::vector<std::string> refused;
    };

    // An error when `services` lack a required one.
    static base::Result<std::shared_ptr<CRDocumentSynchronizer>> create(Services services);
    ~CRDocumentSynchronizer() override;

    std::string className() const override { return kClassName; }
    std::string recentModuleReleaseIDAttributeName() const override { return kReleaseIDKey; }

    void setDownloadDelegate(std::weak_ptr<CRTempSynchronizerDownloadDelegate> delegate);
    std::shared_ptr<CRTempSynchronizerDownloadDelegate> downloadDelegate() const;

    // Checks for changes and, when there are any, fetches and imports the
    // metadata; `completion` is called once.
    void fetchMetadataWithProgressHandlerCompletionHandler(CRSynchronizerProgressHandler progress,
                                                           CRSynchronizerCompletionHandler completion) override;
    // The identity service's check, then the document service's own.
    void checkChanges(CRCheckChangesCompletion completion) override;
    // Uploads the read confirmations still pending; `completion` once.
    void updateDocumentConfirmationsWithCompletion(Completion completion);
    // The latest version of each document that has a file to fetch and is
    // not in place yet (version object ids).
    std::vector<store::ObjectID> versionsToDownloadFromDocuments(const std::vector<store::ObjectID>& documents);
    // Downloads the versions' files one after another, reporting each to the
    // download delegate (its item is the document's object id), and ends with
    // didFinishDownload.
    void downloadWithVersions(const std::vector<store::ObjectID>& versions);
    // Sends the pending download confirmations, then calls `completion` once.
    void confirmDownloadsWithCompletionHandler(base::OnceCallback<void()> completion);
    std::shared_ptr<CRDownloadManager> downloadManager() const;
    void stop() override;

    void handleCheckChangesResponseDataWithServerStatus(const std::optional<base::Data>& data,
                                                        CRServerStatus& status) override;

    // The requests of a run, with `token` as bearer; none without a usable
    // server URL.
    std::optional<net::URLRequest> identityCheckChangesRequest(const std::string& token) const;
    std::optional<net::URLRequest> foldersRequest(const std::string& token) const;
    std::optional<net::URLRequest> downloadRequest(const std::string& documentId, const std::string& versionId,
                                                   const std::string& token) const;
    std::optional<net::URLRequest> downloadConfirmationRequest(const std::string& documentId,
                                                               const std::string& versionId,
                                                               const std::string& token) const;

    // A synchronisation's import makes the library what the server lists
    // (what it no longer lists goes) and saves the context. The first-launch
    // seed's only adds and updates, and leaves saving, or rolling back, to
    // the caller, which saves its imports together.
    enum class ImportMode { Synchronization, Seed };
    // Merges a "folders" reply into the store through `context` (on its
    // queue); an unreadable reply changes nothing.
    static base::Result<ImportSummary> importMetadata(const base::Data& data, store::ManagedObjectContext& context,
                                                      ImportMode mode = ImportMode::Synchronization);
    // How many download confirmations the last confirmation pass got accepted.
    std::size_t lastConfirmedDownloads() const { return m_lastConfirmed.load(); }

private:
    explicit CRDocumentSynchronizer(Services services);
    struct Download;
    std::shared_ptr<store::ManagedObjectContext> makeContext() const;
    // A change check's answer: none when it could not be read.
    using ChangesAnswer = base::OnceCallback<void(std::optional<bool> changed)>;
    void askChanges(const std::optional<net::URLRequest>& request, ChangesAnswer done);
    void fetchMetadata(std::string releaseID, CRSynchronizerProgressHandler progress,
                       CRSynchronizerCompletionHandler completion);
    void fetchFolders(std::string releaseID, const std::string& token, CRSynchronizerProgressHandler progress,
                      CRSynchronizerCompletionHandler completion);
    // The downloads of `queue`, or each one failing with the token's error.
    void downloadQueue(const std::vector<Download>& queue,
                       std::shared_ptr<store::ManagedObjectContext> context, const base::Result<std::string>& token);
    // `md5` is the hash taken while the file was written; the file is read
    // back only when there is none.
    static std::optional<base::Error> checkDownload(const Download& download, const std::string& location,
                                                    const std::optional<std::string>& md5);
    // Marks the version whose checked file is now at `target`.
    void markDownloaded(const Download& download, const std::filesystem::path& target,
                        store::ManagedObjectContext& context);

    Services m_services;
    mutable std::mutex m_mutex;
    std::weak_ptr<CRTempSynchronizerDownloadDelegate> m_downloadDelegate;
    std::shared_ptr<CRDownloadManager> m_downloadManager;
    std::atomic<bool> m_stopping{false};
    std::atomic<std::size_t> m_lastConfirmed{0};
};

} // namespace corvane
