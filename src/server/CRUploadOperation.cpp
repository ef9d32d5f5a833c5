/*
 * Sends one local file to the server and judges the reply, and lets an observer pass on the start
 * and end of several such uploads. main posts the work to the main run loop, where run,
 * didComplete and done follow one another; a cancellation also ends in done. The error and both
 * times sit behind a mutex so that other threads can read them. The outcome must be stored before
 * done, which derives the object's success flag from it and then changes the states the observer
 * listens to.
 */
#include "server/CRUploadOperation.h"

#include "base/AsciiCase.h"
#include "server/CRServerConnectionSetup.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

#include "base/Date.h"
#include "base/Localization.h"
#include "base/RunLoop.h"
#include "core/services/CRPreferences.h"
#include "log/Log.h"
#include "net/HTTPURLResponse.h"
#include "net/URLSession.h"
#include "sec/Digest.h"
#include "server/CRConnection.h"
#include "server/CRRequestBuilder.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

// None means the file could not be opened; an empty file gives empty data.
std::optional<base::Data> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return base::Data(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    // The search resumes behind the inserted text, so a `to` that contains `from` is not replaced
    // again. `from` must not be empty, or the loop would not end.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

} // namespace

void CRLogUploadObject::uploadDidFinshWithError(CRUploadObject&, const std::optional<base::Error>& error) {
    if (error) {
        LOG_ERROR("Unable to upload: %@", error->debugDescription());
        return;
    }
    std::error_code ec;
    // Removing a file that is already gone sets no error code, so that case is not logged.
    fs::remove(filePath, ec);
    if (ec) LOG_ERROR("Unable to delete LogFile: %@", ec.message());
}

// The position in the list is the value of CRUploadObject::type(), so reordering it would change
// what existing objects send: CRLogUploadObject relies on 1 being "Log".
const std::vector<std::string>& CRUploadOperation::upLoadTypes() {
    // Never destroyed: uploads run on threads that outlive the statics.
    static const auto& types = *new std::vector<std::string>{"EReport", "Log", "briefingfinalized", "bug"};
    return types;
}

std::shared_ptr<CRUploadOperation> CRUploadOperation::initWithUrlAndUploadObject(const std::string& url,
                                                                                 std::shared_ptr<CRUploadObject> object,
                                                                                 CRPreferences& preferences,
                                                                                 CRServerEndpoint endpoint,
                                                                                 CRClassicCredentials::Source credentials) {
    // The operation has to be owned by a shared_ptr, since cancel, main and run call
    // shared_from_this.
    return std::shared_ptr<CRUploadOperation>(
        new CRUploadOperation(url, std::move(object), preferences, std::move(endpoint), std::move(credentials)));
}

CRUploadOperation::CRUploadOperation(std::string url, std::shared_ptr<CRUploadObject> object,
                                     CRPreferences& preferences, CRServerEndpoint endpoint,
                                     CRClassicCredentials::Source credentials)
    : m_connectionURL(std::move(url)), m_uploadObject(std::move(object)), m_preferences(preferences),
      m_endpoint(std::move(endpoint)), m_credentials(std::move(credentials)) {
    // Name and path are copied, so later changes to the object do not reach the upload. Without an
    // object the path stays empty and run ends with "Cannot upload file".
    if (m_uploadObject) {
        m_fileName = m_uploadObject->fileName;
        m_filePath = m_uploadObject->filePath;
        auto type = m_uploadObject->type();
        // A type outside the list leaves m_utype as it was: 3 gives "bug", 4 changes nothing.
        if (type >= 0 && static_cast<std::size_t>(type) < upLoadTypes().size()) m_utype = upLoadTypes()[type];
    }
}

CRUploadOperation::~CRUploadOperation() {
    // done resets the session, so one is left here just when the operation goes away before done
    // has run.
    if (m_session) m_session->invalidateAndCancel();
}

std::optional<base::Error> CRUploadOperation::error() const {
    std::lock_guard lock(m_mutex);
    return m_error;
}
std::optional<base::Date> CRUploadOperation::startTime() const {
    std::lock_guard lock(m_mutex);
    return m_startTime;
}
std::optional<base::Date> CRUploadOperation::endTime() const {
    std::lock_guard lock(m_mutex);
    return m_endTime;
}

// False for an empty file as well as for one whose size cannot be read; the error code overload
// keeps a missing file from throwing.
bool CRUploadOperation::checkFileSize(const std::string& path) {
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    return !ec && size != 0;
}

void CRUploadOperation::cancel() {
    bool running = isExecuting();
    base::Operation::cancel();
    if (!running) {
        // Not started yet: the queue finishes it without running it, with this error.
        std::lock_guard lock(m_mutex);
        if (!m_error) m_error = base::Error(kCancelDomain, 123);
        return;
    }
    auto self = std::static_pointer_cast<CRUploadOperation>(shared_from_this());
    // Ending a running upload is left to the main loop, so that done does not run alongside run or
    // didComplete. The upload may finish before this call has its turn, hence the test.
    base::RunLoop::main().post([self] {
        if (!self->isFinished()) self->cancelled();
    });
}

void CRUploadOperation::main() {
    // The strong pointer keeps the operation alive until run has had its turn. main returns before
    // the upload starts; it is done that marks the end.
    auto self = std::static_pointer_cast<CRUploadOperation>(shared_from_this());
    // The work runs on the main thread, as every classic transfer does.
    base::RunLoop::main().post([self] { self->run(); });
}

void CRUploadOperation::run() {
    // A cancellation posted earlier may already have ended the operation.
    if (isFinished()) return;
    if (isCancelled()) {
        cancelled();
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        // An operation cancelled before this point gets an end time but no start time.
        m_startTime = base::Date::now();
    }
    if (!checkFileSize(m_filePath)) {
        {
            std::lock_guard lock(m_mutex);
            m_error = base::Error(CRPreferences::errorDomain(), -1, base::localized("Cannot upload file"),
                                  base::localized("Cannot upload file"));
        }
        done();
        return;
    }
    auto content = readFile(m_filePath).value_or(base::Data());
    CRPreferences& preferences = m_preferences;
    auto request = CRRequestBuilder(preferences, m_endpoint)
                       .setClassicCredentials(m_credentials)
                       .uploadOperationRequestForFileFileContentWithUType(m_fileName, content, m_utype);
    // Set after the builder has finished, so the address given at creation is the one used.
    request.setURL(m_connectionURL);
    auto self = std::static_pointer_cast<CRUploadOperation>(shared_from_this());
    // The operation owns the session, so a strong pointer in the completion handler could keep
    // both alive through each other.
    std::weak_ptr<CRUploadOperation> weak = self;
    m_session = net::URLSession::make(CRServerConnectionSetup::sessionConfiguration(preferences));
    m_connection = m_session->uploadTaskWithRequestFromData(
        request, content,
        [weak](std::optional<base::Data> data, std::shared_ptr<const net::URLResponse> response,
               std::optional<base::Error> error) {
            // Stays 0 when no HTTP response came; without a transport error, didComplete then
            // treats it as a refusal.
            long status = 0;
            if (auto http = std::dynamic_pointer_cast<const net::HTTPURLResponse>(response))
                status = http->statusCode();
            // Back to the main loop, because the session, connection and received data are used
            // there without a lock.
            base::RunLoop::main().post([weak, data = std::move(data), status, error = std::move(error)]() mutable {
                if (auto op = weak.lock()) op->didComplete(std::move(data), status, std::move(error));
            });
        });
    m_connection->resume();
}

void CRUploadOperation::didComplete(std::optional<base::Data> data, long status, std::optional<base::Error> error) {
    // Cancelling the connection in done can still bring a late answer, which must not alter a
    // finished operation.
    if (isFinished()) return;
    // A cancellation wins over the answer, even when the server replied 200.
    if (isCancelled()) {
        cancelled();
        return;
    }
    // A transport error is kept as it came, and the status is not looked at.
    if (error) {
        std::lock_guard lock(m_mutex);
        m_error = error;
    } else if (status != 200) {
        // Every refusal is an error, also 901, 902, 905, 906 and 908: the
        // caller keeps its file and does not count the upload as done.
        std::lock_guard lock(m_mutex);
        // In the untranslated text, status 905 gives "Upload HTTP Error: 905".
        m_error = base::Error(kHTTPErrorDomain, status, {},
                              replaceAll(base::localized("Upload HTTP Error: %ld"), "%ld", std::to_string(status)));
    } else {
        m_receivedData = data.value_or(base::Data());
        // The result can be ignored, since a mismatch stores its own error.
        checkReceivedHash();
    }
    done();
}

// Compares the server's reply with the MD5 of the file, read again from disk. True also when there
// is nothing to compare: an empty reply, or a file that is now empty or unreadable.
bool CRUploadOperation::checkReceivedHash() {
    auto file = readFile(m_filePath);
    if (m_receivedData.empty() || !file || file->empty()) return true;
    std::string reply(m_receivedData.begin(), m_receivedData.end());
    std::string md5 = sec::md5Hex(base::ByteView(*file));
    // Short replies are accepted as they are: older servers answer a status word.
    if (reply.size() > 10 && base::asciiLowercase(reply) != md5) {
        std::string reason = base::localized("Check sum error during upload, expected: %@, received: %@, fileName: %@, "
                                             "filePath: %@");
        // Each value fills the first placeholder still open, so a translation must keep the order
        // expected, received, name, path.
        for (const auto& value : {md5, reply, m_fileName, m_filePath}) {
            auto at = reason.find("%@");
            if (at != std::string::npos) reason.replace(at, 2, value);
        }
        std::lock_guard lock(m_mutex);
        m_error = base::Error(kHashErrorDomain, -2, {}, reason);
        return false;
    }
    return true;
}

void CRUploadOperation::done() {
    {
        std::lock_guard lock(m_mutex);
        m_endTime = base::Date::now();
    }
    if (m_connection) m_connection->cancel();
    m_connection.reset();
    if (m_session) m_session->finishTasksAndInvalidate();
    m_session.reset();
    // Set before the states change, so that whoever reacts to the finish already finds the right
    // flag.
    if (m_uploadObject) m_uploadObject->uploadSucces = !error().has_value();
    if (isExecuting()) {
        setExecuting(false);
        setFinished(true);
    }
}

void CRUploadOperation::cancelled() {
    {
        std::lock_guard lock(m_mutex);
        // Replaces an error stored earlier, whereas cancel keeps one on an operation that is not
        // running.
        m_error = base::Error(kCancelDomain, 123);
    }
    done();
}

// Shared by the observer and the reports under way, so a report can end properly after the
// observer is gone. Where both locks are needed, reportMutex is taken before mutex.
struct CRUploadOperationObserver::State {
    struct Watched {
        std::weak_ptr<CRUploadOperation> operation;
        base::ObserverToken token;
        // Set before the finish is reported, while the record leaves the list after it.
        bool finished = false;
    };

    void operationChanged(const std::shared_ptr<Watched>& watched, base::Operation::State changed, bool now);

    mutable std::mutex mutex;
    std::weak_ptr<CRUploadOperationObserverDelegate> delegate;
    // Operations may finish on several threads at once: their reports go out
    // one at a time, so the report of the last one comes after all others.
    std::recursive_mutex reportMutex;
    std::vector<std::shared_ptr<Watched>> watched;
};

CRUploadOperationObserver::CRUploadOperationObserver() : m_state(std::make_shared<State>()) {}

CRUploadOperationObserver::~CRUploadOperationObserver() = default;

std::weak_ptr<CRUploadOperationObserverDelegate> CRUploadOperationObserver::uploadOperationObserverDelegate() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->delegate;
}

void CRUploadOperationObserver::setUploadOperationObserverDelegate(
    std::weak_ptr<CRUploadOperationObserverDelegate> delegate) {
    std::lock_guard lock(m_state->mutex);
    m_state->delegate = std::move(delegate);
}

// Adding the same operation twice makes two records, and its finish is then reported twice.
void CRUploadOperationObserver::addObserverForOperation(const std::shared_ptr<CRUploadOperation>& operation) {
    if (!operation) return;
    auto watched = std::make_shared<State::Watched>();
    watched->operation = operation;
    // Weak pointers, so that the handler kept by the operation does not hold the record, whose
    // token belongs to that same handler.
    std::weak_ptr<State> weakState = m_state;
    std::weak_ptr<State::Watched> weakWatched = watched;
    watched->token = operation->addObserver([weakState, weakWatched](base::Operation::State changed, bool, bool now) {
        // Held for the whole report: the observer may go during it.
        auto state = weakState.lock();
        auto w = weakWatched.lock();
        if (state && w) state->operationChanged(w, changed, now);
    });
    std::lock_guard lock(m_state->mutex);
    m_state->watched.push_back(std::move(watched));
}

void CRUploadOperationObserver::State::operationChanged(const std::shared_ptr<Watched>& record, base::Operation::State changed,
                                                        bool now) {
    auto operation = record->operation.lock();
    // States are reported when they switch on and off. When done ends an upload, executing turning
    // false is dropped here and finished turning true goes on.
    if (!operation || !now) return;
    auto object = operation->uploadObject();
    if (changed == base::Operation::State::Executing) {
        if (object)
            if (auto d = object->delegate.lock()) d->uploadDidStart(*object);
        return;
    }
    if (changed != base::Operation::State::Finished) return;
    // Recursive, so a delegate that makes another operation finish on this thread during its
    // report does not block itself.
    std::lock_guard report(reportMutex);
    bool last;
    std::shared_ptr<CRUploadOperationObserverDelegate> owner;
    {
        std::lock_guard lock(mutex);
        if (record->finished) return;
        record->finished = true;
        // The record is marked first, so it does not count as open itself. With three operations,
        // the third to finish gets true. An operation added after that leads to a second last
        // report, so add them all before the first can finish.
        last = std::none_of(watched.begin(), watched.end(), [](const auto& w) { return !w->finished; });
        owner = delegate.lock();
    }
    // The delegates are called without holding mutex, so they may use the observer's own methods,
    // which lock it.
    auto error = operation->error();
    // The object's delegate hears first: a log object that is its own delegate has removed its
    // file before the owner is told.
    if (object)
        if (auto d = object->delegate.lock()) d->uploadDidFinshWithError(*object, error);
    if (owner) owner->didFinishOperationWithError(*operation, error);
    std::shared_ptr<Watched> removed; // its token goes outside the lock: no further calls
    {
        std::lock_guard lock(mutex);
        auto it = std::find(watched.begin(), watched.end(), record);
        if (it != watched.end()) {
            removed = std::move(*it);
            watched.erase(it);
        }
    }
    // Uses the values taken under the lock above, so a delegate exchanged during the reports does
    // not get this call.
    if (last && owner) owner->didFinishLastOperation();
}

} // namespace corvane
