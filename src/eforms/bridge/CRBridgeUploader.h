#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/Result.h"
#include "eforms/bridge/CRCorvaneBridgeHandlerJS.h"
#include "server/CRConnectionDelegate.h"

namespace corvane {

class CRConnection;
class CRPreferences;
class CRRequestBuilder;

// The classic upload behind the page's uploadFile: the file goes to the
// server's PutData endpoint, and a reply longer than ten characters must be
// the MD5 of the bytes sent (a shorter one is the older servers' plain
// acknowledgement and counts as success). Asynchronous: the page's reply
// waits, the main loop does not.
class CRBridgeUploader : public CRConnectionDelegate, public std::enable_shared_from_this<CRBridgeUploader> {
public:
    static constexpr const char* kErrorDomain = "FileUploadError";
    static constexpr long kErrorCode = -2;
    static constexpr const char* kPutDataPath = "/CorvaneDownload/PutData";

    // (bytes sent so far, bytes in all)
    using Progress = std::function<void(std::int64_t sent, std::int64_t expected)>;

    // Both outlive every upload (the app's settings and request builder).
    CRBridgeUploader(const CRPreferences& preferences, const CRRequestBuilder& requestBuilder);
    ~CRBridgeUploader() override;

    // One upload at a time; `done` is called once on the main queue.
    void upload(const CRBridgeUpload& upload, std::function<void(base::Result<void>)> done, Progress progress = {});

    // Whether the server's reply acknowledges `sent`.
    static base::Result<void> checkReply(const std::string& reply, const base::Data& sent);
    // The progress shown: sent / expected, never above 0.9 before the reply is in.
    static double shownProgress(std::int64_t sent, std::int64_t expected);

    void crConnectionDidFinished(CRConnection& connection) override;

private:
    const CRPreferences& m_preferences;
    const CRRequestBuilder& m_requestBuilder;
    std::shared_ptr<CRConnection> m_connection;
    base::Data m_sent;
    std::function<void(base::Result<void>)> m_done;
};

} // namespace corvane
