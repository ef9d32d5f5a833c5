#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "server/CRSynchronizeModule.h"
#include "sync/engine/CRSynchronizeBriefingsDownload.h"
#include "sync/engine/CRSynchronizeBriefingsUpload.h"

namespace corvane {

// The briefings module's synchroniser: first the upload of finalised
// briefings, then the download of definitions and briefings (each choosing
// its back end), relaying their texts; at the end it records the date and
// outcome of the run and clears the server's new-briefing flag. An error of
// either part fails the run; the download runs whatever the upload's outcome.
class CRSynchronizeBriefings : public CRSynchronizeModule, public CRSynchronizeModuleDelegate {
public:
    static constexpr const char* kClassName = "CRSynchronizeBriefings";
    static constexpr const char* kLastSyncDateKey = "SynchronizeLastSyncDateForBriefingModule";

    struct Services {
        CRSynchronizeBriefingsDownload::Services download;
        // Required: whether the network path can carry a request now.
        std::function<bool()> isNetworkSatisfied;
        // Required: the briefings' log, which the upload records into.
        std::shared_ptr<CRLogger> briefingLog;
        // Clears the stored server status's new-briefing count, once a run
        // brought the briefings up to date; called on the main queue
        // (none: nothing is cleared).
        std::function<void()> resetNewContentServerStatus;

        base::Result<void> verify() const;
    };

    static base::Result<std::shared_ptr<CRSynchronizeBriefings>> create(Services services);

    std::string className() const override { return kClassName; }
    std::string recentModuleReleaseIDAttributeName() const override { return "recentBriefingsReleaseID"; }
    bool canSynchronize() const override;
    void activate() override;
    void synchronize() override;
    void stop() override;
    std::optional<net::URLRequest> createCheckChangesRequest(const std::string& token) override;
    void handleCheckChangesResponseDataWithServerStatus(const std::optional<base::Data>& data,
                                                        CRServerStatus& status) override;

    const std::shared_ptr<CRSynchronizeBriefingsUpload>& upload() const { return m_upload; }
    const std::shared_ptr<CRSynchronizeBriefingsDownload>& download() const { return m_download; }

    // From the two parts.
    void synchronizeDidSynchWithError(CRSynchronizeModule& module, std::optional<base::Error> error) override;
    void synchronizeDidStopWithError(CRSynchronizeModule& module, std::optional<base::Error> error) override;
    void synchronizeWillSynchItem(CRSynchronizeModule& module, const std::any& item) override;
    void synchronizeReportProgress(CRSynchronizeModule& module, const std::any& text) override;

private:
    explicit CRSynchronizeBriefings(Services services);
    base::Result<void> makeParts();
    void executeNextStepAfterSynchronize(CRSynchronizeModule* module);
    void finalizeSynchronization();
    void updateLastSync();

    Services m_services;
    std::shared_ptr<CRSynchronizeBriefingsUpload> m_upload;
    std::shared_ptr<CRSynchronizeBriefingsDownload> m_download;
};

} // namespace corvane
