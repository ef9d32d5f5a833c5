/*
 * Follows an upload and gathers the server's reply. Received chunks are appended to one buffer; on
 * completion that buffer, the response and any error become a CRResponse, whose validation decides
 * whether the operation carries an error. The reply is stored before the completion block runs,
 * and finish() comes last.
 */
#include "server/CRDataUploadOperation.h"

#include "log/Log.h"

namespace corvane {

std::shared_ptr<CRDataUploadOperation> CRDataUploadOperation::create() {
    return std::shared_ptr<CRDataUploadOperation>(new CRDataUploadOperation());
}

std::shared_ptr<CRDataUploadOperation> CRDataUploadOperation::createWithSourceFile(std::string sourceFileURL) {
    auto op = create();
    op->sourceFileURL = std::move(sourceFileURL);
    return op;
}

std::shared_ptr<CRResponse> CRDataUploadOperation::uploadResponse() const {
    std::lock_guard lock(m_replyMutex);
    return m_uploadResponse;
}

std::optional<base::Data> CRDataUploadOperation::receivedData() const {
    std::lock_guard lock(m_replyMutex);
    return m_receivedData;
}

void CRDataUploadOperation::main() {
    // Runs before the base class looks for a task, so the started block fires even when the
    // operation then ends for lack of one.
    if (uploadStartedBlock) uploadStartedBlock();
    CRDataTransferOperation::main();
}

void CRDataUploadOperation::URLSessionDataTaskDidReceiveData(net::URLSession&, net::URLSessionTask&,
                                                             const base::Data& data) {
    std::lock_guard lock(m_replyMutex);
    // The buffer stays nullopt until the first chunk, so "nothing received" can be told from an
    // empty body.
    if (!m_receivedData) m_receivedData = base::Data{};
    m_receivedData->insert(m_receivedData->end(), data.begin(), data.end());
}

void CRDataUploadOperation::URLSessionTaskDidSendBodyDataTotalBytesSentTotalBytesExpectedToSend(
    net::URLSession&, net::URLSessionTask&, std::int64_t bytesSent, std::int64_t totalBytesSent,
    std::int64_t totalBytesExpectedToSend) {
    if (uploadProgressBlock) uploadProgressBlock(bytesSent, totalBytesSent, totalBytesExpectedToSend);
}

void CRDataUploadOperation::URLSessionTaskDidCompleteWithError(net::URLSession&, net::URLSessionTask& task,
                                                               const std::optional<base::Error>& error) {
    // receivedData() locks m_replyMutex itself, so the reply is built before the lock below is
    // taken; std::mutex is not recursive.
    auto reply = std::make_shared<CRResponse>(request, task.response(), receivedData(), error);
    {
        std::lock_guard lock(m_replyMutex);
        m_uploadResponse = reply;
    }
    if (auto failure = reply->validationError()) {
        setError(failure);
        LOG_INFO("Upload error %@", failure->localizedDescription());
    }
    setEndTime(base::Date::now());
    if (uploadCompletionBlock) uploadCompletionBlock(reply);
    finish();
}

} // namespace corvane
