#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/Error.h"
#include "core/services/CRContainerPaths.h"
#include "net/URLRequest.h"
#include "net/URLSessionDelegate.h"
#include "server/CRClassicCredentials.h"
#include "server/CRServerEndpointSource.h"
#include "store/ObjectID.h"

namespace base {
class DispatchQueue;
} // namespace base

namespace net {
class URLSession;
class URLSessionTask;
} // namespace net

namespace corvane {

class CRPreferences;

// One document file to fetch, as the planning read it from the store: the
// queue itself never touches the store.
struct CRDocumentDownloadItem {
    store::ObjectID documentID;
    std::string displayName;
    std::string fileName;  // the document's file name
    std::string fileHash;  // of its last version: 32 hexadecimal digits
    std::string extension; // of the file name, may be empty
    std::string totalPath; // folder path and file name below the server's GetDocs
    std::string cdnUri;    // a content-delivery address, may be empty
    bool wiFiOnly = false; // fetched only over a Wi-Fi path
    // The last version the file is for, as the item was made: its file is
    // marked downloaded through it, without reading the document again.
    store::ObjectID versionID;
    // The name the file gets in the documents folder (CRDocumentFileName);
    // none for a hash or extension that names no file there.
    std::optional<std::string> storedName() const;
};

// What the queue tells its owner; every callback arrives on the queue's own
// serial delegate queue, one download after another.
class DocumentDownloadManagerDelegate {
public:
    virtual ~DocumentDownloadManagerDelegate() = default;
    virtual void didStartOperation(const CRDocumentDownloadItem&) {}
    virtual void operationDidChangeProgress(const CRDocumentDownloadItem&, double /*fraction*/, std::int64_t /*total*/,
                                            std::int64_t /*received*/) {}
    // The file is in the documents folder with the right MD5 (no error), or
    // the download failed (error; nothing stored).
    virtual void didFinishOperationWithError(const CRDocumentDownloadItem&, std::optional<base::Error>) {}
    virtual void didChangeOperationsInQueue(std::size_t /*remaining*/) {}
    virtual void didFinishLastOperation() {}
};

// The classic document download queue: files by HTTP GET from the
// operator's server ("/CorvaneDownload/GetDocs/<path>") or from a
// content-delivery address; each file streams into the download folder, its
// MD5 is checked (case-insensitively) against the catalogue's hash, and only
// a matching file is renamed into the documents folder. Credentials go only
// to the operator's server, never to a content-delivery host.
//
// The next files are already on their way while a finished one is checked
// and filed (a few transfers at a time), but the delegate hears of them one
// after another, in the order of the batch: a file that finishes early waits
// for the one before it to be reported.
class CRDocumentDownloadManagerDeprecated : public net::URLSessionDelegate,
                                            public std::enable_shared_from_this<CRDocumentDownloadManagerDeprecated> {
public:
    static constexpr const char* kErrorDomain = "DownloadUrlToDiskOperationDomain";

    // `endpoint`: where the server of the moment is read at each batch;
    // `paths`: the container the files are downloaded into.
    static std::shared_ptr<CRDocumentDownloadManagerDeprecated> create(
        const CRPreferences& preferences, const CRContainerPaths& paths,
        std::shared_ptr<const CRServerEndpointSource> endpoint,
        std::weak_ptr<DocumentDownloadManagerDelegate> delegate);
    ~CRDocumentDownloadManagerDeprecated() override;
    // Where the classic user and password come from (none: the settings).
    void setClassicCredentials(CRClassicCredentials::Source source) { m_credentials = std::move(source); }

    // Starts a batch with the effective synchronisation mode (0 the server
    // only, 1 content delivery only, 2 content delivery with the server as
    // fallback); items without an address are left out. A batch with
    // nothing to fetch ends at once.
    void startDownloadOperationsForDocuments(const std::vector<CRDocumentDownloadItem>& items, std::int64_t syncMode);
    // The next items of a batch too long to hold at once; an empty page when
    // there are no more. Called on a queue of the manager's own, never the
    // delegate queue, one call at a time and with no lock held.
    using MoreItems = std::function<std::vector<CRDocumentDownloadItem>()>;
    // The same for a batch of `count` items that `more` gives page by page,
    // as the queue runs short.
    void startDownloadOperationsForDocuments(std::size_t count, MoreItems more, std::int64_t syncMode);
    // Cancels the batch; it still ends with didFinishLastOperation.
    void cancelDownloads();
    std::size_t filesToDownload() const;
    std::size_t operationsInProgress() const;

    // The server address of an item, or none.
    std::optional<std::string> serverURLForItem(const CRDocumentDownloadItem& item) const;
    // `text` with every space percent-encoded.
    static std::string normalizedURLStringForString(const std::string& text);

    // URL session events.
    void URLSessionDownloadTaskDidWriteDataTotalBytesWrittenTotalBytesExpectedToWrite(net::URLSession&,
                                                                                      net::URLSessionTask&,
                                                                                      std::int64_t, std::int64_t,
                                                                                      std::int64_t) override;
    void URLSessionDownloadTaskDidFinishDownloadingToURL(net::URLSession&, net::URLSessionTask&,
                                                         const std::string& location) override;
    void URLSessionTaskDidCompleteWithError(net::URLSession&, net::URLSessionTask&,
                                            const std::optional<base::Error>& error) override;

private:
    struct Operation {
        CRDocumentDownloadItem item;
        std::string url;
        bool viaCDN = false;
        bool canFallBack = false;
        std::optional<base::Error> error;
        bool stored = false;
    };
    // A transfer under way, or ended and waiting for those before it to be reported.
    struct Active {
        Operation op;
        std::shared_ptr<net::URLSessionTask> task;
        bool announced = false; // the delegate heard of its start
        bool ended = false;     // its transfer completed
    };
    // Connections to a host at a time: the next files arrive while those
    // before are hashed and filed. Each file's turn through the session's
    // threads takes longer than receiving half a megabyte over a fast link,
    // so one behind the other would leave the link idle between files.
    static constexpr long kConnections = 4;
    // Transfers handed to the session at a time: twice the connections, so
    // that a connection whose file has come takes the next one waiting on
    // the transfer thread at once, while the delegate queue files the one
    // that came and tops the queue up.
    static constexpr std::size_t kInFlight = 2 * kConnections;
    // Items asked of a paged batch's source when fewer than this wait: a
    // page ahead, so that its read (behind the store's saves) has the time
    // the transfers of a page take.
    static constexpr std::size_t kRefillBelow = 256;

    CRDocumentDownloadManagerDeprecated(const CRPreferences& preferences, const CRContainerPaths& paths,
                                        std::shared_ptr<const CRServerEndpointSource> endpoint,
                                        std::weak_ptr<DocumentDownloadManagerDelegate> delegate);
    std::optional<Operation> operationForItem(const CRDocumentDownloadItem& item, std::int64_t mode) const;
    // Starts transfers up to kInFlight, reports those at the front that
    // ended, and ends the batch when nothing is left (delegate queue).
    void startNext();
    void startBatch(std::deque<Operation> operations, std::size_t count, MoreItems more, std::int64_t syncMode);
    // Reads the next page on the page queue, then hands it to the delegate
    // queue; one page is asked for at a time.
    void askForPage(MoreItems more, std::int64_t mode, std::uint64_t batch);
    void receivePage(std::deque<Operation> operations, std::size_t dropped, bool last, std::uint64_t batch);
    Active* activeFor(const net::URLSessionTask& task); // m_mutex held
    // `md5` is the hash taken while the file was written; the file is read
    // back only when there is none. Tells `task` when its file was moved.
    std::optional<base::Error> storeFile(const Operation& op, net::URLSessionTask& task, const std::string& location,
                                         const std::optional<std::string>& md5);

    const CRPreferences& m_preferences;
    const CRContainerPaths m_paths;
    // Where every file goes, worked out once: each file's start and its
    // move into place ask for it.
    const std::string m_documentsFolder;
    std::shared_ptr<const CRServerEndpointSource> m_endpoint;
    CRClassicCredentials::Source m_credentials;
    std::weak_ptr<DocumentDownloadManagerDelegate> m_delegate;
    std::shared_ptr<net::URLSession> m_session;
    mutable std::mutex m_mutex;
    std::deque<Operation> m_pending;
    std::deque<Active> m_active; // in the order of the batch
    MoreItems m_more;            // none when the batch has no more pages
    bool m_pageAsked = false;    // a page is being read for the batch
    std::int64_t m_syncMode = 0;
    std::size_t m_filesToDownload = 0;
    bool m_cancelled = false;
    bool m_batchActive = false;
    std::optional<net::URLRequest> m_serverRequestTemplate;
    std::uint64_t m_batch = 0;
    // Where a paged batch's next page is read, off the delegate queue.
    std::shared_ptr<base::DispatchQueue> m_pageQueue;
};

} // namespace corvane
