/*
 * Downloads document files, checks their MD5 and moves them into the documents folder under a name
 * made from the hash. Items become Operations, either all at once or page by page; startBatch
 * installs them and startNext, run on the session's delegate queue, starts transfers and reports
 * to the delegate. The session callbacks record each transfer's outcome in its entry of m_active
 * and call startNext again when it completes. m_mutex guards the batch state and is released
 * before the delegate is called; transfers overlap, but m_active is reported from the front, so
 * starts and ends reach the delegate in order.
 */
#include "sync/engine/CRDocumentDownloadManagerDeprecated.h"

#include <filesystem>

#include "base/DispatchQueue.h"
#include "base/Format.h"
#include "base/Localization.h"
#include "base/URLComponents.h"
#include "core/services/CRPreferences.h"
#include "documents/model/CRDocumentFileName.h"
#include "log/Log.h"
#include "net/HTTPURLResponse.h"
#include "net/URLSession.h"
#include "net/URLSessionTask.h"
#include "sec/Digest.h"
#include "sec/Hex.h"
#include "server/CRRequestBuilder.h"
#include "server/CRServerConnectionSetup.h"
#include "sync/engine/CRHashCompare.h"

namespace fs = std::filesystem;

namespace corvane {

namespace {

// Moves `from` to `to` so that `to` is never half-written: a rename where it
// can be one (the file was written beside its place), else a copy beside the
// target first (across file systems), then a rename over it. `moved` says
// whether `from` itself went, where a copy leaves it.
std::optional<std::string> moveIntoPlace(const fs::path& from, const fs::path& to, bool& moved) {
    std::error_code ec;
    // This fails across file systems, but also when the target folder does not exist yet. The
    // steps below deal with both.
    fs::rename(from, to, ec);
    moved = !ec;
    if (moved) return std::nullopt;
    ec.clear();
    fs::create_directories(to.parent_path(), ec);
    const fs::path part = to.parent_path() / ("." + to.filename().string() + ".part");
    // With the folder now made, a rename may succeed after all; across file systems it fails again
    // and the copy follows. The part file sits in the target's own folder, so a target ab.pdf goes
    // through .ab.pdf.part and the last step is a rename within one folder.
    fs::rename(from, part, ec);
    moved = !ec;
    if (ec) {
        ec.clear();
        fs::copy_file(from, part, fs::copy_options::overwrite_existing, ec);
        if (ec) {
            fs::remove(part, ec);
            return "copy failed";
        }
    }
    fs::rename(part, to, ec);
    if (ec) {
        // The text is taken before the removal, which overwrites ec. If the source had been
        // renamed to the part file, its data is gone here and moved stays true.
        std::string why = ec.message();
        fs::remove(part, ec);
        return why;
    }
    return std::nullopt;
}

} // namespace

std::shared_ptr<CRDocumentDownloadManagerDeprecated> CRDocumentDownloadManagerDeprecated::create(
    const CRPreferences& preferences, const CRContainerPaths& paths,
    std::shared_ptr<const CRServerEndpointSource> endpoint, std::weak_ptr<DocumentDownloadManagerDelegate> delegate) {
    std::shared_ptr<CRDocumentDownloadManagerDeprecated> manager(
        new CRDocumentDownloadManagerDeprecated(preferences, paths, std::move(endpoint), std::move(delegate)));
    auto configuration = CRServerConnectionSetup::sessionConfiguration(preferences);
    configuration.downloadDirectory = paths.corvaneDownloadFolderPath();
    configuration.httpMaximumConnectionsPerHost = kConnections;
    std::error_code ec;
    fs::create_directories(configuration.downloadDirectory, ec);
    // The session takes the manager as its delegate, so it is made here, once a shared_ptr owns
    // the manager, and not in the constructor.
    manager->m_session = net::URLSession::make(configuration, manager);
    return manager;
}

CRDocumentDownloadManagerDeprecated::CRDocumentDownloadManagerDeprecated(
    const CRPreferences& preferences, const CRContainerPaths& paths,
    std::shared_ptr<const CRServerEndpointSource> endpoint, std::weak_ptr<DocumentDownloadManagerDelegate> delegate)
    : m_preferences(preferences),
      m_paths(paths),
      m_documentsFolder(paths.corvaneDocumentsFolderPath()),
      m_endpoint(std::move(endpoint)),
      m_delegate(std::move(delegate)),
      m_pageQueue(base::DispatchQueue::makeSerial("DocumentDownloadPages")) {}

CRDocumentDownloadManagerDeprecated::~CRDocumentDownloadManagerDeprecated() {
    // Work still queued for the delegate or page queue holds weak references and does nothing with
    // the manager once it is gone.
    if (m_session) m_session->invalidateAndCancel();
}

std::string CRDocumentDownloadManagerDeprecated::normalizedURLStringForString(const std::string& text) {
    std::string out;
    // Only spaces are escaped, so escapes already present are kept: "a b%20c" becomes "a%20b%20c".
    for (char c : text) {
        if (c == ' ')
            out += "%20";
        else
            out += c;
    }
    return out;
}

std::optional<std::string> CRDocumentDownloadManagerDeprecated::serverURLForItem(
    const CRDocumentDownloadItem& item) const {
    CRRequestBuilder builder(m_preferences, CRServerEndpointSource::endpointOf(m_endpoint));
    if (builder.endpoint().isEmpty() || item.totalPath.empty()) return std::nullopt;
    auto components = base::URLComponents::fromString(builder.endpoint().urlForPath("/CorvaneDownload/GetDocs"));
    if (!components) return std::nullopt;
    std::string path = components->path();
    const std::string& total = item.totalPath;
    // Empty and "." parts are skipped, so "/a//./b" adds "/a/b" to the path. A part that is
    // exactly ".." refuses the whole item, while a name such as "a..b" passes.
    for (std::size_t start = 0; start <= total.size();) {
        auto end = total.find('/', start);
        if (end == std::string::npos) end = total.size();
        std::string part = total.substr(start, end - start);
        // The path stays below GetDocs.
        if (part == "..") return std::nullopt;
        if (!part.empty() && part != ".") path += "/" + part;
        start = end + 1;
    }
    components->setPath(path);
    return components->string();
}

std::optional<std::string> CRDocumentDownloadItem::storedName() const {
    // The name depends on hash and extension alone, not on the display name or the server path.
    return CRDocumentFileName::storedFileName(fileHash, extension);
}

std::optional<CRDocumentDownloadManagerDeprecated::Operation> CRDocumentDownloadManagerDeprecated::operationForItem(
    const CRDocumentDownloadItem& item, std::int64_t mode) const {
    // Refused before any transfer starts, because storeFile needs this name for the target.
    if (!item.storedName()) {
        LOG_WARN("[DocSync] document %@ has a hash or file name that names no file; not fetched", item.displayName);
        return std::nullopt;
    }
    Operation op;
    op.item = item;
    // Mode 0 fetches from the server, mode 1 from the content-delivery address alone, and mode 2
    // prefers that address but uses the server when there is none. Mode 1 without an address, or
    // any other mode, gives no operation.
    if (mode == 0 || (mode == 2 && item.cdnUri.empty())) {
        auto url = serverURLForItem(item);
        if (!url) {
            LOG_INFO("Document %@ could not create downloadOperation with totalPath %@ and downloadURL %@",
                     item.displayName, item.totalPath, std::string());
            return std::nullopt;
        }
        op.url = *url;
        return op;
    }
    if ((mode == 1 || mode == 2) && !item.cdnUri.empty()) {
        // Only web addresses: a catalogue must not point the app at local files or other schemes.
        const std::string& uri = item.cdnUri;
        if (uri.rfind("https://", 0) != 0 && uri.rfind("http://", 0) != 0) {
            LOG_WARN("[DocSync] content-delivery address of %@ is not a web address; not fetched", item.displayName);
            if (mode != 2) return std::nullopt;
            // The copy goes through mode 0, so its operation has neither viaCDN nor canFallBack
            // set and is sent with the classic headers.
            CRDocumentDownloadItem fromServer = item;
            fromServer.cdnUri.clear();
            return operationForItem(fromServer, 0);
        }
        op.url = normalizedURLStringForString(item.cdnUri);
        op.viaCDN = true;
        op.canFallBack = mode == 2;
        return op;
    }
    return std::nullopt;
}

void CRDocumentDownloadManagerDeprecated::startDownloadOperationsForDocuments(
    const std::vector<CRDocumentDownloadItem>& items, std::int64_t syncMode) {
    std::deque<Operation> operations;
    for (const auto& item : items)
        if (auto op = operationForItem(item, syncMode)) operations.push_back(std::move(*op));
    // Counts the operations, not the items: an item refused by operationForItem is not waited for,
    // and the delegate hears nothing of it.
    const std::size_t count = operations.size();
    startBatch(std::move(operations), count, nullptr, syncMode);
}

void CRDocumentDownloadManagerDeprecated::startDownloadOperationsForDocuments(std::size_t count, MoreItems more,
                                                                              std::int64_t syncMode) {
    // The caller's count covers all pages to come; receivePage takes off the items that turn out
    // to have no operation.
    startBatch({}, count, std::move(more), syncMode);
}

void CRDocumentDownloadManagerDeprecated::startBatch(std::deque<Operation> operations, std::size_t count,
                                                     MoreItems more, std::int64_t syncMode) {
    // The classic headers once per batch: reading the credentials for every
    // file would cost more than many small transfers.
    auto serverTemplate = CRRequestBuilder(m_preferences, CRServerEndpointSource::endpointOf(m_endpoint))
                              .setClassicCredentials(m_credentials)
                              .downloadRequestWithURL(std::string());
    {
        std::lock_guard lock(m_mutex);
        m_serverRequestTemplate = serverTemplate;
        // The new number makes a page still being read for the previous batch recognisable: if
        // batch 3 asked for it and m_batch is now 4, receivePage drops it.
        ++m_batch;
        m_cancelled = false;
        m_pending = std::move(operations);
        m_more = std::move(more);
        m_pageAsked = false;
        m_syncMode = syncMode;
        m_filesToDownload = count;
        m_batchActive = true;
    }
    std::weak_ptr<CRDocumentDownloadManagerDeprecated> weak = weak_from_this();
    // Posted, not called, so that startNext runs on the delegate queue alone, whichever thread
    // starts the batch.
    m_session->postToDelegateQueue([weak] {
        if (auto self = weak.lock()) self->startNext();
    });
}

std::size_t CRDocumentDownloadManagerDeprecated::filesToDownload() const {
    std::lock_guard lock(m_mutex);
    return m_filesToDownload;
}

std::size_t CRDocumentDownloadManagerDeprecated::operationsInProgress() const {
    std::lock_guard lock(m_mutex);
    std::size_t running = 0;
    // Transfers that have ended but still wait in m_active for their turn to be reported are left
    // out.
    for (const auto& active : m_active) running += active.ended ? 0 : 1;
    return running;
}

void CRDocumentDownloadManagerDeprecated::cancelDownloads() {
    std::vector<std::shared_ptr<net::URLSessionTask>> tasks;
    {
        std::lock_guard lock(m_mutex);
        if (!m_batchActive) return; // no batch: nothing to end
        m_cancelled = true;
        // Only waiting operations are taken off: with 10 files left and 4 of them pending, 6
        // remain until startNext ends the batch. The minimum keeps the unsigned count from
        // wrapping below zero.
        m_filesToDownload -= std::min(m_filesToDownload, m_pending.size());
        m_pending.clear();
        // The pages not yet asked for are not counted as waiting.
        m_more = nullptr;
        for (const auto& active : m_active)
            if (!active.ended) tasks.push_back(active.task);
    }
    // Cancelled after the lock is released, since the session callbacks take m_mutex themselves.
    for (auto& task : tasks) task->cancel();
    // Ends the batch when no transfer is left to do it.
    std::weak_ptr<CRDocumentDownloadManagerDeprecated> weak = weak_from_this();
    m_session->postToDelegateQueue([weak] {
        if (auto self = weak.lock()) self->startNext();
    });
}

CRDocumentDownloadManagerDeprecated::Active* CRDocumentDownloadManagerDeprecated::activeFor(
    const net::URLSessionTask& task) {
    // The caller must hold m_mutex and may use the pointer only while holding it, as startNext
    // removes entries. An ended entry has given up its task and no longer matches.
    for (auto& active : m_active)
        if (active.task && active.task->taskIdentifier() == task.taskIdentifier()) return &active;
    return nullptr;
}

void CRDocumentDownloadManagerDeprecated::askForPage(MoreItems more, std::int64_t mode, std::uint64_t batch) {
    std::weak_ptr<CRDocumentDownloadManagerDeprecated> weak = weak_from_this();
    m_pageQueue->async([weak, more = std::move(more), mode, batch] {
        auto page = more(); // reads the store: no lock held, no reference to the manager
        auto self = weak.lock();
        if (!self) return;
        std::deque<Operation> operations;
        std::size_t dropped = 0;
        for (const auto& item : page) {
            if (auto op = self->operationForItem(item, mode))
                operations.push_back(std::move(*op));
            else
                ++dropped;
        }
        // An empty page marks the end. A page whose items were all refused is not the last one, so
        // the test is on the page and not on the operations.
        const bool last = page.empty();
        auto shared = std::make_shared<std::deque<Operation>>(std::move(operations));
        self->m_session->postToDelegateQueue([weak, shared, dropped, last, batch] {
            if (auto self = weak.lock()) self->receivePage(std::move(*shared), dropped, last, batch);
        });
    });
}

// On the delegate queue.
void CRDocumentDownloadManagerDeprecated::receivePage(std::deque<Operation> operations, std::size_t dropped, bool last,
                                                      std::uint64_t batch) {
    {
        std::lock_guard lock(m_mutex);
        // Leaves m_pageAsked alone, because by now it belongs to the new batch, which may be
        // waiting for a page of its own.
        if (batch != m_batch) return; // a page of a batch that was replaced since
        m_pageAsked = false;
        if (last) m_more = nullptr;
        if (!m_cancelled) {
            // With 100 files announced, a page with 3 refused items lowers the count to 97, so it
            // can still reach zero.
            m_filesToDownload -= std::min(m_filesToDownload, dropped);
            for (auto& op : operations) m_pending.push_back(std::move(op));
        }
    }
    startNext();
}

// On the delegate queue.
void CRDocumentDownloadManagerDeprecated::startNext() {
    auto delegate = m_delegate.lock();
    // Each turn takes one step: report the front's end, announce the front, queue a retry, start a
    // transfer or close the batch. The loop goes on until there is no room or nothing to start, so
    // one call may report several transfers that ended behind a slow front. State is read under
    // the lock and acted on after it is released, so the delegate may call back into the manager.
    for (;;) {
        // A paged batch asks for its next page well before the queue runs
        // dry, and has it read off this queue: the read waits its turn on the
        // store's queue behind the marks' saves, and meanwhile the transfers
        // under way would end with no next one started.
        MoreItems more;
        std::int64_t mode = 0;
        std::uint64_t batch = 0;
        {
            std::lock_guard lock(m_mutex);
            if (m_more && !m_cancelled && !m_pageAsked && m_pending.size() < kRefillBelow) {
                more = m_more;
                mode = m_syncMode;
                batch = m_batch;
                // Set under the same lock as the test, so that one page at most is on its way;
                // receivePage clears it.
                m_pageAsked = true;
            }
        }
        if (more) askForPage(std::move(more), mode, batch);

        // The front's end is reported once it has ended; those behind it wait their turn.
        std::optional<Operation> ended;
        std::optional<Operation> announce;
        std::optional<Operation> retry;
        bool cancelled;
        {
            std::lock_guard lock(m_mutex);
            cancelled = m_cancelled;
            // Announcing comes first even for a transfer that has already ended, so the delegate
            // is told of the start before the end, which follows on the next turn.
            if (!m_active.empty() && !m_active.front().announced) {
                m_active.front().announced = true;
                announce = m_active.front().op;
            } else if (!m_active.empty() && m_active.front().ended) {
                ended = std::move(m_active.front().op);
                m_active.pop_front();
                if (!cancelled && ended->error && ended->canFallBack) {
                    retry = std::move(ended);
                    // A moved-from optional still holds a value; without the reset the item would
                    // also be reported as ended below.
                    ended.reset();
                }
            }
        }
        if (retry) {
            // A content-delivery download that failed is fetched again from the operator's server.
            LOG_INFO("[DocSync] content-delivery download of %@ failed; fetching it from the server",
                     retry->item.displayName);
            auto again = operationForItem(retry->item, 0);
            std::lock_guard lock(m_mutex);
            // The retry goes to the head of the queue and leaves m_filesToDownload unchanged, as
            // the file is still owed. It cannot fall back again, so a second failure is reported.
            // Without a server address the first error is reported instead.
            if (again) {
                m_pending.push_front(std::move(*again));
            } else {
                ended = std::move(retry);
            }
        }
        if (ended) {
            std::size_t remaining;
            {
                std::lock_guard lock(m_mutex);
                if (m_filesToDownload > 0) --m_filesToDownload;
                remaining = m_filesToDownload;
            }
            if (delegate) {
                // A file stored before the cancel took effect is still reported as finished. Other
                // cancelled items change the remaining count without a result of their own.
                if (ended->stored)
                    delegate->didFinishOperationWithError(ended->item, std::nullopt);
                else if (!cancelled) // a cancelled download is no failure
                    delegate->didFinishOperationWithError(ended->item, ended->error);
                delegate->didChangeOperationsInQueue(remaining);
            }
            continue;
        }
        if (announce) {
            if (delegate) delegate->didStartOperation(announce->item);
            continue;
        }
        if (retry) continue;

        // Room for another transfer.
        std::optional<Operation> next;
        {
            std::lock_guard lock(m_mutex);
            // Full slots end the call; a completing transfer will call startNext again. With room
            // but nothing pending, the batch closes only if no transfer is left in m_active and no
            // page is to come.
            if (m_active.size() >= kInFlight) return;
            if (!m_pending.empty()) {
                next = std::move(m_pending.front());
                m_pending.pop_front();
            } else if (!m_active.empty() || m_more) {
                return; // the last transfers still run, or a page is still to come
            }
        }
        if (!next) {
            {
                std::lock_guard lock(m_mutex);
                // startNext can run again after the batch has closed; this test keeps
                // didFinishLastOperation to one call per batch.
                if (!m_batchActive) return;
                m_filesToDownload = 0;
                m_batchActive = false;
            }
            if (delegate) delegate->didFinishLastOperation();
            return;
        }
        net::URLRequest request(next->url, net::CachePolicy::ReloadIgnoringLocalCacheData, 180.0);
        if (next->viaCDN) {
            // A third-party host: a plain GET, no credentials.
            request.setHTTPMethod("GET");
        } else {
            {
                std::lock_guard lock(m_mutex);
                // The template replaces the request whole, including the cache policy and timeout
                // given above, so the address and the headers are set after it.
                if (m_serverRequestTemplate) request = *m_serverRequestTemplate;
            }
            request.setURL(next->url);
            request.setValueForHTTPHeaderField(next->item.fileHash, "filehash");
        }
        // The file itself, byte for byte: its MD5 is checked, and documents are
        // compressed formats already.
        request.setValueForHTTPHeaderField(std::string("identity"), "Accept-Encoding");
        auto task = m_session->downloadTaskWithRequest(request);
        // The file is hashed as it arrives instead of being read back, and
        // written beside its place: moving it in is a rename within a folder.
        task->setDownloadDigestAlgorithm(sec::DigestAlgorithm::MD5);
        task->setDownloadDirectory(m_documentsFolder);
        {
            std::lock_guard lock(m_mutex);
            m_active.push_back(Active{std::move(*next), task});
        }
        // Resumed after the entry is in m_active, because the callbacks find their operation there
        // and ignore a task they do not know.
        task->resume();
    }
}

void CRDocumentDownloadManagerDeprecated::URLSessionDownloadTaskDidWriteDataTotalBytesWrittenTotalBytesExpectedToWrite(
    net::URLSession&, net::URLSessionTask& task, std::int64_t, std::int64_t written, std::int64_t expected) {
    std::optional<CRDocumentDownloadItem> item;
    {
        std::lock_guard lock(m_mutex);
        // Only the file the delegate was told of: the one behind it reports once it is at the front.
        if (auto* active = activeFor(task); active && active->announced) item = active->op.item;
    }
    auto delegate = m_delegate.lock();
    if (!item || !delegate) return;
    // An unknown length, given as zero or less, yields 0, and the result is capped at 1: 50 of 200
    // bytes gives 0.25.
    double fraction = expected > 0 ? std::min(1.0, double(written) / double(expected)) : 0.0;
    delegate->operationDidChangeProgress(*item, fraction, expected, written);
}

std::optional<base::Error> CRDocumentDownloadManagerDeprecated::storeFile(const Operation& op,
                                                                          net::URLSessionTask& task,
                                                                          const std::string& location,
                                                                          const std::optional<std::string>& md5) {
    // Without a digest from the transfer the file is read and hashed here. On a mismatch it is not
    // moved, and the returned error can still lead to a retry from the server in mode 2.
    auto received = md5 ? base::Result<std::string>(*md5) : sec::md5HexOfFile(location);
    if (!received) return received.error();
    if (!hashesEqual(*received, op.item.fileHash)) {
        LOG_ERROR("[DocSync] legacy MD5 checksumError displayName=%@ expected=%@ received=%@ tempPath=%@",
                  op.item.displayName, op.item.fileHash, *received, location);
        return base::Error(CRPreferences::errorDomain(), -1,
                           base::format(base::localized("MD5 checksumError. Document name: %@. Expected hash %@, "
                                                        "downloaded hash %@"),
                                        op.item.fileName, op.item.fileHash, *received));
    }
    const auto storedName = op.item.storedName(); // never none: such items get no operation
    if (!storedName) return base::Error(CRPreferences::errorDomain(), -1, base::localized("Synchronization error"));
    const fs::path target = fs::path(m_documentsFolder) / *storedName;
    bool moved = false;
    auto why = moveIntoPlace(location, target, moved);
    // The task is told whenever the file has left its location, even if the final rename then
    // failed, so this comes before the error is handled.
    if (moved) task.setDownloadFileMoved();
    if (why) {
        LOG_ERROR("[DocSync] legacy move to documents failed displayName=%@ source=%@ destination=%@ hash=%@",
                  op.item.displayName, location, target.string(), op.item.fileHash);
        return base::Error(
            CRPreferences::errorDomain(), -1, base::localized("Synchronization error"),
            base::format(base::localized("The file of %@ could not be stored: %@"), op.item.displayName, *why));
    }
    return std::nullopt;
}

void CRDocumentDownloadManagerDeprecated::URLSessionDownloadTaskDidFinishDownloadingToURL(net::URLSession&,
                                                                                          net::URLSessionTask& task,
                                                                                          const std::string& location) {
    std::optional<Operation> op;
    {
        std::lock_guard lock(m_mutex);
        // Copied, because hashing and moving the file run without the lock. The entry is looked up
        // again afterwards, since a pointer would not be valid across that gap.
        if (auto* active = activeFor(task)) op = active->op;
    }
    if (!op) return;
    auto response = std::dynamic_pointer_cast<const net::HTTPURLResponse>(task.response());
    const int status = response ? response->statusCode() : 0;
    std::optional<base::Error> error;
    // Only 200 counts as a file; a response that is not HTTP has status 0 and fails too. The body
    // of an error reply is thus never stored as a document.
    if (status != 200) {
        error = base::Error(kErrorDomain, status, base::format(base::localized("HTTP Error: %ld"), status));
    } else {
        std::optional<std::string> md5;
        if (auto digest = task.downloadDigest();
            digest && digest->size() == sec::Digest::length(sec::DigestAlgorithm::MD5))
            md5 = sec::hexString(*digest);
        error = storeFile(*op, task, location, md5);
    }
    std::lock_guard lock(m_mutex);
    if (auto* active = activeFor(task)) {
        // Records the outcome only; the entry is marked as ended when the task completes.
        active->op.error = error;
        active->op.stored = !error;
    }
}

void CRDocumentDownloadManagerDeprecated::URLSessionTaskDidCompleteWithError(net::URLSession&,
                                                                             net::URLSessionTask& task,
                                                                             const std::optional<base::Error>& error) {
    {
        std::lock_guard lock(m_mutex);
        auto* active = activeFor(task);
        if (!active) return;
        auto& op = active->op;
        // The first error stays: a 404 noted when the download finished is not replaced by a later
        // transport error.
        if (error && !op.error) op.error = error;
        // A task that ends without error, file or noted failure gets an error here, so the
        // delegate is not told of a success without a file.
        if (!error && !op.stored && !op.error)
            op.error = base::Error(kErrorDomain, 0, base::localized("The download ended without a file"));
        active->ended = true;
        active->task.reset();
    }
    // Called after the lock is released, since startNext takes m_mutex itself.
    startNext();
}

} // namespace corvane
