#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/Data.h"
#include "base/Error.h"
#include "base/Result.h"
#include "net/URLRequest.h"
#include "server/CRDataTransferManager.h"

namespace corvane {

// One attachment of a briefing: bytes, the upload's type (none: sent as an
// empty field), the name the server files it under, and the briefing's crID.
struct CRBriefingAttachment {
    base::Data content;
    std::optional<std::string> type;
    std::string uploadFileName;
    std::string briefingID;
};

// Uploads a block of bytes as an attachment of a briefing to the briefing
// service: a multipart POST to "briefings/<crID>/attachments/new-file" on
// the "briefing" host of the current server, with a fresh bearer token, the
// fields "name", "type" and "comment" (empty), then the part "file".
//
// The crID is one path segment, percent-encoded ("/" included; "." and ".."
// refused), so an imported briefing's id cannot reach another path of the
// service. The
// manager's multipart writer escapes field and file names (RFC 7578).
//
// Each upload runs in a transfer manager of its own. The handlers are
// called on the thread of the transfer or of the token acquisition; callers
// that touch screens move to the main queue themselves. Nothing is retried.
class CRBriefingAttachmentUploader : public std::enable_shared_from_this<CRBriefingAttachmentUploader> {
public:
    static constexpr const char* kServiceName = "briefing";
    static constexpr const char* kErrorDomain = "CRBriefingAttachmentUploader";

    // (bytes sent by this step, total bytes sent, total bytes expected)
    using Progress = CRUploadProgressBlock;
    using Completion = std::function<void(std::optional<base::Error>)>;

    static std::shared_ptr<CRBriefingAttachmentUploader> create(CRTransferServices transfer);
    virtual ~CRBriefingAttachmentUploader() = default;

    // Returns at once; `completion` is called exactly once.
    virtual void uploadWithContent(CRBriefingAttachment attachment, Progress progress, Completion completion);

    // The form fields, in order: "name", "type" (empty when none), "comment" (empty).
    static CRDataTransferManager::ParameterList formFields(const CRBriefingAttachment& attachment);
    // "https://briefing.<tenant>.<host>/.../briefings/<id>/attachments/new-file"; none without a server.
    std::optional<std::string> attachmentURL(const std::string& briefingID) const;
    // The request for `attachment` with `accessToken`; the error when it cannot be made.
    base::Result<net::URLRequest> makeUploadRequest(const CRBriefingAttachment& attachment,
                                                    const std::string& accessToken) const;

protected:
    explicit CRBriefingAttachmentUploader(CRTransferServices transfer);

private:
    void sendWithToken(const CRBriefingAttachment& attachment, const std::string& token, Progress progress,
                       Completion completion);

    CRTransferServices m_transfer;
    std::shared_ptr<CRDataTransferManager> m_dataTransferManager;
};

} // namespace corvane
