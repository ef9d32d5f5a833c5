#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "net/URLRequest.h"
#include "server/CRDataTransferOperation.h"
#include "server/CRDownloadResult.h"

namespace corvane {

using CRDownloadStartedBlock = std::function<void()>;
// Fraction (-1 when a count is below 1), bytes in this step, total written, total expected.
using CRDownloadProgressBlock = std::function<void(double fraction, std::int64_t bytesWritten,
                                                   std::int64_t totalBytesWritten,
                                                   std::int64_t totalBytesExpectedToWrite)>;
using CRDownloadCompletionBlock = std::function<void(std::shared_ptr<CRDownloadResult>)>;
// Checks a finished file (at `path`, with its MD5 in hex when the task hashed
// it) before it takes its destination's name; an error keeps it out.
using CRDownloadFileCheck =
    std::function<std::optional<base::Error>(const std::string& path, const std::optional<std::string>& md5)>;

// One download task of a data-transfer manager: the file lands next to its
// destination with ".tmp" added, and replaces the destination only when the
// reply validates. Given a file check, the file goes from the session's
// hidden name to its destination in one rename, once reply and check pass.
class CRDownloadOperation : public CRDataTransferOperation {
public:
    static std::shared_ptr<CRDownloadOperation> create();

    std::optional<net::URLRequest> request;
    CRDownloadStartedBlock downloadStartedBlock;
    CRDownloadProgressBlock progressBlock;
    CRDownloadCompletionBlock downloadCompletionBlock;
    std::optional<std::string> destinationFileURL;
    std::shared_ptr<CRDownloadResult> downloadResult;
    CRDownloadFileCheck fileCheck; // set before the task resumes

    void URLSessionDownloadTaskDidFinishDownloadingToURL(net::URLSession& session, net::URLSessionTask& task,
                                                         const std::string& location);
    void URLSessionDownloadTaskDidWriteDataTotalBytesWrittenTotalBytesExpectedToWrite(
        net::URLSession& session, net::URLSessionTask& task, std::int64_t bytesWritten,
        std::int64_t totalBytesWritten, std::int64_t totalBytesExpectedToWrite);
    void URLSessionTaskDidCompleteWithError(net::URLSession& session, net::URLSessionTask& task,
                                            const std::optional<base::Error>& error) override;

    // The error replies whose body is read for validation are at most this long;
    // a larger successful body is a payload, not a fault, and stays on disk.
    static constexpr std::uintmax_t kMaxValidatedBodySize = 1 << 20;

protected:
    CRDownloadOperation() = default;
    void main() override;

private:
    std::string temporaryPath() const;
    std::optional<base::Data> readBodyToValidate(net::URLSessionTask& task, const std::string& path) const;
    void placeCheckedFile(net::URLSessionTask& task, const std::string& location);
    void complete(net::URLSessionTask& task);

    // Set on the delegate queue as the file finishes, read as the task completes there.
    bool m_checked = false;
    bool m_placed = false;
    std::optional<base::Error> m_checkError;
};

} // namespace corvane
