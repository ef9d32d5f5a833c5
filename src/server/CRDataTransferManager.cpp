/*
 * Queues HTTP transfers one at a time and reports the end of each batch once. The factory methods
 * make an operation with its session task, and appendOperations counts and observes it before
 * handing it to the queue. Session events come back through the delegate methods, which find the
 * operation by task identifier. When the last counted operation finishes, operationFinished queues
 * batchEnded, which drops the session and calls the completion handler; cancelAll reports in its
 * place when it comes first. The batch state, both operation maps and the session share m_mutex,
 * which is released before handlers or operations are called.
 */
#include "server/CRDataTransferManager.h"

#include <filesystem>
#include <fstream>
#include <random>

#include "log/Log.h"
#include "net/MimeType.h"
#include "net/URLError.h"
#include "server/CRResponse.h"

namespace corvane {

namespace {

// A random UUID in its textual form, upper-case hex in groups 8-4-4-4-12.
std::string newBoundary() {
    // One generator per thread, seeded at its first use there, so concurrent callers need no lock.
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    std::uint64_t hi = rng(), lo = rng();
    // Sets the four version bits to 4, so the third group always begins with "4". The next line
    // sets the top two bits of `lo` to binary 10: a leading FFFF becomes 3FFF and then BFFF, so
    // the fourth group begins with 8, 9, A or B.
    hi = (hi & 0xFFFFFFFFFFFF0FFFULL) | 0x0000000000004000ULL;
    lo = (lo & 0x3FFFFFFFFFFFFFFFULL) | 0x8000000000000000ULL;
    // 32 hex digits, 4 hyphens and the terminating zero make 37.
    char text[37];
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%04X-%012llX", static_cast<unsigned>(hi >> 32),
                  static_cast<unsigned>((hi >> 16) & 0xFFFF), static_cast<unsigned>(hi & 0xFFFF),
                  static_cast<unsigned>(lo >> 48), static_cast<unsigned long long>(lo & 0xFFFFFFFFFFFFULL));
    return text;
}

// Names and file names go into quoted header parameters: quotation marks and
// line breaks are percent-encoded so that no name can end the quote or add a header.
std::string quotedParameter(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '"') out += "%22";
        else if (c == '\r') out += "%0D";
        else if (c == '\n') out += "%0A";
        else out += c;
    }
    return out;
}

void append(base::Data& body, const std::string& text) { body.insert(body.end(), text.begin(), text.end()); }

} // namespace

// ---- construction

CRDataTransferManager::CRDataTransferManager()
    : m_serialQueue(base::DispatchQueue::makeSerial("CRDataTransfer")),
      m_queue(std::make_unique<base::OperationQueue>("CRDataTransfer")) {
    // With a single slot, a transfer begins only after the one before it has finished. The
    // end-of-batch block relies on this too, as it goes through the same queue.
    m_queue->setMaxConcurrentOperationCount(1);
    m_queue->setUnderlyingQueue(*m_serialQueue);
}

CRDataTransferManager::~CRDataTransferManager() {
    // The session hands a task's end to its operation through this manager
    // alone (it holds the manager weakly): a transfer still under way when
    // the manager goes (after cancelAll let it go) would never end, and would
    // hold its operation queue, the later operations and the session with it.
    // Each ends here as cancelled, as its task would have reported.
    std::map<std::int64_t, std::shared_ptr<CRDataTransferOperation>> unreported;
    std::shared_ptr<net::URLSession> session;
    {
        std::lock_guard lock(m_mutex);
        // Both are taken out under the lock and used after it, because ending an operation runs
        // its callbacks, which must not meet a held mutex.
        unreported.swap(m_operations);
        session = m_session;
    }
    if (!session) return;
    for (auto& [identifier, operation] : unreported) {
        auto task = operation->task();
        if (!task) continue;
        operation->cancel();
        operation->URLSessionTaskDidCompleteWithError(
            *session, *task, net::urlError(net::URLErrorCode::kCancelled, task->originalRequest().url()));
    }
}

std::shared_ptr<CRDataTransferManager> CRDataTransferManager::create(CompletionHandler completionHandler,
                                                                     Services services) {
    return makeManager<CRDataTransferManager>(std::move(completionHandler), std::move(services));
}

// ---- state

std::int64_t CRDataTransferManager::operationsInProgress() const {
    std::lock_guard lock(m_mutex);
    return static_cast<std::int64_t>(m_operations.size());
}

// Makes the session on first use rather than in the constructor: shared_from_this needs an
// existing shared owner, and makeManager fills in m_services only after construction. Later calls
// return the same session until batchEnded takes it away.
std::shared_ptr<net::URLSession> CRDataTransferManager::session() {
    std::lock_guard lock(m_mutex);
    if (!m_session) {
        // A copy is changed, so the configuration handed in stays as it was for the session of a
        // later batch.
        net::URLSessionConfiguration config = m_services.sessionConfiguration;
        config.delegateQueueLabel = "CRDataTransfer";
        config.delegateQueue = m_serialQueue;
        m_session = net::URLSession::make(config, shared_from_this());
    }
    return m_session;
}

void CRDataTransferManager::setCompletionHandler(CompletionHandler handler) {
    // The handler is read when a batch ends or is cancelled, so one set while transfers are
    // running replaces the old one for that same batch.
    std::lock_guard lock(m_mutex);
    m_completionHandler = std::move(handler);
}

base::Error CRDataTransferManager::cancellationError() const {
    return CRResponse::makeError(cancellationText(), cancellationText(), -1);
}

// ---- queueing

void CRDataTransferManager::appendOperation(const std::shared_ptr<CRDataTransferOperation>& operation) {
    appendOperations({operation});
}

CRDataTransferManager::StartHold::StartHold(std::shared_ptr<CRDataTransferManager> manager)
    : m_manager(std::move(manager)) {
    std::lock_guard lock(m_manager->m_holdMutex);
    // Only the step from 0 to 1 suspends the queue, and only the step back to 0 resumes it. With
    // two holds the count goes 0, 1, 2, 1, 0, and transfers stay back until the second release.
    // The mutex covers count and suspension together; otherwise a release crossing a new hold
    // could leave the queue running while held.
    if (m_manager->m_startHolds++ == 0) m_manager->m_queue->setSuspended(true);
}

CRDataTransferManager::StartHold::~StartHold() {
    // A hold that was moved from has no manager and must not lower the count a second time.
    // Otherwise the lock ends with this body, before the member reference goes, so the mutex is
    // released before the manager can be destroyed.
    if (!m_manager) return;
    std::lock_guard lock(m_manager->m_holdMutex);
    if (--m_manager->m_startHolds == 0) m_manager->m_queue->setSuspended(false);
}

CRDataTransferManager::StartHold CRDataTransferManager::holdStarts() {
    return StartHold(shared_from_this());
}

void CRDataTransferManager::appendOperations(const std::vector<std::shared_ptr<CRDataTransferOperation>>& operations) {
    std::vector<std::shared_ptr<CRDataTransferOperation>> accepted;
    for (const auto& operation : operations) {
        if (!operation) continue;
        if (!operation->task()) {
            // A programming error of the caller; the operation would never end, so it is refused.
            LOG_ERROR("[DataTransfer] operation appended without a task; refused");
            continue;
        }
        accepted.push_back(operation);
    }
    // With nothing accepted no batch may start: it would have no operation whose finish ends it,
    // and m_keepAlive would hold the manager for good.
    if (accepted.empty()) return;
    std::uint64_t batch;
    {
        std::lock_guard lock(m_mutex);
        // An idle or ended manager opens a new batch here, while a running one takes the
        // operations into its current batch. The new number makes late notices from an earlier
        // batch recognisable, so that they cannot end this one.
        if (m_batchState != BatchState::Running) {
            ++m_batch;
            m_unfinished.clear();
            m_batchState = BatchState::Running;
            m_keepAlive = shared_from_this();
        }
        batch = m_batch;
        // All are counted before the first can start, so the batch never ends
        // between two of them, nor between a transfer and the one its
        // completion block appends.
        for (const auto& operation : accepted) {
            m_operations[operation->task()->taskIdentifier()] = operation;
            // The token is still empty, since observing happens outside the lock; the entry alone
            // is enough to keep the batch open.
            m_unfinished.emplace(operation.get(), base::ObserverToken());
        }
    }
    // The observer holds the manager weakly. A strong reference would form a ring, as the manager
    // itself owns the operations and their observation tokens.
    std::weak_ptr<CRDataTransferManager> weak = weak_from_this();
    for (const auto& operation : accepted) {
        const base::Operation* key = operation.get();
        auto token = operation->addObserver([weak, batch, key](base::Operation::State changed, bool, bool finished) {
            if (changed != base::Operation::State::Finished || !finished) return;
            if (auto self = weak.lock()) self->operationFinished(batch, key);
        });
        {
            std::lock_guard lock(m_mutex);
            auto it = m_unfinished.find(key);
            // If the operation has finished meanwhile, its entry is gone and the token is not
            // stored; it then ends with this pass of the loop, after the lock is released.
            if (batch == m_batch && it != m_unfinished.end()) it->second = std::move(token);
        }
        // The observer may have reported the same finish already. That does no harm:
        // operationFinished acts only while the entry exists, and the first call removes it.
        if (operation->isFinished()) operationFinished(batch, key); // it finished before it was observed
    }
    // Queued last, once all are counted and observed, because an operation may start as soon as it
    // is added.
    for (const auto& operation : accepted) m_queue->addOperation(operation);
}

// Counts one operation out of its batch and queues the end when none is left. With three
// operations the count goes 3, 2, 1, 0, and only the last step reaches addOperation below. A
// notice with an old batch number, or for an operation already counted out, is ignored.
void CRDataTransferManager::operationFinished(std::uint64_t batch, const base::Operation* operation) {
    base::ObserverToken released; // outside the lock
    {
        std::lock_guard lock(m_mutex);
        if (batch != m_batch) return;
        auto it = m_unfinished.find(operation);
        if (it == m_unfinished.end()) return;
        released = std::move(it->second);
        m_unfinished.erase(it);
        if (!m_unfinished.empty() || m_batchState != BatchState::Running) return;
    }
    // The end runs as an operation of the queue, after the finished one has
    // left it, as the transfers' own operations do.
    auto self = shared_from_this();
    // The block holds the manager strongly, so it still exists when the block runs. It carries the
    // batch number so that batchEnded can tell whether that batch is still the current one.
    m_queue->addOperation(base::BlockOperation::create([self, batch] { self->batchEnded(batch); }));
}

void CRDataTransferManager::batchEnded(std::uint64_t batch) {
    std::shared_ptr<net::URLSession> session;
    CompletionHandler handler;
    std::shared_ptr<CRDataTransferManager> keepAlive; // released last
    {
        std::lock_guard lock(m_mutex);
        // Another operation may have joined the batch since its end was queued.
        if (batch != m_batch || m_batchState != BatchState::Running || !m_unfinished.empty()) return;
        // Set before the handler is called, so a handler that appends new operations opens a fresh
        // batch instead of joining this one.
        m_batchState = BatchState::Ended;
        keepAlive = std::move(m_keepAlive);
        handler = m_completionHandler;
        // The next batch of this manager, if any, gets a fresh session.
        session = std::move(m_session);
        m_session = nullptr;
    }
    if (session) session->finishTasksAndInvalidate();
    // No error is passed even if single transfers failed: the handler hears only that the batch is
    // over, and failures are a matter for the operations' own blocks.
    if (handler) handler(std::nullopt);
}

void CRDataTransferManager::cancelAll() {
    // Dropping m_keepAlive below may remove the last other reference, so this one carries the
    // manager through the rest of the call. Locking the weak pointer gives null where
    // shared_from_this would throw.
    std::shared_ptr<CRDataTransferManager> keepAlive = weak_from_this().lock(); // released last
    CompletionHandler handler;
    bool report = false;
    std::map<const base::Operation*, base::ObserverToken> released; // outside the lock
    {
        std::lock_guard lock(m_mutex);
        // One completion per batch: a batch that ended or was cancelled already is not reported again.
        report = m_batchState != BatchState::Ended;
        m_batchState = BatchState::Ended;
        // With the entries gone, operations that finish through the cancellation are no longer
        // counted, so batchEnded is not queued and the handler does not hear a second, successful
        // end.
        released.swap(m_unfinished);
        m_keepAlive.reset();
        handler = m_completionHandler;
    }
    // Called without the lock, because a cancelled operation may finish at once and its observer
    // takes m_mutex. The session and m_operations are left in place, so that cancelled tasks can
    // still report their end to their operations.
    m_queue->cancelAllOperations();
    if (report && handler) handler(cancellationError());
}

// ---- transfers

std::shared_ptr<CRRequestOperation> CRDataTransferManager::addWithRequestCompletionBlock(
    const net::URLRequest& request, CRRequestCompletionBlock completion) {
    auto op = CRRequestOperation::create(session());
    // The task has to exist before the append, which refuses an operation without one and files it
    // under the task's identifier.
    op->createDataTask(request, std::move(completion));
    appendOperation(op);
    return op;
}

std::shared_ptr<CRDownloadOperation> CRDataTransferManager::download(const std::string& url,
                                                                     const std::string& destinationFileURL,
                                                                     CRDownloadProgressBlock progress,
                                                                     CRDownloadCompletionBlock completion) {
    net::URLRequest request(url, net::CachePolicy::UseProtocolCachePolicy, 60.0);
    return downloadOperation(request, destinationFileURL, std::move(progress), std::move(completion));
}

std::shared_ptr<CRDownloadOperation> CRDataTransferManager::downloadOperation(const net::URLRequest& request,
                                                                              const std::string& destinationFileURL,
                                                                              CRDownloadProgressBlock progress,
                                                                              CRDownloadCompletionBlock completion) {
    return downloadOperationWithStartedBlock(request, destinationFileURL, nullptr, std::move(progress),
                                             std::move(completion));
}

std::shared_ptr<CRDownloadOperation> CRDataTransferManager::downloadOperationWithStartedBlock(
    const net::URLRequest& request, const std::string& destinationFileURL, CRDownloadStartedBlock started,
    CRDownloadProgressBlock progress, CRDownloadCompletionBlock completion) {
    // Making and appending are separate steps, so a caller can make several downloads and hand
    // them to appendOperations as one batch.
    auto op = makeDownloadOperation(request, destinationFileURL, std::move(started), std::move(progress),
                                    std::move(completion));
    appendOperation(op);
    return op;
}

// Prepares the operation completely but leaves it uncounted: until it is appended, session events
// for its task find no operation and are dropped.
std::shared_ptr<CRDownloadOperation> CRDataTransferManager::makeDownloadOperation(
    const net::URLRequest& request, const std::string& destinationFileURL, CRDownloadStartedBlock started,
    CRDownloadProgressBlock progress, CRDownloadCompletionBlock completion) {
    auto s = session();
    auto op = CRDownloadOperation::create();
    op->destinationFileURL = destinationFileURL;
    op->downloadStartedBlock = std::move(started);
    op->progressBlock = std::move(progress);
    op->downloadCompletionBlock = std::move(completion);
    op->request = request;
    auto task = s->downloadTaskWithRequest(request);
    // The file arrives beside its destination, so that moving it into place
    // is a rename within one folder.
    task->setDownloadDirectory(std::filesystem::path(destinationFileURL).parent_path().string());
    op->setTask(std::move(task));
    op->downloadResult = std::make_shared<CRDownloadResult>();
    return op;
}

std::shared_ptr<CRDataUploadOperation> CRDataTransferManager::uploadFileOperation(const net::URLRequest& request,
                                                                                  const std::string& sourceFileURL,
                                                                                  CRUploadStartedBlock started,
                                                                                  CRUploadProgressBlock progress,
                                                                                  CRUploadCompletionBlock completion) {
    auto s = session();
    // The operation gets the source path as well as the task, so both must be given the same file.
    auto op = CRDataUploadOperation::createWithSourceFile(sourceFileURL);
    op->uploadStartedBlock = std::move(started);
    op->uploadProgressBlock = std::move(progress);
    op->uploadCompletionBlock = std::move(completion);
    op->request = request;
    op->setTask(s->uploadTaskWithRequestFromFile(request, sourceFileURL));
    appendOperation(op);
    return op;
}

std::shared_ptr<CRDataUploadOperation> CRDataTransferManager::uploadDataOperation(const net::URLRequest& request,
                                                                                  base::Data data,
                                                                                  CRUploadStartedBlock started,
                                                                                  CRUploadProgressBlock progress,
                                                                                  CRUploadCompletionBlock completion) {
    auto op = createUploadOperationWithRequestDataUploadStartedBlockUploadProgressBlockUploadCompletionBlock(
        request, std::move(data), std::move(started), std::move(progress), std::move(completion));
    appendOperation(op);
    return op;
}

std::shared_ptr<CRDataUploadOperation>
CRDataTransferManager::createUploadOperationWithRequestDataUploadStartedBlockUploadProgressBlockUploadCompletionBlock(
    const net::URLRequest& request, base::Data data, CRUploadStartedBlock started, CRUploadProgressBlock progress,
    CRUploadCompletionBlock completion) {
    auto s = session();
    auto op = CRDataUploadOperation::create();
    op->uploadStartedBlock = std::move(started);
    op->uploadProgressBlock = std::move(progress);
    op->uploadCompletionBlock = std::move(completion);
    op->request = request;
    // The bytes are moved into the task, so `data` must not be used after this line.
    op->setTask(s->uploadTaskWithRequestFromData(request, std::move(data)));
    return op;
}

// ---- multipart

base::Result<net::URLRequest> CRDataTransferManager::createMultiPartFormDataRequestWithUrlForUploadFileNameWithError(
    const std::string& url, const std::string& fileURL, const std::optional<std::string>& uploadFileName,
    const std::optional<ParameterList>& parameters, const std::string& accessToken) {
    // The MIME type follows the name that is sent, not the file on disk: "/tmp/x1" uploaded as
    // "report.pdf" is typed by the extension "pdf".
    std::string name = uploadFileName.value_or(std::filesystem::path(fileURL).filename().string());
    std::string mime = mimeTypeForFile(name);
    std::ifstream in(fileURL, std::ios::binary);
    // A failed open need not set errno; when it is 0, ENOENT stands in, so the error does not
    // carry a code that means success.
    if (!in) return base::posixError(errno ? errno : ENOENT, fileURL);
    // Reads the whole file into memory. The extra parentheses around the first argument keep the
    // line from being parsed as a function declaration.
    base::Data bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return base::posixError(EIO, fileURL);
    return createMultiPartFormDataRequestWithUrlForMimeTypeUploadFileNameWith(url, bytes, mime, name, parameters,
                                                                              accessToken);
}

void CRDataTransferManager::multiPartFormDataRequestWithUrlForUploadFileName(
    const std::string& url, const std::string& fileURL, const std::optional<std::string>& uploadFileName,
    const std::optional<ParameterList>& parameters, RequestCompletion completion) {
    auto source = m_services.tokenSource;
    if (!source) {
        completion(CRAccessTokenSource::unavailableError());
        return;
    }
    // The manager may be gone when the token arrives; the request needs nothing of it but a static helper.
    std::weak_ptr<CRDataTransferManager> weak = weak_from_this();
    // The arguments are captured by value because the token may arrive after the caller has
    // returned. The file is opened only then, so it must still exist at that time.
    source->acquireTokenWithCompletionHandler([weak, url, fileURL, uploadFileName, parameters,
                                               completion](std::optional<std::string> token,
                                                           std::optional<base::Error> error) {
        auto self = weak.lock();
        if (!self) return completion(CRResponse::makeError("Error", "The transfer was ended", -1));
        // An error wins over a token delivered with it, and an empty token counts as none, so no
        // request is built with a blank bearer value.
        if (error) return completion(*error);
        if (!token || token->empty()) return completion(CRAccessTokenSource::unavailableError());
        completion(self->createMultiPartFormDataRequestWithUrlForUploadFileNameWithError(url, fileURL, uploadFileName,
                                                                                         parameters, *token));
    });
}

base::Result<net::URLRequest> CRDataTransferManager::createMultiPartFormDataRequestWithUrlForMimeTypeUploadFileNameWith(
    const std::string& url, const base::Data& fileData, const std::optional<std::string>& mimeType,
    const std::string& uploadFileName, const std::optional<ParameterList>& parameters, const std::string& accessToken) {
    // All fields are checked before anything is built, since the loop below reads element[0] and
    // element[1] unchecked. Entries after the second are ignored.
    if (parameters)
        for (const auto& element : *parameters)
            if (element.size() < 2)
                return CRResponse::makeError("Error", "A form field needs a name and a value", -1);
    // The type goes into its header line unquoted, so a line break in it would start another
    // header or end the header block.
    if (mimeType && mimeType->find_first_of("\r\n") != std::string::npos)
        return CRResponse::makeError("Error", "Invalid MIME type", -1);

    // The file's bytes are not searched for the boundary; its random bits make a chance match
    // practically impossible.
    const std::string boundary = newBoundary();
    net::URLRequest request(url, net::CachePolicy::UseProtocolCachePolicy, 60.0);
    request.setHTTPMethod("POST");
    request.setValueForHTTPHeaderField("Bearer " + accessToken, "Authorization");
    request.setValueForHTTPHeaderField("multipart/form-data; boundary=" + boundary, "Content-Type");

    base::Data body;
    // The 512 is only headroom for boundaries and headers; the body still grows if long fields
    // need more.
    body.reserve(fileData.size() + 512);
    if (parameters && !parameters->empty()) {
        for (const auto& element : *parameters) {
            append(body, "--" + boundary + "\r\n");
            append(body, "Content-Disposition: form-data; name=\"" + quotedParameter(element[0]) + "\"\r\n");
            append(body, "Content-Type: text/plain; charset=UTF-8\r\n");
            append(body, "Content-Transfer-Encoding: 8bit\r\n\r\n");
            // The value is sent unescaped, as it stands in the part's body and not in a header.
            // The line break after it belongs to the next boundary line, not to the value.
            append(body, element[1] + "\r\n");
        }
    } else {
        // Without fields, an empty line stands ahead of the first boundary; multipart readers skip
        // what precedes it.
        append(body, "\r\n");
    }
    append(body, "--" + boundary + "\r\n");
    append(body, "Content-Disposition: form-data; name=\"file\"; filename=\"" + quotedParameter(uploadFileName) +
                     "\"\r\n");
    if (mimeType) append(body, "Content-Type: " + *mimeType + "\r\n");
    // The empty line ends the part's headers and is needed with or without a Content-Type.
    append(body, "\r\n");
    body.insert(body.end(), fileData.begin(), fileData.end());
    // The leading line break belongs to the delimiter, so the file's bytes arrive unchanged, and
    // the two hyphens after the boundary mark the end of the last part.
    append(body, "\r\n--" + boundary + "--\r\n");
    // The size must be taken before the next line moves the body away.
    request.setValueForHTTPHeaderField(std::to_string(body.size()), "Content-Length");
    request.setHTTPBody(std::move(body));
    return request;
}

std::string CRDataTransferManager::mimeTypeForFile(const std::string& nameOrPath) {
    std::string last = std::filesystem::path(nameOrPath).filename().string();
    auto dot = last.rfind('.');
    // Only the text after the last dot counts: "a.tar.gz" gives "gz", while "README" and "notes."
    // give an empty extension.
    std::string ext = dot == std::string::npos ? std::string() : last.substr(dot + 1);
    if (ext == "erp") return "application/zip";
    return net::mimeTypeForExtension(ext).value_or("application/octet-stream");
}

// ---- session events

std::shared_ptr<CRDataTransferOperation> CRDataTransferManager::operationFor(const net::URLSessionTask& task) const {
    std::lock_guard lock(m_mutex);
    auto it = m_operations.find(task.taskIdentifier());
    // Returns a shared reference, so the operation outlives the lock even if another thread
    // removes its entry. The result is null for a task that was not appended or has already
    // completed.
    return it == m_operations.end() ? nullptr : it->second;
}

void CRDataTransferManager::URLSessionTaskDidCompleteWithError(net::URLSession& session, net::URLSessionTask& task,
                                                               const std::optional<base::Error>& error) {
    auto op = operationFor(task);
    if (!op) return;
    // The operation hears of its end before its entry goes, so operationsInProgress still counts
    // it during this call. The lock is not held, which leaves its completion block free to append
    // more transfers.
    op->URLSessionTaskDidCompleteWithError(session, task, error);
    std::lock_guard lock(m_mutex);
    auto it = m_operations.find(task.taskIdentifier());
    // Looked up afresh because the map may have changed during the call; the entry is erased only
    // if it still belongs to this operation.
    if (it != m_operations.end() && it->second == op) m_operations.erase(it);
}

void CRDataTransferManager::URLSessionDataTaskDidReceiveData(net::URLSession& session, net::URLSessionTask& task,
                                                             const base::Data& data) {
    // Data for a task without an entry is dropped.
    if (auto op = operationFor(task)) op->URLSessionDataTaskDidReceiveData(session, task, data);
}

void CRDataTransferManager::URLSessionTaskDidSendBodyDataTotalBytesSentTotalBytesExpectedToSend(
    net::URLSession& session, net::URLSessionTask& task, std::int64_t sent, std::int64_t total, std::int64_t expected) {
    if (auto op = operationFor(task))
        op->URLSessionTaskDidSendBodyDataTotalBytesSentTotalBytesExpectedToSend(session, task, sent, total, expected);
}

void CRDataTransferManager::URLSessionDownloadTaskDidFinishDownloadingToURL(net::URLSession& session,
                                                                            net::URLSessionTask& task,
                                                                            const std::string& location) {
    // The cast gives null both for an unknown task and for an operation that is not a download, so
    // either event is ignored.
    if (auto op = std::dynamic_pointer_cast<CRDownloadOperation>(operationFor(task)))
        op->URLSessionDownloadTaskDidFinishDownloadingToURL(session, task, location);
}

void CRDataTransferManager::URLSessionDownloadTaskDidWriteDataTotalBytesWrittenTotalBytesExpectedToWrite(
    net::URLSession& session, net::URLSessionTask& task, std::int64_t written, std::int64_t total,
    std::int64_t expected) {
    // Progress takes the same route as the finished file: only a download operation receives it.
    if (auto op = std::dynamic_pointer_cast<CRDownloadOperation>(operationFor(task)))
        op->URLSessionDownloadTaskDidWriteDataTotalBytesWrittenTotalBytesExpectedToWrite(session, task, written,
                                                                                         total, expected);
}

} // namespace corvane
