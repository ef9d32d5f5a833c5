/*
 * Declares an upload operation that callers configure through public fields before it is queued.
 * The blocks are optional: an empty one is skipped. The reply state is private and read through
 * getters that lock, while the public fields have no lock and need to be set before the operation
 * starts.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "net/URLRequest.h"
#include "server/CRDataTransferOperation.h"
#include "server/CRResponse.h"

namespace corvane {

using CRUploadStartedBlock = std::function<void()>;
using CRUploadProgressBlock = std::function<void(std::int64_t bytesSent, std::int64_t totalBytesSent,
                                                 std::int64_t totalBytesExpectedToSend)>;
using CRUploadCompletionBlock = std::function<void(std::shared_ptr<CRResponse>)>;

// An upload task (from a file or from bytes) with started, progress and completion blocks.
class CRDataUploadOperation : public CRDataTransferOperation {
public:
    static std::shared_ptr<CRDataUploadOperation> create();
    static std::shared_ptr<CRDataUploadOperation> createWithSourceFile(std::string sourceFileURL);

    // Passed to CRResponse with the reply at completion; what gets sent is decided by the task
    // given to setTask().
    std::optional<net::URLRequest> request;
    std::optional<std::string> sourceFileURL;
    CRUploadStartedBlock uploadStartedBlock;
    CRUploadProgressBlock uploadProgressBlock;
    CRUploadCompletionBlock uploadCompletionBlock;
    // Null until the task completes, then set for failed replies too, before uploadCompletionBlock
    // runs.
    std::shared_ptr<CRResponse> uploadResponse() const;
    // Returns a copy of the bytes so far, so a call during the transfer can see a partial body.
    std::optional<base::Data> receivedData() const;

    void URLSessionDataTaskDidReceiveData(net::URLSession&, net::URLSessionTask&, const base::Data& data) override;
    void URLSessionTaskDidSendBodyDataTotalBytesSentTotalBytesExpectedToSend(net::URLSession&, net::URLSessionTask&,
                                                                            std::int64_t bytesSent,
                                                                            std::int64_t totalBytesSent,
                                                                            std::int64_t totalBytesExpectedToSend) override;
    void URLSessionTaskDidCompleteWithError(net::URLSession&, net::URLSessionTask& task,
                                            const std::optional<base::Error>& error) override;

protected:
    // Protected, so outside code goes through create() and gets an instance already owned by a
    // shared_ptr.
    CRDataUploadOperation() = default;
    void main() override;

private:
    mutable std::mutex m_replyMutex;
    std::shared_ptr<CRResponse> m_uploadResponse;
    std::optional<base::Data> m_receivedData;
};

} // namespace corvane
