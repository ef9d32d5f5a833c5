#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/Data.h"
#include "base/Error.h"
#include "net/URLResponse.h"

namespace net {

class URLSession;
class URLSessionTask;

// Per-task events of a session, delivered in order on the session's delegate
// queue. Every task ends with exactly one completion event.
class URLSessionDelegate {
public:
    virtual ~URLSessionDelegate() = default;

    virtual void URLSessionDataTaskDidReceiveResponse(URLSession&, URLSessionTask&, const URLResponse&) {}
    virtual void URLSessionDataTaskDidReceiveData(URLSession&, URLSessionTask&, const base::Data&) {}
    virtual void URLSessionTaskDidSendBodyDataTotalBytesSentTotalBytesExpectedToSend(
        URLSession&, URLSessionTask&, std::int64_t bytesSent, std::int64_t totalBytesSent,
        std::int64_t totalBytesExpectedToSend) {}
    virtual void URLSessionDownloadTaskDidWriteDataTotalBytesWrittenTotalBytesExpectedToWrite(
        URLSession&, URLSessionTask&, std::int64_t bytesWritten, std::int64_t totalBytesWritten,
        std::int64_t totalBytesExpectedToWrite) {}
    // `location` is removed when this returns: move the file away before.
    virtual void URLSessionDownloadTaskDidFinishDownloadingToURL(URLSession&, URLSessionTask&,
                                                                 const std::string& location) {}
    virtual void URLSessionTaskDidCompleteWithError(URLSession&, URLSessionTask&,
                                                    const std::optional<base::Error>& error) {}
    virtual void URLSessionDidBecomeInvalidWithError(URLSession&, const std::optional<base::Error>& error) {}
};

} // namespace net
