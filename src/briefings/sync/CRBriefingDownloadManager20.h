#pragma once

#include <string>

#include "briefings/sync/CRBriefingDownloadManager.h"

namespace corvane {

// The second-generation briefing download manager: the same queue and
// destination, with the briefing service's download paths and the bearer
// token (ids percent-encoded, each one path segment).
class CRBriefingDownloadManager20 : public CRBriefingDownloadManager {
public:
    // `token`: the bearer of the batch's downloads, just handed out by the
    // token source.
    static std::shared_ptr<CRBriefingDownloadManager20> create(const CRPreferences& preferences,
                                                               const CRContainerPaths& paths, Services services,
                                                               std::string token,
                                                               CompletionHandler completion = nullptr);

    // A briefing: <service>/briefings/<crID>/versions/<guid>/download with
    // "isArchived"; a definition with a version: .../definitions/<crID>/
    // versions/<versionGuid>/download; anything else: none.
    std::optional<net::URLRequest> downloadRequestForItem(const CRBriefingDownloadItem& item) const override;

protected:
    friend class CRDataTransferManager;
    CRBriefingDownloadManager20() = default;

private:
    std::string m_token;
};

} // namespace corvane
