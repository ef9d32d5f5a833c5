/*
 * Keeps the state of one transfer and passes resume and cancel on to the session. A task leaves
 * Suspended once, either to Running through resume or to Canceling through cancel, and does not
 * return to it. The state is changed under m_mutex, and the thread that made the change then does
 * the matching work outside the lock.
 */
#include "net/URLSessionTask.h"

#include "net/CurlEngine.h"
#include "net/CurlTransfer.h"
#include "net/URLError.h"
#include "net/URLSession.h"

namespace net {

URLSessionTask::URLSessionTask(std::shared_ptr<URLSession> session, std::int64_t identifier, URLSessionTaskKind kind,
                               URLRequest request)
    : m_session(std::move(session)), m_identifier(identifier), m_kind(kind), m_request(std::move(request)) {}

URLSessionTask::~URLSessionTask() = default;

URLSessionTaskState URLSessionTask::state() const {
    std::lock_guard lock(m_mutex);
    return m_state;
}

std::shared_ptr<const URLResponse> URLSessionTask::response() const {
    std::lock_guard lock(m_mutex);
    return m_response;
}

std::optional<base::Error> URLSessionTask::error() const {
    std::lock_guard lock(m_mutex);
    return m_error;
}

void URLSessionTask::setDownloadDigestAlgorithm(sec::DigestAlgorithm algorithm) {
    std::lock_guard lock(m_mutex);
    // Only before the transfer starts: a digest of part of the bytes would be wrong.
    if (m_state == URLSessionTaskState::Suspended) m_digestAlgorithm = algorithm;
}

void URLSessionTask::setDownloadDirectory(std::string directory) {
    std::lock_guard lock(m_mutex);
    // A call after resume or cancel is silently ignored, as the folder must be settled before the
    // transfer starts.
    if (m_state == URLSessionTaskState::Suspended) m_downloadDirectory = std::move(directory);
}

void URLSessionTask::setDownloadFileMoved() {
    m_downloadFileMoved = true;
}

std::optional<base::Data> URLSessionTask::downloadDigest() const {
    std::lock_guard lock(m_mutex);
    return m_downloadDigest;
}

void URLSessionTask::resume() {
    auto self = shared_from_this();
    {
        std::lock_guard lock(m_mutex);
        if (m_state != URLSessionTaskState::Suspended) return;
        // Changed under the lock, so of two simultaneous calls only one goes on to start the
        // transfer. The lock ends before the session is called, because startTask and
        // completeWithoutTransfer take this same non-recursive mutex and would deadlock.
        m_state = URLSessionTaskState::Running;
    }
    if (m_madeAfterInvalidation) {
        m_session->completeWithoutTransfer(self, urlError(URLErrorCode::kCancelled, m_request.url(),
                                                          "the session was invalidated"));
        return;
    }
    m_session->startTask(self);
}

void URLSessionTask::cancel() {
    auto self = shared_from_this();
    std::shared_ptr<CurlTransfer> transfer;
    URLSessionTaskState before;
    {
        std::lock_guard lock(m_mutex);
        before = m_state;
        if (before == URLSessionTaskState::Completed || before == URLSessionTaskState::Canceling) return;
        m_state = URLSessionTaskState::Canceling;
        transfer = m_transfer;
    }
    // The state before the change decides the path: a suspended task has no transfer and is
    // completed directly, while a running one is stopped through the engine. A later resume finds
    // the state no longer Suspended and does nothing.
    if (before == URLSessionTaskState::Suspended) {
        m_session->completeWithoutTransfer(self, urlError(URLErrorCode::kCancelled, m_request.url()));
        return;
    }
    if (transfer) m_session->m_engine->cancel(transfer);
}

} // namespace net
