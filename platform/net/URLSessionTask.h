#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/Data.h"
#include "base/Error.h"
#include "net/URLRequest.h"
#include "net/URLResponse.h"
#include "sec/Digest.h"

namespace net {

class URLSession;
struct CurlTransfer;

enum class URLSessionTaskState { Running = 0, Suspended = 1, Canceling = 2, Completed = 3 };
enum class URLSessionTaskKind { Data, Download, Upload };

// The whole reply of a data or upload task, for tasks made with a completion handler.
using DataTaskCompletionHandler = std::function<void(std::optional<base::Data> data,
                                                     std::shared_ptr<const URLResponse> response,
                                                     std::optional<base::Error> error)>;

// One transfer of a session. Created suspended; `resume` starts it, `cancel`
// ends it with a "cancelled" error. Safe to use from any thread.
class URLSessionTask : public std::enable_shared_from_this<URLSessionTask> {
public:
    ~URLSessionTask();

    std::int64_t taskIdentifier() const { return m_identifier; }
    URLSessionTaskKind kind() const { return m_kind; }
    const URLRequest& originalRequest() const { return m_request; }
    URLSessionTaskState state() const;
    std::shared_ptr<const URLResponse> response() const;
    std::optional<base::Error> error() const;

    std::int64_t countOfBytesReceived() const { return m_bytesReceived; }
    std::int64_t countOfBytesSent() const { return m_bytesSent; }
    std::int64_t countOfBytesExpectedToReceive() const { return m_bytesExpectedToReceive; }
    std::int64_t countOfBytesExpectedToSend() const { return m_bytesExpectedToSend; }

    void resume();
    void cancel();

    // A download task hashes the bytes as it writes them to its file when
    // asked to before `resume`, so that nobody needs to read the file back.
    void setDownloadDigestAlgorithm(sec::DigestAlgorithm algorithm);
    // The digest of every byte written to the download file; set once the
    // file is complete, before the delegate hears that it finished
    // downloading. None for a failed transfer or when none was asked for.
    std::optional<base::Data> downloadDigest() const;

    // A download task writes its file into this folder, when given before
    // `resume`, instead of the session's: a caller that moves the file next
    // to it then renames within one folder, which needs no file-system-wide
    // lock and leaves no search through a large shared folder. The file is
    // still the session's (a hidden name of its own, removed after the
    // finish event); the session's folder is used when this one refuses it.
    void setDownloadDirectory(std::string directory);
    // A delegate that moved the download file away in its finish event says
    // so before the event returns: the session then removes nothing under
    // that name, which is free again for another file. A file the delegate
    // copied, or left, is removed as before.
    void setDownloadFileMoved();

private:
    friend class URLSession;
    friend struct CurlTransfer;
    friend class CurlEngine;

    URLSessionTask(std::shared_ptr<URLSession> session, std::int64_t identifier, URLSessionTaskKind kind,
                   URLRequest request);

    std::shared_ptr<URLSession> m_session; // kept until the task completes
    const std::int64_t m_identifier;
    const URLSessionTaskKind m_kind;
    const URLRequest m_request;

    // Body of an upload task: bytes or a file.
    std::optional<base::Data> m_uploadData;
    std::optional<std::string> m_uploadFile;
    DataTaskCompletionHandler m_completionHandler;
    bool m_madeAfterInvalidation = false;
    std::optional<sec::DigestAlgorithm> m_digestAlgorithm; // set before resume
    std::string m_downloadDirectory;                       // set before resume

    mutable std::mutex m_mutex;
    URLSessionTaskState m_state = URLSessionTaskState::Suspended;
    std::shared_ptr<const URLResponse> m_response;
    std::optional<base::Error> m_error;
    std::shared_ptr<CurlTransfer> m_transfer;
    std::optional<base::Data> m_downloadDigest;
    std::atomic<bool> m_downloadFileMoved{false};

    std::atomic<std::int64_t> m_bytesReceived{0};
    std::atomic<std::int64_t> m_bytesSent{0};
    std::atomic<std::int64_t> m_bytesExpectedToReceive{-1};
    std::atomic<std::int64_t> m_bytesExpectedToSend{0};
};

} // namespace net
