/*
 * Runs one URL request and collects its status, body and error. SessionEvents receives the
 * session's callbacks and posts them to the run loop of the thread that called start(), where the
 * did... handlers fill in the results. A transfer that completes passes through didComplete() to
 * finishConnection(), which sets `m_done` and then tells the delegate; a cancelled one stops in
 * didComplete(). A synchronous connection takes the same path, with the calling thread serving its
 * own loop until `m_done` is set.
 */
#include "server/CRConnection.h"

#include "base/Localization.h"
#include "base/RunLoop.h"
#include "base/TextEncoding.h"
#include "core/services/CRPreferences.h"
#include "net/HTTPURLResponse.h"
#include "net/URLSession.h"
#include "net/URLSessionDelegate.h"
#include "server/CRClassicCredentials.h"
#include "server/CRServerConnectionSetup.h"

namespace corvane {

namespace {

// Text without the placeholder comes back unchanged, so a translation that lacks it loses the
// value but still gives a message. "HTTP Error: %ld" with "404" becomes "HTTP Error: 404".
std::string replaceFirst(std::string text, const std::string& placeholder, const std::string& value) {
    auto at = text.find(placeholder);
    if (at != std::string::npos) text.replace(at, placeholder.size(), value);
    return text;
}

} // namespace

// Carries the session's events to the connection's run loop.
struct CRConnection::SessionEvents : net::URLSessionDelegate {
    // Weak because the connection owns this object through `m_events`; a strong reference back
    // would keep both alive for ever.
    std::weak_ptr<CRConnection> connection;
    std::shared_ptr<base::RunLoop> loop;

    // Work posted for a connection that has since gone is dropped. While a handler runs, the
    // locked pointer keeps the connection alive, even if the delegate lets go of the last other
    // reference.
    void deliver(std::function<void(CRConnection&)> work) {
        std::weak_ptr<CRConnection> weak = connection;
        loop->post([weak, work = std::move(work)] {
            if (auto c = weak.lock()) work(*c);
        });
    }
    void URLSessionDataTaskDidReceiveResponse(net::URLSession&, net::URLSessionTask&,
                                              const net::URLResponse& response) override {
        long status = 0;
        // A response that is not HTTP keeps status 0, which is not 200 and so ends as an error
        // like any other bad status.
        if (auto http = dynamic_cast<const net::HTTPURLResponse*>(&response)) status = http->statusCode();
        deliver([status](CRConnection& c) { c.didReceiveResponse(status); });
    }
    void URLSessionDataTaskDidReceiveData(net::URLSession&, net::URLSessionTask&, const base::Data& data) override {
        // The bytes are captured by value because the handler runs later, when the session's
        // reference may no longer be valid.
        deliver([data](CRConnection& c) { c.didReceiveData(data); });
    }
    void URLSessionTaskDidSendBodyDataTotalBytesSentTotalBytesExpectedToSend(net::URLSession&, net::URLSessionTask&,
                                                                            std::int64_t sent, std::int64_t total,
                                                                            std::int64_t expected) override {
        deliver([=](CRConnection& c) { c.didSendBody(sent, total, expected); });
    }
    void URLSessionTaskDidCompleteWithError(net::URLSession&, net::URLSessionTask&,
                                            const std::optional<base::Error>& error) override {
        deliver([error](CRConnection& c) { c.didComplete(error); });
    }
};

CRConnection::CRConnection(const CRPreferences& preferences)
    : m_configuration(CRServerConnectionSetup::sessionConfiguration(preferences)),
      m_settingsUser(preferences.user().value_or("")) {
    setupInitialParameters();
}

CRConnection::~CRConnection() {
    // Ends a transfer that is still running when the last owner lets go.
    if (m_session) m_session->invalidateAndCancel();
}

std::shared_ptr<CRConnection> CRConnection::connectionWithRequest(const net::URLRequest& request,
                                                                  std::weak_ptr<CRConnectionDelegate> delegate,
                                                                  const CRPreferences& preferences) {
    // start() has to wait until a shared_ptr owns the object: called from the constructor,
    // weak_from_this() would be empty and deliver() would drop each event.
    auto connection = std::shared_ptr<CRConnection>(new CRConnection(preferences));
    connection->start(request, std::move(delegate));
    return connection;
}

std::shared_ptr<CRConnection> CRConnection::synchronousConnectionWithRequest(const net::URLRequest& request,
                                                                             const CRPreferences& preferences) {
    auto connection = std::shared_ptr<CRConnection>(new CRConnection(preferences));
    connection->start(request, {});
    connection->waitUntilFinished();
    return connection;
}

// Binds the connection to the calling thread's run loop. That thread must go on serving the loop,
// or the results stay unset and the delegate hears nothing. The events object is complete before
// resume(), since callbacks may come from then on.
void CRConnection::start(const net::URLRequest& request, std::weak_ptr<CRConnectionDelegate> delegate) {
    m_hasDelegate = !delegate.expired();
    m_delegate = std::move(delegate);
    m_loop = base::RunLoop::forCurrentThread().shared_from_this();
    net::URLSessionConfiguration configuration = m_configuration;
    m_events = std::make_shared<SessionEvents>();
    m_events->connection = weak_from_this();
    m_events->loop = m_loop;
    m_session = net::URLSession::make(configuration, m_events);
    m_task = m_session->dataTaskWithRequest(request);
    m_task->resume();
}

void CRConnection::waitUntilFinished() {
    auto& loop = base::RunLoop::forCurrentThread();
    // The transfer itself gives up after its own time-out; this bound only
    // keeps a lost event from blocking the thread for ever.
    while (!m_done) {
        // A wait that ends without `m_done` is simply started again, except at the nesting limit,
        // where the loop is left with `m_done` still false. A caller that can be nested that
        // deeply should look at done() before it uses the results.
        if (!loop.runUntil([this] { return m_done; }, std::chrono::hours(1))) {
            if (loop.nestingDepth() >= base::RunLoop::kMaxNestingDepth) break;
        }
    }
}

// Only asks for the end: `m_done` follows when the completion event has been served by the loop.
// The flag is set before the task is cancelled so that didComplete() finds it.
void CRConnection::cancel() {
    m_cancelled = true;
    if (m_task) m_task->cancel();
}

std::string CRConnection::userName() const {
    return m_userName ? *m_userName : m_settingsUser;
}

void CRConnection::setupInitialParameters() { m_connectionData = base::Data(); }

// The message is looked up with its placeholder still in place, because that text is the lookup
// key; the user or the number goes in afterwards. The title is localised once, at the end, for all
// cases.
base::Error CRConnection::statusError(long status, const std::string& user) {
    std::string title;
    std::string message;
    switch (status) {
    case 905:
        title = "User Error";
        message = replaceFirst(base::localized("User does not Exist: '%@' \n"), "%@", user);
        break;
    case 906:
        title = "Password Error";
        message = base::localized("Wrong Password \n");
        break;
    case 908:
        title = "Tenant Error";
        message = base::localized("Wrong Tenant \n");
        break;
    case 928:
        title = "Missing Permission";
        message = base::localized("Your user account has no permission to remove briefings");
        break;
    case 951:
        title = "Server busy";
        message = base::localized("Content release in progress. \n Synchronization will be aborted. \n Please try "
                                  "again later \n");
        break;
    default:
        title = "Error";
        message = replaceFirst(base::localized("HTTP Error: %ld"), "%ld", std::to_string(status));
        break;
    }
    return base::Error(CRPreferences::errorDomain(), status, base::localized(title), message);
}

std::string CRConnection::verboseDescription(const net::HTTPURLResponse& response) {
    std::string headers = "{";
    for (const auto& [name, value] : response.allHeaderFields()) {
        // The opening brace alone has size 1, so no separator precedes the first field: two fields
        // give "{A = 1; B = 2}".
        if (headers.size() > 1) headers += "; ";
        headers += name + " = " + value;
    }
    headers += "}";
    return response.url() + "\nstatusCode:" + std::to_string(response.statusCode()) +
           "\nMIMEType:" + response.mimeType().value_or("(null)") + "\nallHeaderFields:" + headers;
}

void CRConnection::setupConnectionWithResponse(long statusCode) {
    m_connectionStatus = statusCode;
    // Anything but 200 is an error here, 204 included. The transfer still goes on, so that
    // finishConnection() can add the body to the error.
    if (statusCode != 200) m_connectionError = statusError(statusCode, userName());
}

void CRConnection::didReceiveResponse(long statusCode) {
    if (m_done) return;
    setupConnectionWithResponse(statusCode);
}

void CRConnection::didReceiveData(const base::Data& data) {
    if (m_done || !m_connectionData) return;
    m_connectionData->insert(m_connectionData->end(), data.begin(), data.end());
}

void CRConnection::didSendBody(std::int64_t sent, std::int64_t total, std::int64_t expected) {
    if (!m_done && m_progressHandler) m_progressHandler(sent, total, expected);
}

// The first completion decides; later events are ignored once `m_done` is set. Cancellation is
// tested before the error because a cancelled transfer normally reports an error too, and that
// path would tell the delegate. Dropping the body on a transport failure is also what lets
// finishConnection() tell it from a status error.
void CRConnection::didComplete(const std::optional<base::Error>& error) {
    if (m_done) return;
    if (m_session) m_session->finishTasksAndInvalidate();
    if (m_cancelled) {
        m_connectionError = error;
        m_connectionData.reset();
        m_done = true;
        return;
    }
    if (error) {
        m_connectionError = error;
        m_connectionData.reset();
        finishConnection();
        return;
    }
    didFinishLoading();
}

// An override that examines the body must end with finishConnection(); otherwise `m_done` stays
// false and waitUntilFinished() keeps waiting.
void CRConnection::didFinishLoading() { finishConnection(); }

void CRConnection::finishConnection() {
    // Set before the delegate is told, so that the delegate already sees a finished connection.
    m_done = true;
    if (m_connectionError && m_connectionData) {
        // A status error rather than a transport failure: the body tells more.
        std::string body;
        // A body that is not valid UTF-8 is left out of the message, though it stays available in
        // `m_connectionData`.
        if (base::TextEncoding::isValidUtf8(std::string_view(reinterpret_cast<const char*>(m_connectionData->data()), m_connectionData->size()))) body.assign(m_connectionData->begin(), m_connectionData->end());
        // Title and domain are kept and the body is appended to the reason: "HTTP Error: 404" with
        // the body "gone" becomes "HTTP Error: 404 - gone". The code is taken from
        // `m_connectionStatus`.
        base::Error enriched(m_connectionError->domain(), m_connectionStatus,
                             m_connectionError->localizedDescription(),
                             m_connectionError->failureReason() + " - " + body);
        m_connectionError = enriched;
    }
    if (m_hasDelegate) {
        if (auto delegate = m_delegate.lock()) delegate->crConnectionDidFinished(*this);
    }
}

} // namespace corvane
