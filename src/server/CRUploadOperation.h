#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/Data.h"
#include "base/Date.h"
#include "base/Error.h"
#include "base/Operation.h"
#include "server/CRClassicCredentials.h"
#include "server/CRServerEndpoint.h"
#include "server/CRUploadObject.h"

namespace net {
class URLSessionTask;
class URLSession;
}

namespace corvane {

class CRPreferences;

// Sends one file to the classic server's "PutData" address with an HTTP PUT
// and checks that the MD5 the server answers matches the file on disk. Runs
// its work on the main thread.
class CRUploadOperation : public base::Operation {
public:
    using ProgressHandler = std::function<void(std::int64_t, std::int64_t, std::int64_t)>;
    static constexpr const char* kHTTPErrorDomain = "DownloadUrlToDiskOperationDomain";
    static constexpr const char* kHashErrorDomain = "FileUploadError";
    static constexpr const char* kCancelDomain = "CRUploadOperation";

    // `preferences`: the settings the request builder reads; it must outlive
    // the operation. `endpoint`: the server whose service version decides the
    // classic headers. `credentials`: whose the upload is (by default the
    // settings store's user).
    static std::shared_ptr<CRUploadOperation> initWithUrlAndUploadObject(
        const std::string& url, std::shared_ptr<CRUploadObject> object, CRPreferences& preferences,
        CRServerEndpoint endpoint, CRClassicCredentials::Source credentials = nullptr);
    ~CRUploadOperation() override;

    bool isAsynchronous() const override { return true; }
    void cancel() override;

    const std::string& connectionURL() const { return m_connectionURL; }
    const std::shared_ptr<CRUploadObject>& uploadObject() const { return m_uploadObject; }
    const std::string& fileName() const { return m_fileName; }
    const std::string& filePath() const { return m_filePath; }
    const std::string& utype() const { return m_utype; }
    std::optional<base::Error> error() const;
    std::optional<base::Date> startTime() const;
    std::optional<base::Date> endTime() const;
    void setProgressHandler(ProgressHandler handler) { m_progressHandler = std::move(handler); }

    static bool checkFileSize(const std::string& path);
    // True when the reply confirms the file; sets the error on a mismatch.
    bool checkReceivedHash();

    static const std::vector<std::string>& upLoadTypes();

protected:
    void main() override;

private:
    CRUploadOperation(std::string url, std::shared_ptr<CRUploadObject> object, CRPreferences& preferences,
                      CRServerEndpoint endpoint, CRClassicCredentials::Source credentials);
    void run();
    void didComplete(std::optional<base::Data> data, long status, std::optional<base::Error> error);
    void done();
    void cancelled();

    std::string m_connectionURL;
    std::shared_ptr<CRUploadObject> m_uploadObject;
    std::string m_fileName;
    std::string m_filePath;
    std::string m_utype;
    base::Data m_receivedData;
    CRPreferences& m_preferences;
    CRServerEndpoint m_endpoint;
    CRClassicCredentials::Source m_credentials;
    ProgressHandler m_progressHandler;
    std::shared_ptr<net::URLSession> m_session;
    std::shared_ptr<net::URLSessionTask> m_connection;

    mutable std::mutex m_mutex;
    std::optional<base::Error> m_error;
    std::optional<base::Date> m_startTime;
    std::optional<base::Date> m_endTime;
};

// Watches upload operations and tells its delegate about each finished one,
// and when the last watched one has finished.
class CRUploadOperationObserverDelegate {
public:
    virtual ~CRUploadOperationObserverDelegate() = default;
    virtual void didFinishOperationWithError(CRUploadOperation&, const std::optional<base::Error>&) {}
    virtual void didFinishLastOperation() {}
};

// Reports come from whichever thread changes an operation's state (a queue's
// worker starts it, the main thread finishes it), so the observer keeps what
// those reports use in a shared state that each report holds only weakly:
// an observer destroyed while a report is on its way (also from within the
// delegate) is never reached, and the report finishes on the state it holds.
class CRUploadOperationObserver {
public:
    CRUploadOperationObserver();
    ~CRUploadOperationObserver();
    CRUploadOperationObserver(const CRUploadOperationObserver&) = delete;
    CRUploadOperationObserver& operator=(const CRUploadOperationObserver&) = delete;

    std::weak_ptr<CRUploadOperationObserverDelegate> uploadOperationObserverDelegate() const;
    void setUploadOperationObserverDelegate(std::weak_ptr<CRUploadOperationObserverDelegate> delegate);

    void addObserverForOperation(const std::shared_ptr<CRUploadOperation>& operation);

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace corvane
