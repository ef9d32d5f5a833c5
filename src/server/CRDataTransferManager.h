#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/BlockOperation.h"
#include "base/Data.h"
#include "base/DispatchQueue.h"
#include "base/Error.h"
#include "base/ObserverToken.h"
#include "base/OperationQueue.h"
#include "base/Result.h"
#include "net/URLRequest.h"
#include "net/URLSession.h"
#include "server/CRAccessTokenSource.h"
#include "server/CRClassicCredentials.h"
#include "server/CRDataTransferOperation.h"
#include "server/CRDataUploadOperation.h"
#include "server/CRRequestOperation.h"
#include "server/CRDownloadOperation.h"
#include "server/CRServerEndpointSource.h"

namespace corvane {

// What a transfer manager is handed by whoever creates it.
struct CRTransferServices {
    // The session configuration (trust anchors, client identity, trust hook).
    net::URLSessionConfiguration sessionConfiguration = net::URLSessionConfiguration::defaultSessionConfiguration();
    // Where requests that need a bearer token take a fresh one from.
    std::shared_ptr<CRAccessTokenSource> tokenSource;
    // Where classic requests take the user's credentials from (the settings
    // store when none is handed down).
    CRClassicCredentials::Source classicCredentials;
    // The server of the moment (none: no server, and requests stay unaddressed).
    std::shared_ptr<const CRServerEndpointSource> endpoint;

    CRServerEndpoint currentEndpoint() const { return CRServerEndpointSource::endpointOf(endpoint); }
};

// Runs one batch of HTTP transfers strictly one after another over a URL
// session of its own, forwards the session's events to the operation that owns
// each task, and tells its owner once when the batch has ended or was
// cancelled. Owners may drop their reference after appending: the batch keeps
// the manager alive until it ends.
class CRDataTransferManager : public net::URLSessionDelegate,
                              public std::enable_shared_from_this<CRDataTransferManager> {
public:
    using CompletionHandler = std::function<void(std::optional<base::Error>)>;
    using ParameterList = std::vector<std::vector<std::string>>;
    using RequestCompletion = std::function<void(base::Result<net::URLRequest>)>;

    using Services = CRTransferServices;

    static std::shared_ptr<CRDataTransferManager> create(CompletionHandler completionHandler = nullptr,
                                                         Services services = {});
    ~CRDataTransferManager() override;

    std::int64_t operationsInProgress() const;
    base::OperationQueue& queue() { return *m_queue; }
    std::shared_ptr<net::URLSession> session();
    void setCompletionHandler(CompletionHandler handler);
    virtual base::Error cancellationError() const;

    // Holds back the start of this manager's transfers while its owner adds
    // several one by one: otherwise a fast first transfer can end the batch,
    // and report it, before the next one is added. Transfers start once the
    // last hold is gone. The hold keeps the manager alive.
    class StartHold {
    public:
        StartHold(StartHold&& other) noexcept : m_manager(std::move(other.m_manager)) {}
        StartHold& operator=(StartHold&&) = delete;
        StartHold(const StartHold&) = delete;
        ~StartHold();

    private:
        friend class CRDataTransferManager;
        explicit StartHold(std::shared_ptr<CRDataTransferManager> manager);
        std::shared_ptr<CRDataTransferManager> m_manager;
    };
    [[nodiscard]] StartHold holdStarts();

    void appendOperation(const std::shared_ptr<CRDataTransferOperation>& operation);
    // Appends all as one batch: none starts before the last is in.
    void appendOperations(const std::vector<std::shared_ptr<CRDataTransferOperation>>& operations);
    void cancelAll();

    std::shared_ptr<CRRequestOperation> addWithRequestCompletionBlock(const net::URLRequest& request,
                                                                      CRRequestCompletionBlock completion);
    std::shared_ptr<CRDownloadOperation> download(const std::string& url, const std::string& destinationFileURL,
                                                  CRDownloadProgressBlock progress,
                                                  CRDownloadCompletionBlock completion);
    std::shared_ptr<CRDownloadOperation> downloadOperation(const net::URLRequest& request,
                                                           const std::string& destinationFileURL,
                                                           CRDownloadProgressBlock progress,
                                                           CRDownloadCompletionBlock completion);
    std::shared_ptr<CRDownloadOperation> downloadOperationWithStartedBlock(const net::URLRequest& request,
                                                                           const std::string& destinationFileURL,
                                                                           CRDownloadStartedBlock started,
                                                                           CRDownloadProgressBlock progress,
                                                                           CRDownloadCompletionBlock completion);
    // As above, not appended.
    std::shared_ptr<CRDownloadOperation> makeDownloadOperation(const net::URLRequest& request,
                                                               const std::string& destinationFileURL,
                                                               CRDownloadStartedBlock started,
                                                               CRDownloadProgressBlock progress,
                                                               CRDownloadCompletionBlock completion);
    std::shared_ptr<CRDataUploadOperation> uploadFileOperation(const net::URLRequest& request,
                                                               const std::string& sourceFileURL,
                                                               CRUploadStartedBlock started,
                                                               CRUploadProgressBlock progress,
                                                               CRUploadCompletionBlock completion);
    std::shared_ptr<CRDataUploadOperation> uploadDataOperation(const net::URLRequest& request, base::Data data,
                                                               CRUploadStartedBlock started,
                                                               CRUploadProgressBlock progress,
                                                               CRUploadCompletionBlock completion);
    // As `uploadDataOperation`, not appended.
    std::shared_ptr<CRDataUploadOperation> createUploadOperationWithRequestDataUploadStartedBlockUploadProgressBlockUploadCompletionBlock(
        const net::URLRequest& request, base::Data data, CRUploadStartedBlock started,
        CRUploadProgressBlock progress, CRUploadCompletionBlock completion);

    // A multipart/form-data POST: text fields, then the file part named "file",
    // carrying `accessToken` as its bearer token.
    base::Result<net::URLRequest> createMultiPartFormDataRequestWithUrlForUploadFileNameWithError(
        const std::string& url, const std::string& fileURL, const std::optional<std::string>& uploadFileName,
        const std::optional<ParameterList>& parameters, const std::string& accessToken);
    base::Result<net::URLRequest> createMultiPartFormDataRequestWithUrlForMimeTypeUploadFileNameWith(
        const std::string& url, const base::Data& fileData, const std::optional<std::string>& mimeType,
        const std::string& uploadFileName, const std::optional<ParameterList>& parameters,
        const std::string& accessToken);
    // The same request with a fresh token of the manager's token source; the
    // completion hears the token source's error when it has none.
    void multiPartFormDataRequestWithUrlForUploadFileName(const std::string& url, const std::string& fileURL,
                                                         const std::optional<std::string>& uploadFileName,
                                                         const std::optional<ParameterList>& parameters,
                                                         RequestCompletion completion);
    static std::string mimeTypeForFile(const std::string& nameOrPath);

    // Session events, forwarded to the operation of the task.
    void URLSessionTaskDidCompleteWithError(net::URLSession&, net::URLSessionTask&,
                                            const std::optional<base::Error>&) override;
    void URLSessionDataTaskDidReceiveData(net::URLSession&, net::URLSessionTask&, const base::Data&) override;
    void URLSessionTaskDidSendBodyDataTotalBytesSentTotalBytesExpectedToSend(net::URLSession&, net::URLSessionTask&,
                                                                            std::int64_t, std::int64_t,
                                                                            std::int64_t) override;
    void URLSessionDownloadTaskDidFinishDownloadingToURL(net::URLSession&, net::URLSessionTask&,
                                                         const std::string&) override;
    void URLSessionDownloadTaskDidWriteDataTotalBytesWrittenTotalBytesExpectedToWrite(net::URLSession&,
                                                                                      net::URLSessionTask&,
                                                                                      std::int64_t, std::int64_t,
                                                                                      std::int64_t) override;

protected:
    CRDataTransferManager();
    // Text of the cancellation error; the subclasses give their own.
    virtual std::string cancellationText() const { return "Data transfer cancelled"; }

    template <class T>
    static std::shared_ptr<T> makeManager(CompletionHandler handler, Services services) {
        auto manager = std::shared_ptr<T>(new T());
        manager->m_completionHandler = std::move(handler);
        manager->m_services = std::move(services);
        return manager;
    }

private:
    std::shared_ptr<CRDataTransferOperation> operationFor(const net::URLSessionTask& task) const;
    void operationFinished(std::uint64_t batch, const base::Operation* operation);
    void batchEnded(std::uint64_t batch);

    enum class BatchState { Idle, Running, Ended };

    mutable std::mutex m_mutex;
    BatchState m_batchState = BatchState::Idle;
    std::map<std::int64_t, std::shared_ptr<CRDataTransferOperation>> m_operations;
    // The batch under way: its number, and the operations appended to it that
    // have not finished, each with its observation. The batch ends when the
    // last one finishes (a count, not one operation depending on all the
    // others, which costs the square of the batch's size).
    std::uint64_t m_batch = 0;
    std::map<const base::Operation*, base::ObserverToken> m_unfinished;
    // The manager itself while a batch runs: owners may let go after appending.
    std::shared_ptr<CRDataTransferManager> m_keepAlive;
    // Where the operations start and the session's events run: one serial
    // queue, so that the next transfer starts from the event that ended the
    // last one without waking another thread.
    std::shared_ptr<base::DispatchQueue> m_serialQueue;
    std::mutex m_holdMutex; // only around the hold count and the queue's suspension
    int m_startHolds = 0;
    std::unique_ptr<base::OperationQueue> m_queue;
    std::shared_ptr<net::URLSession> m_session;
    CompletionHandler m_completionHandler;
    Services m_services;
};

} // namespace corvane
