#pragma once

#include <any>
#include <memory>
#include <optional>
#include <string>

#include "base/Data.h"
#include "base/Date.h"
#include "base/Error.h"

namespace net {
class URLSessionTask;
}

namespace corvane {

// Told when a single-file download has ended: the file's path, or none after a failure.
class CRFileDownloaderDelegate {
public:
    virtual ~CRFileDownloaderDelegate() = default;
    virtual void fileDidLoad(const std::optional<std::string>& filePath) = 0;
};

// The base of the classic single-file downloaders (briefing packages, eForm
// definitions): the item, the transfer, the body so far, the target path,
// the error and the start and end times. Subclasses build the request, run
// the transfer and write the file.
class CRFileDownloader {
public:
    virtual ~CRFileDownloader();

    std::weak_ptr<CRFileDownloaderDelegate> delegate;
    std::any item;
    std::shared_ptr<net::URLSessionTask> connection;
    std::optional<base::Data> activeDownload;
    std::string filePathInFileSystem;
    std::optional<base::Error> error;
    std::optional<base::Date> startTime;
    std::optional<base::Date> endTime;

    // Subclasses call it first, then make the buffer and start their transfer.
    virtual void startDownload();
    // Ends the transfer's bookkeeping: the end time; the transfer and the buffer go.
    virtual void done();
    // Cancels a running transfer, then done().
    virtual void cancelDownload();
};

} // namespace corvane
