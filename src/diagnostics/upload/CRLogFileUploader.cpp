/*
 * Uploads a list of files through a chain of callbacks. One access token is fetched for the whole
 * run; then each file is uploaded, the guid is taken from the reply, a link record is posted, and
 * `endFile` moves on to the next. A shared `Run` travels through the callbacks with the position
 * and the last error, and the captured `self` keeps the uploader alive until the chain ends. A
 * failed file does not stop the ones after it, while a missing token ends the run before the
 * first.
 */
#include "diagnostics/upload/CRLogFileUploader.h"

#include <ctime>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "base/JSON.h"
#include "base/Localization.h"
#include "base/RequiredMembers.h"
#include "core/services/CRPreferences.h"
#include "log/Log.h"
#include "server/CRAccessTokenSource.h"
#include "server/CRRequestManager.h"
#include "server/CRResponse.h"
#include "server/CRServiceRequests.h"

namespace corvane {

namespace {

using json = nlohmann::json;

// Replies of the system-file service are small objects.
constexpr int kMaxJsonDepth = 16;

base::Error uploadError(const std::string& reason) {
    return base::Error(CRPreferences::errorDomain(), -1, base::localized("Log upload error"), reason);
}

// None covers a reply without data, one that is not a JSON object, and a guid that is absent,
// empty or not text: {"guid": "a1"} gives "a1", {"guid": 7} gives none.
std::optional<std::string> guidOf(const std::shared_ptr<CRResponse>& response) {
    const auto& data = response->data();
    if (!data) return std::nullopt;
    auto parsed = base::parseJSON(base::textView(*data), kMaxJsonDepth);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    auto it = parsed->find("guid");
    if (it == parsed->end() || !it->is_string() || it->get<std::string>().empty()) return std::nullopt;
    return it->get<std::string>();
}

} // namespace

// The state of one `transferLogFiles` call. `index` is the file in progress and moves only in
// `endFile`; `next` checks it against the number of paths before anything reads a path with it.
struct CRLogFileUploader::Run {
    std::vector<std::string> paths;
    std::size_t index = 0;
    Completion completion;
    std::string token;
    // A later failure overwrites an earlier one, but a later success does not clear it.
    std::optional<base::Error> error;
};

base::Result<void> CRLogFileUploader::Services::verify() const {
    return base::RequiredMembers("CRLogFileUploader", "The log upload was made without")
        .require(preferences, "preferences")
        .require(transfer.endpoint, "transfer.endpoint")
        .result();
}

base::Result<std::shared_ptr<CRLogFileUploader>> CRLogFileUploader::create(Services services) {
    if (auto complete = services.verify(); !complete) return complete.error();
    // The constructor is private, out of reach of `make_shared`. The object has to be owned by a
    // shared pointer because `shared_from_this` is used once a transfer starts.
    return std::shared_ptr<CRLogFileUploader>(new CRLogFileUploader(std::move(services)));
}

CRLogFileUploader::CRLogFileUploader(Services services) : m_services(std::move(services)) {}

std::string CRLogFileUploader::linkedFileName(const std::string& user, const std::string& filePath, base::Date now) {
    std::time_t seconds = static_cast<std::time_t>(now.timeIntervalSince1970());
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char stamp[32];
    // The calendar year: the week-based year would name a log of the last
    // days of December after the next year.
    std::strftime(stamp, sizeof stamp, "%y%m%d%H%M%S", &utc);
    // Only the last path component is used: user "u1" and "/logs/app.log" at zero seconds since
    // 1970 give "u1_700101000000_app.log".
    return user + "_" + stamp + "_" + std::filesystem::path(filePath).filename().string();
}

// The transfer callbacks hold the manager weakly, so this member is the uploader's own strong
// reference while a request is under way.
void CRLogFileUploader::keepManager(const std::shared_ptr<CRDataTransferManager>& manager) {
    std::lock_guard lock(m_mutex);
    m_dataTransferManager = manager;
}

void CRLogFileUploader::releaseManager(const std::weak_ptr<CRDataTransferManager>& manager) {
    std::shared_ptr<CRDataTransferManager> released; // let go outside the lock
    std::lock_guard lock(m_mutex);
    // The member is cleared only if it still holds the manager that has finished, so one stored
    // since then stays. Locals are destroyed in reverse order, which frees the mutex before
    // `released` lets go.
    if (m_dataTransferManager == manager.lock()) released = std::move(m_dataTransferManager);
}

void CRLogFileUploader::transferLogFiles(std::vector<std::string> paths, Completion completion) {
    auto run = std::make_shared<Run>();
    run->paths = std::move(paths);
    run->completion = std::move(completion);
    auto self = shared_from_this();
    CRAccessTokenSource::tokenForRequest(m_services.transfer.tokenSource, [self, run](base::Result<std::string> token) {
        if (!token.ok()) {
            // Moved out first, so that the run no longer holds the callback when it is called.
            auto completion = std::move(run->completion);
            if (completion) completion(token.error());
            return;
        }
        run->token = *token;
        self->next(run);
    });
}

void CRLogFileUploader::endFile(std::shared_ptr<Run> run, std::optional<base::Error> error) {
    // The path is read and the error logged before the error is moved and the index advanced; in
    // another order the log would name the next file or print an emptied error.
    if (error) {
        LOG_ERROR("[LogUpload] %@: %@", std::filesystem::path(run->paths[run->index]).filename().string(),
                  error->failureReason().empty() ? error->localizedDescription() : error->failureReason());
        run->error = std::move(error);
    }
    ++run->index;
    next(std::move(run));
}

void CRLogFileUploader::next(std::shared_ptr<Run> run) {
    // An empty list ends here at once, without an error.
    if (run->index >= run->paths.size()) {
        auto completion = std::move(run->completion);
        if (completion) completion(run->error);
        return;
    }
    const std::string& path = run->paths[run->index];
    // Only a URL is built from this object, so it gets an empty token.
    auto url = CRServiceRequests(m_services.preferences, m_services.transfer.currentEndpoint(), std::string())
                   .hostURL(kServiceName, {"file-upload"});
    // Without a URL each file fails in turn through nested calls: with three paths the index goes
    // from 0 to 3, and then the completion gets the error.
    if (!url) return endFile(run, uploadError("No server URL is set."));
    auto manager = CRRequestManager::create(nullptr, m_services.transfer);
    keepManager(manager);
    auto self = shared_from_this();
    manager->multiPartFormDataRequestWithUrlForUploadFileName(
        *url, path, std::filesystem::path(path).filename().string(), std::nullopt,
        [self, run, weakManager = std::weak_ptr<CRDataTransferManager>(manager)](base::Result<net::URLRequest> request) {
            // Locking keeps the manager alive through the call below; if it is already gone, the
            // file counts as failed.
            auto manager = weakManager.lock();
            if (!request.ok() || !manager) {
                self->releaseManager(weakManager);
                return self->endFile(run, uploadError("The log file cannot be read: " +
                                                      (request.ok() ? std::string("the transfer was ended")
                                                                    : request.error().failureReason())));
            }
            base::Data body = request->httpBody().value_or(base::Data{});
            manager->uploadDataOperation(
                *request, std::move(body), nullptr, nullptr,
                [self, run, weakManager](std::shared_ptr<CRResponse> response) {
                    self->releaseManager(weakManager);
                    // Checked before the guid, so a failed request reports its own error and not a
                    // missing guid.
                    if (auto error = response->validationError()) return self->endFile(run, error);
                    auto fileGuid = guidOf(response);
                    if (!fileGuid) return self->endFile(run, uploadError("The file upload's reply has no guid."));
                    self->link(run, *fileGuid);
                });
        });
}

std::optional<net::URLRequest> CRLogFileUploader::linkRequest(const std::string& filePath, const std::string& fileGuid,
                                                              const std::string& token) const {
    CRServiceRequests requests(m_services.preferences, m_services.transfer.currentEndpoint(), token);
    auto url = requests.hostURL(kServiceName, {"debug-files", "linked-file"});
    auto user = m_services.preferences->signedInUser();
    // The record's name begins with the user, so without a signed-in name there is no request and
    // `link` ends the file with an error.
    if (!url || !user || user->empty()) return std::nullopt;
    json body{{"name", linkedFileName(*user, filePath, base::Date::now())},
              {"type", kDebugLogType},
              {"file_guid", fileGuid}};
    // A file or user name that is not valid UTF-8 gets replacement characters; the default
    // handling would throw inside a transfer callback.
    const std::string text = body.dump(-1, ' ', false, json::error_handler_t::replace);
    auto request = requests.bearerRequest(*url);
    request.setHTTPMethod("POST");
    request.setValueForHTTPHeaderField("application/json", "Content-Type");
    request.setHTTPBody(base::Data(text.begin(), text.end()));
    return request;
}

void CRLogFileUploader::link(std::shared_ptr<Run> run, std::string fileGuid) {
    auto request = linkRequest(run->paths[run->index], fileGuid, run->token);
    if (!request) return endFile(run, uploadError("No link can be made without a server and a signed-in user."));
    auto manager = CRRequestManager::create(nullptr, m_services.transfer);
    keepManager(manager);
    auto self = shared_from_this();
    // The next file goes up once this one is linked: the completion then
    // knows the fate of every file.
    manager->addWithRequestCompletionBlock(
        *request, [self, run, weakManager = std::weak_ptr<CRDataTransferManager>(manager)](
                      std::shared_ptr<CRResponse> response) {
            self->releaseManager(weakManager);
            // Success passes none, and `endFile` advances either way.
            self->endFile(run, response->validationError());
        });
}

} // namespace corvane
