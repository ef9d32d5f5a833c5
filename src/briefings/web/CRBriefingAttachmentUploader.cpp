/*
 * Builds the multipart request for one briefing attachment and runs it through a transfer manager.
 * uploadWithContent sets up the manager and asks the token source; once a token arrives,
 * sendWithToken has makeUploadRequest put the request together from attachmentURL and formFields,
 * queues the operation and turns the response into an optional error. Failures of each stage end
 * in the same completion, where no error means that the response passed its validation. The token
 * has to come first, because the request carries it as bearer.
 */
#include "briefings/web/CRBriefingAttachmentUploader.h"

#include "base/Localization.h"
#include "base/URLCharacterSet.h"
#include "base/URLComponents.h"
#include "log/Log.h"
#include "server/CRRequestBuilder.h"
#include "server/CRResponse.h"

namespace corvane {

namespace {

// kNoRequest follows as 2 and kNoResponse as 3; a new code belongs at the end, so that these keep
// their values.
enum : long { kEmptyToken = 1, kNoRequest, kNoResponse };

base::Error uploaderError(long code, const char* reason) {
    // The failure reason must be set as well: the bridge's uploadMessage reads it to build the
    // text the page gets.
    return base::Error(CRBriefingAttachmentUploader::kErrorDomain, code, base::localized("Error"),
                       base::localized(reason))
        .setFailureReason(base::localized(reason));
}

} // namespace

std::shared_ptr<CRBriefingAttachmentUploader> CRBriefingAttachmentUploader::create(CRTransferServices transfer) {
    // make_shared cannot reach the protected constructor, hence the plain new. The object must be
    // owned by a shared_ptr, since uploadWithContent calls shared_from_this.
    return std::shared_ptr<CRBriefingAttachmentUploader>(new CRBriefingAttachmentUploader(std::move(transfer)));
}

CRBriefingAttachmentUploader::CRBriefingAttachmentUploader(CRTransferServices transfer)
    : m_transfer(std::move(transfer)) {}

CRDataTransferManager::ParameterList CRBriefingAttachmentUploader::formFields(const CRBriefingAttachment& attachment) {
    return {{"name", attachment.uploadFileName}, {"type", attachment.type.value_or("")}, {"comment", ""}};
}

std::optional<std::string> CRBriefingAttachmentUploader::attachmentURL(const std::string& briefingID) const {
    auto endpoint = m_transfer.currentEndpoint();
    // "." and ".." would survive the encoding and move up the service's path.
    if (endpoint.isEmpty() || briefingID.empty() || briefingID == "." || briefingID == "..") return std::nullopt;
    auto host = CRRequestBuilder::prependServiceNameToURLWithTenant(kServiceName, endpoint.baseURL, endpoint.tenant);
    if (!host) return std::nullopt;
    auto url = base::URLComponents::fromString(*host);
    if (!url) return std::nullopt;
    // The path is handled in its encoded form throughout, so an id encoded below is not encoded a
    // second time. "/api" becomes "/api/", and a path that already ends in "/" gets no second one.
    std::string path = url->percentEncodedPath();
    if (path.empty() || path.back() != '/') path += "/";
    path += "briefings/" + base::percentEncode(briefingID, base::URLCharacterSet::pathSegmentAllowed()) +
            "/attachments/new-file";
    if (!url->setPercentEncodedPath(path)) return std::nullopt;
    return url->string();
}

base::Result<net::URLRequest> CRBriefingAttachmentUploader::makeUploadRequest(const CRBriefingAttachment& attachment,
                                                                              const std::string& accessToken) const {
    auto url = attachmentURL(attachment.briefingID);
    if (!url) return uploaderError(kNoRequest, "Cannot create request");
    // Without an upload before it there is no manager yet, so a temporary one builds the request.
    auto manager = m_dataTransferManager ? m_dataTransferManager : CRDataTransferManager::create(nullptr, m_transfer);
    auto request = manager->createMultiPartFormDataRequestWithUrlForMimeTypeUploadFileNameWith(
        *url, attachment.content, CRDataTransferManager::mimeTypeForFile(attachment.uploadFileName),
        attachment.uploadFileName, formFields(attachment), accessToken);
    if (!request) return uploaderError(kNoRequest, "Cannot create request");
    return request;
}

void CRBriefingAttachmentUploader::uploadWithContent(CRBriefingAttachment attachment, Progress progress,
                                                     Completion completion) {
    // Each upload gets a queue of its own; an earlier one lives on in its operation.
    m_dataTransferManager = CRDataTransferManager::create(nullptr, m_transfer);
    auto source = m_transfer.tokenSource;
    if (!source) {
        // With no token source the completion runs here, before uploadWithContent returns.
        if (completion) completion(uploaderError(kEmptyToken, "Empty token"));
        return;
    }
    // The captured pointer keeps the uploader alive until the token source answers, even if the
    // caller drops it meanwhile.
    auto self = shared_from_this();
    source->acquireTokenWithCompletionHandler(
        [self, attachment = std::move(attachment), progress = std::move(progress),
         completion = std::move(completion)](std::optional<std::string> token, std::optional<base::Error> error) {
            if (error) {
                if (completion) completion(*error);
                return;
            }
            if (!token || token->empty()) {
                if (completion) completion(uploaderError(kEmptyToken, "Empty token"));
                return;
            }
            self->sendWithToken(attachment, *token, progress, completion);
        });
}

void CRBriefingAttachmentUploader::sendWithToken(const CRBriefingAttachment& attachment, const std::string& token,
                                                 Progress progress, Completion completion) {
    auto request = makeUploadRequest(attachment, token);
    if (!request) {
        if (completion) completion(request.error());
        return;
    }
    auto manager = m_dataTransferManager;
    // The operation takes the body as a separate argument, so it is copied out of the request; a
    // request without a body sends empty data.
    base::Data body = request->httpBody().value_or(base::Data{});
    auto operation =
        manager->createUploadOperationWithRequestDataUploadStartedBlockUploadProgressBlockUploadCompletionBlock(
            *request, std::move(body), nullptr, std::move(progress),
            [completion](std::shared_ptr<CRResponse> response) {
                // No response at all becomes kNoResponse; otherwise the response judges itself,
                // and an empty result is success.
                std::optional<base::Error> failure =
                    response ? response->validationError() : uploaderError(kNoResponse, "Cannot create request");
                if (failure) LOG_ERROR("[Briefings] attachment upload failed: %@", failure->debugDescription());
                if (completion) completion(failure);
            });
    manager->appendOperation(operation);
}

} // namespace corvane
