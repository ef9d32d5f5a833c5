/*
 * Zips a briefing's working folder, reads the zip into memory and sends it to the server by one of
 * two routes, chosen by the isCorvane20 preference. The second-generation route first waits for a
 * token and then sends a multipart request; the classic route sends the bare zip at once. Both
 * report through answerOnMain, and both leave their manager in m_dataTransferManager, so that it
 * outlives the call that made it. The object must be held by a shared_ptr, as create arranges,
 * because the token callback refers to it weakly.
 */
#include "briefings/services/CRBriefingDebugUpload.h"

#include <filesystem>
#include <tuple>
#include <utility>

#include "base/DateFormatter.h"
#include "base/DispatchQueue.h"
#include "base/Error.h"
#include "base/FileManager.h"
#include "base/Localization.h"
#include "base/RequiredMembers.h"
#include "base/TimeZone.h"
#include "base/URLComponents.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/CRBriefingDebugUploadObject.h"
#include "core/services/CRPreferences.h"
#include "log/Log.h"
#include "server/CRRequestBuilder.h"
#include "server/CRRequestManager.h"
#include "server/CRResponse.h"

namespace fs = std::filesystem;

namespace corvane {

namespace {

constexpr const char* kDebugUploadDomain = "CRBriefingDebugUpload";
// Numbered from 1, so kDebugUploadFailed is 4. A new code belongs at the end, or the later ones
// change their number.
enum : long { kDebugNoZip = 1, kDebugNoRead, kDebugNoServer, kDebugUploadFailed };

// An empty reason falls back to the localized description, so the error has a failure reason
// either way. A reason that is passed in is used as it stands, without localization.
base::Error uploadError(long code, const std::string& description, std::string reason = {}) {
    return base::Error(kDebugUploadDomain, code, base::localized("Error"), base::localized(description))
        .setFailureReason(reason.empty() ? base::localized(description) : std::move(reason));
}

// Hands the result to the main queue, where the caller's screen lives.
void answerOnMain(std::function<void(base::Result<void>)> done, base::Result<void> result) {
    // The call is queued even when already on the main thread, so a caller does not see `done` run
    // before its own call has returned. The lambda is mutable because both captures are moved out
    // of it.
    base::DispatchQueue::main().async(
        [done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); });
}

} // namespace

// The token source is not demanded here, as the classic route works without one;
// uploadSecondGeneration checks for it.
base::Result<void> CRBriefingDebugUpload::Services::verify() const {
    return base::RequiredMembers("CRBriefingDebugUpload", "The debug upload was made without")
        .require(preferences, "preferences")
        .require(transfer.endpoint, "transfer.endpoint")
        .requireThat(!paths.empty(), "paths")
        .result();
}

base::Result<std::shared_ptr<CRBriefingDebugUpload>> CRBriefingDebugUpload::create(Services services) {
    if (auto complete = services.verify(); !complete) return complete.error();
    return std::shared_ptr<CRBriefingDebugUpload>(new CRBriefingDebugUpload(std::move(services)));
}

CRBriefingDebugUpload::CRBriefingDebugUpload(Services services) : m_services(std::move(services)) {}

// The pattern gives 14 digits of fixed width, so names sort by upload time, and UTC keeps that
// order across the devices' time zones.
CRDataTransferManager::ParameterList CRBriefingDebugUpload::formFields(const std::string& uploadFileName,
                                                                       base::Date date) {
    const auto formatter = base::DateFormatter::withPattern("yyyyMMddHHmmss", base::TimeZone::utc());
    return {{"name", formatter.stringFromDate(date) + "_" + uploadFileName}, {"type", kDebugFileType}};
}

// Adds the service name and tenant to the server's base address, then extends the path. A path
// "/api" and a path "/api/" both become "/api/debug-files/new-file", and an empty one becomes
// "/debug-files/new-file". Each step that fails gives no address, which the request builder turns
// into kDebugNoServer.
std::optional<std::string> CRBriefingDebugUpload::debugFileURL() const {
    auto endpoint = m_services.transfer.currentEndpoint();
    if (endpoint.isEmpty()) return std::nullopt;
    auto host = CRRequestBuilder::prependServiceNameToURLWithTenant(kServiceName, endpoint.baseURL, endpoint.tenant);
    if (!host) return std::nullopt;
    auto url = base::URLComponents::fromString(*host);
    if (!url) return std::nullopt;
    // The path is read and written in its encoded form, so escapes already in it are not encoded a
    // second time.
    std::string path = url->percentEncodedPath();
    if (path.empty() || path.back() != '/') path += "/";
    path += "debug-files/new-file";
    if (!url->setPercentEncodedPath(path)) return std::nullopt;
    return url->string();
}

base::Result<net::URLRequest> CRBriefingDebugUpload::uploadDebugFileRequest(const base::Data& fileData,
                                                                            const std::string& uploadFileName,
                                                                            const std::string& accessToken) const {
    auto url = debugFileURL();
    if (!url) return uploadError(kDebugNoServer, "Error uploading zip", "No server to upload to");
    // The time is taken per request, so sending the same file again later gives it another "name"
    // field.
    const base::Date now = m_services.now ? m_services.now() : base::Date::now();
    // The manager's multipart writer escapes every name and file name (RFC 7578).
    auto manager = CRDataTransferManager::create(nullptr, m_services.transfer);
    return manager->createMultiPartFormDataRequestWithUrlForMimeTypeUploadFileNameWith(
        *url, fileData, std::string("application/zip"), uploadFileName, formFields(uploadFileName, now), accessToken);
}

// Must be called on the object's own sequence, since it reads the record. The work up to the
// choice of route, zipping and reading included, is done before it returns.
void CRBriefingDebugUpload::uploadBriefing(Briefing& briefing, std::function<void(base::Result<void>)> done) {
    m_sequence.check();
    auto zip = briefing.compressWorkingFolderSimple(m_services.paths);
    if (!zip || zip->empty())
        return answerOnMain(std::move(done), uploadError(kDebugNoZip, "Cannot compress briefing"));
    // The naming settings are read at upload time, so a changed preference counts from the next
    // upload on. A missing user becomes an empty name.
    CRBriefingUploadObject::Naming naming;
    naming.withTLC = m_services.preferences->isBriefingUploadWithTLC();
    naming.tlc = m_services.tlc;
    naming.userName = m_services.preferences->user().value_or("");
    CRBriefingDebugUploadObject upload(m_services.paths, &briefing, naming);
    upload.setFilePath(*zip);
    auto data = base::FileManager::readFile(*zip);
    std::error_code ec;
    // Removed before the read result is looked at, so the zip also goes when reading failed. The
    // error_code overload does not throw, and a failed removal does not stop the upload.
    fs::remove(*zip, ec);
    if (!data) return answerOnMain(std::move(done), uploadError(kDebugNoRead, "Error reading zip"));
    if (m_services.preferences->isCorvane20()) {
        uploadSecondGeneration(std::move(*data), upload.fileName, std::move(done));
    } else {
        uploadClassic(std::move(*data), upload.fileName, std::move(done));
    }
}

void CRBriefingDebugUpload::uploadSecondGeneration(base::Data data, std::string fileName,
                                                   std::function<void(base::Result<void>)> done) {
    auto source = m_services.transfer.tokenSource;
    if (!source)
        return answerOnMain(std::move(done), uploadError(kDebugUploadFailed, "Error uploading zip", "Not signed in"));
    // Waiting for a token does not keep the uploader alive. If it is gone by then, the callback
    // still answers, with the reason "Ended".
    std::weak_ptr<CRBriefingDebugUpload> weak = weak_from_this();
    // The handler is passed through copyable callables, so the zip, its name and `done` sit in one
    // shared tuple: copying a lambda copies a pointer and not the whole zip. The data is moved out
    // of the tuple when the upload goes on.
    auto shared = std::make_shared<std::tuple<base::Data, std::string, std::function<void(base::Result<void>)>>>(
        std::move(data), std::move(fileName), std::move(done));
    // The token may come on any thread; the upload goes on from the main queue.
    source->acquireTokenWithCompletionHandler(
        [weak, shared](std::optional<std::string> token, std::optional<base::Error> error) {
            base::DispatchQueue::main().async([weak, shared, token = std::move(token), error = std::move(error)] {
                auto& [data, fileName, done] = *shared;
                if (auto self = weak.lock()) return self->sendWithToken(std::move(data), fileName, token, error, done);
                answerOnMain(std::move(done), uploadError(kDebugUploadFailed, "Error uploading zip", "Ended"));
            });
        });
}

// Carries on after the token callback, back on the object's sequence. An error, a missing token
// and an empty token all end the upload, and an error from the source is kept as the underlying
// one.
void CRBriefingDebugUpload::sendWithToken(base::Data data, const std::string& fileName,
                                          const std::optional<std::string>& token,
                                          const std::optional<base::Error>& error,
                                          std::function<void(base::Result<void>)> done) {
    m_sequence.check();
    if (error || !token || token->empty()) {
        auto failed = uploadError(kDebugUploadFailed, "Error uploading zip");
        if (error) failed.setUnderlyingError(*error);
        return answerOnMain(std::move(done), failed);
    }
    auto request = uploadDebugFileRequest(data, fileName, *token);
    if (!request) return answerOnMain(std::move(done), request.error());
    auto manager = CRDataTransferManager::create(nullptr, m_services.transfer);
    m_dataTransferManager = manager;
    // The body comes from the request and not from `data`: it is the multipart text with the form
    // fields and boundaries around the zip, and the request's headers describe that form.
    base::Data body = request->httpBody().value_or(base::Data{});
    auto operation =
        manager->createUploadOperationWithRequestDataUploadStartedBlockUploadProgressBlockUploadCompletionBlock(
            *request, std::move(body), [] {}, nullptr,
            [done](std::shared_ptr<CRResponse> response) mutable {
                // No response at all counts as a failure too, and gets a plain error of this
                // domain so that the branch below has something to log and attach.
                auto failure = response
                                   ? response->validationError()
                                   : std::optional<base::Error>(base::Error(kDebugUploadDomain, kDebugUploadFailed));
                if (failure) {
                    LOG_ERROR("[Briefings] debug upload failed: %@", failure->debugDescription());
                    return answerOnMain(
                        std::move(done),
                        uploadError(kDebugUploadFailed, "Error uploading zip").setUnderlyingError(*failure));
                }
                answerOnMain(std::move(done), {});
            });
    manager->appendOperation(operation);
}

// Sends the zip bytes unwrapped, so the file name has to travel in a header, and there is no
// "name" or "type" field. The sign-in is the classic credentials, which are set on the builder
// before it makes the request.
void CRBriefingDebugUpload::uploadClassic(base::Data data, std::string fileName,
                                          std::function<void(base::Result<void>)> done) {
    const auto endpoint = m_services.transfer.currentEndpoint();
    CRRequestBuilder builder(*m_services.preferences, endpoint);
    builder.setClassicCredentials(m_services.transfer.classicCredentials);
    auto request = builder.downloadRequestWithURL(endpoint.urlForPath(CRPreferences::putDataRelativeUrl()));
    // The builder hands out a download request; method, headers and body are replaced here to make
    // it an upload.
    request.setHTTPMethod("PUT");
    request.setValueForHTTPHeaderField(fileName, "FileName");
    request.setValueForHTTPHeaderField("application/octet-stream", "Content-Type");
    request.setHTTPBody(std::move(data));
    auto manager = CRRequestManager::create(nullptr, m_services.transfer);
    m_dataTransferManager = manager;
    manager->addWithRequestCompletionBlock(
        request, [done = std::move(done)](std::shared_ptr<CRResponse> response) mutable {
            if (auto failure = response->validationError()) {
                LOG_ERROR("[Briefings] debug upload failed: %@", failure->debugDescription());
                // The description is the text of the failure itself, where the second-generation
                // route shows its fixed sentence and keeps the failure beneath.
                auto error = base::Error(kDebugUploadDomain, kDebugUploadFailed, base::localized("Error"),
                                         failure->localizedDescription());
                error.setUnderlyingError(*failure);
                return answerOnMain(std::move(done), error);
            }
            answerOnMain(std::move(done), {});
        });
}

} // namespace corvane
