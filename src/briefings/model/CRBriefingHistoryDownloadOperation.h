#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "base/Data.h"
#include "core/services/CRBasicConcurrentOperation.h"
#include "server/CRDataTransferManager.h"
#include "server/CRRequestBuilder.h"
#include "store/ObjectID.h"

namespace base { class XMLDocument; }
namespace store { class ManagedObjectContext; }

namespace corvane {

class BriefingDescription;
class CRRequestManager;
class CRResponse;

// Fetches the classic server's history of one briefing: every version listed
// becomes (or refreshes) a version of the description, the briefing reply
// names the master user, and the newest full version becomes current while
// the current one is only ready. All record work runs on the description's
// context; the operation finishes once, after both replies, or at once with
// an error when there is nothing to ask for.
class CRBriefingHistoryDownloadOperation : public CRBasicConcurrentOperation {
public:
    static constexpr const char* kResponseNameSpace = "b:";
    static constexpr const char* kErrorDomain = "CRBriefingHistory";
    // A reply larger than this is not parsed.
    static constexpr std::size_t kMaxReplyBytes = 16u * 1024u * 1024u;

    // `isTesting` is the setting that chooses "Testing" over "Released" entries.
    CRBriefingHistoryDownloadOperation(CRRequestBuilder requestBuilder, CRTransferServices services, bool isTesting);

    // The description and the context that owns it (kept alive by the operation).
    void setBriefingDescription(BriefingDescription* description,
                                std::shared_ptr<store::ManagedObjectContext> context);
    int requestCount() const { return m_requestCount.load(); }

    void executeOperationLogic() override;

    // The steps, on the description's context.
    static void readBriefingFiles(const base::XMLDocument& document, BriefingDescription& description, bool isTesting);
    static void readMasterUser(const base::XMLDocument& document, BriefingDescription& description);
    static void assignLatestFullBriefingIfReady(BriefingDescription& description);

private:
    void sendHistoryRequests();
    void handleHistoryReply(const std::shared_ptr<CRResponse>& response);
    void handleBriefingReply(const std::shared_ptr<CRResponse>& response);
    void countReply();
    void finishWithError(const std::string& reason);
    BriefingDescription* description() const;

    CRRequestBuilder m_requestBuilder;
    CRTransferServices m_services;
    bool m_isTesting = false;
    std::shared_ptr<store::ManagedObjectContext> m_context;
    std::optional<store::ObjectID> m_descriptionID;
    std::shared_ptr<CRRequestManager> m_requestManager;
    std::atomic<int> m_requestCount{0};
};

} // namespace corvane
