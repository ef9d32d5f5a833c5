#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/Data.h"
#include "base/Error.h"
#include "net/URLRequest.h"
#include "net/URLSessionConfiguration.h"
#include "server/CRConnectionDelegate.h"

namespace base {
class RunLoop;
}
namespace net {
class HTTPURLResponse;
class URLSession;
class URLSessionTask;
}

namespace corvane {

class CRPreferences;

// One request to the classic content server, turned into three results: the
// status (HTTP, or the server's own code for SOAP replies), the body, and an
// error with a title and a message for the user. Runs asynchronously with its
// callbacks on the run loop of the creating thread, or synchronously.
class CRConnection : public std::enable_shared_from_this<CRConnection> {
public:
    using ProgressHandler = std::function<void(std::int64_t bytesWritten, std::int64_t totalBytesWritten,
                                               std::int64_t totalBytesExpectedToWrite)>;

    virtual ~CRConnection();

    // Starts at once; the delegate (held weakly) is told on this thread's run loop.
    // `preferences` gives the user name of the 905 message and the session
    // configuration, both read when the connection is made: the connection
    // keeps no reference to it.
    static std::shared_ptr<CRConnection> connectionWithRequest(const net::URLRequest& request,
                                                               std::weak_ptr<CRConnectionDelegate> delegate,
                                                               const CRPreferences& preferences);
    // Returns when the connection has finished; all results are final then.
    static std::shared_ptr<CRConnection> synchronousConnectionWithRequest(const net::URLRequest& request,
                                                                          const CRPreferences& preferences);

    const std::optional<base::Error>& connectionError() const { return m_connectionError; }
    long connectionStatus() const { return m_connectionStatus; }
    bool done() const { return m_done; }
    // Absent after a transport failure.
    const std::optional<base::Data>& connectionData() const { return m_connectionData; }
    void setProgressHandler(ProgressHandler handler) { m_progressHandler = std::move(handler); }

    // Serves this thread's run loop until `done`.
    void waitUntilFinished();
    // Ends the transfer without telling the delegate.
    void cancel();

    // The error of a classic status code: 905 user, 906 password, 908 tenant,
    // 928 permission, 951 busy, anything else "HTTP Error: N".
    static base::Error statusError(long status, const std::string& user);
    // A reply head for diagnostic logs: URL, status code, MIME type and header fields.
    static std::string verboseDescription(const net::HTTPURLResponse& response);

protected:
    explicit CRConnection(const CRPreferences& preferences);
    void start(const net::URLRequest& request, std::weak_ptr<CRConnectionDelegate> delegate);
    std::string userName() const;

    void setupInitialParameters();
    void setupConnectionWithResponse(long statusCode);
    // Called when the whole reply has arrived, before completion.
    virtual void didFinishLoading();
    void finishConnection();

    // Whom the request was sent for; none: the settings store's user.
    std::optional<std::string> m_userName;
    std::optional<base::Error> m_connectionError;
    long m_connectionStatus = 0;
    bool m_done = false;
    std::optional<base::Data> m_connectionData;

private:
    struct SessionEvents;
    friend struct SessionEvents;

    void didReceiveResponse(long statusCode);
    void didReceiveData(const base::Data& data);
    void didSendBody(std::int64_t sent, std::int64_t total, std::int64_t expected);
    void didComplete(const std::optional<base::Error>& error);

    ProgressHandler m_progressHandler;
    std::weak_ptr<CRConnectionDelegate> m_delegate;
    bool m_hasDelegate = false;
    std::shared_ptr<base::RunLoop> m_loop;
    std::shared_ptr<SessionEvents> m_events;
    std::shared_ptr<net::URLSession> m_session;
    std::shared_ptr<net::URLSessionTask> m_task;
    bool m_cancelled = false;
    // What the settings said when the connection was made.
    net::URLSessionConfiguration m_configuration;
    std::string m_settingsUser;
};

} // namespace corvane
