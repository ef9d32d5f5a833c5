/*
 * Sends one file at a time to the server and reports the outcome on the main queue. upload turns
 * down bad starts, keeps the bytes and the callback, and opens a connection that reports back to
 * this object. crConnectionDidFinished then judges the reply with checkReply, clears the state and
 * posts the callback. A set m_connection means busy, so it must be emptied before the next upload
 * can start.
 */
#include "eforms/bridge/CRBridgeUploader.h"

#include <algorithm>

#include "base/AsciiCase.h"
#include "base/DispatchQueue.h"
#include "base/Localization.h"
#include "core/services/CRPreferences.h"
#include "sec/Digest.h"
#include "server/CRConnection.h"
#include "server/CRRequestBuilder.h"
#include "server/CRServerEndpoint.h"

namespace corvane {

namespace {

base::Error uploadError(const std::string& reason) {
    base::Error error(CRBridgeUploader::kErrorDomain, CRBridgeUploader::kErrorCode, reason, reason);
    return error;
}

} // namespace

CRBridgeUploader::CRBridgeUploader(const CRPreferences& preferences, const CRRequestBuilder& requestBuilder)
    : m_preferences(preferences), m_requestBuilder(requestBuilder) {}

CRBridgeUploader::~CRBridgeUploader() {
    if (m_connection) m_connection->cancel();
}

// A hex MD5 has 32 characters, so a digest is always longer than the ten that pass unchecked.
// Letter case is ignored in the comparison.
base::Result<void> CRBridgeUploader::checkReply(const std::string& reply, const base::Data& sent) {
    // Compat: older servers answer a short word, not the digest.
    if (reply.size() <= 10 || sent.empty()) return {};
    std::string expected = sec::md5Hex(base::ByteView(sent));
    if (base::asciiLowercase(reply) == base::asciiLowercase(expected)) return {};
    std::string text = base::localized("Check sum error during upload, expected: %@, received: %@");
    // Each call replaces the first placeholder left, so expected must go in before reply; a hex
    // digest cannot contain a placeholder itself.
    auto fill = [&](const std::string& value) {
        if (auto at = text.find("%@"); at != std::string::npos) text.replace(at, 2, value);
    };
    fill(expected);
    fill(reply);
    return uploadError(text);
}

// Sending 50 of 200 gives 0.25, and 199 of 200 gives 0.9 instead of 0.995. A total below 1 gives
// 0, which also avoids dividing by zero.
double CRBridgeUploader::shownProgress(std::int64_t sent, std::int64_t expected) {
    if (expected < 1) return 0;
    return std::min(0.9, double(sent) / double(expected));
}

void CRBridgeUploader::upload(const CRBridgeUpload& upload, std::function<void(base::Result<void>)> done,
                              Progress progress) {
    if (m_connection) {
        // Refusals are posted to the queue, so done does not run inside this call.
        base::DispatchQueue::main().async(
            [done] { done(uploadError(base::localized("An upload is already running"))); });
        return;
    }
    if (upload.bytes.empty()) {
        base::DispatchQueue::main().async([done] { done(uploadError(base::localized("Unknown file data format"))); });
        return;
    }
    // The server handed down with the request builder, never one read back from the settings.
    std::optional<std::string> url;
    if (!m_requestBuilder.endpoint().isEmpty()) url = m_requestBuilder.endpoint().urlForPath(kPutDataPath);
    if (!url || url->empty()) {
        base::DispatchQueue::main().async(
            [done] { done(uploadError(base::localized("No connection to the server"))); });
        return;
    }
    auto request =
        m_requestBuilder.uploadOperationRequestForFileFileContentWithUType(upload.fileName, upload.bytes, upload.type);
    request.setURL(*url);
    // Bytes and callback are stored before the connection is made, ready for
    // crConnectionDidFinished. The connection gets a weak pointer, which is empty unless a
    // shared_ptr owns this uploader.
    m_sent = upload.bytes;
    m_done = std::move(done);
    // A plain connection: PutData answers a digest, not a SOAP envelope.
    m_connection = CRConnection::connectionWithRequest(request, weak_from_this(), m_preferences);
    if (progress)
        m_connection->setProgressHandler(
            [progress](std::int64_t, std::int64_t total, std::int64_t expected) { progress(total, expected); });
}

void CRBridgeUploader::crConnectionDidFinished(CRConnection& connection) {
    base::Result<void> result;
    if (connection.connectionError()) {
        result = *connection.connectionError();
    } else {
        const auto& data = connection.connectionData();
        std::string reply = data ? std::string(data->begin(), data->end()) : std::string();
        result = checkReply(reply, m_sent);
    }
    // The state is emptied before done is posted, so done may itself start the next upload:
    // m_connection is null by then.
    auto done = std::move(m_done);
    m_done = {};
    m_sent.clear();
    // The connection may be the caller of this; it goes on a later turn.
    base::DispatchQueue::main().async([connection = std::move(m_connection)] {});
    if (done) base::DispatchQueue::main().async([done, result] { done(result); });
}

} // namespace corvane
