#pragma once

#include <atomic>
#include <memory>

#include "core/services/CRContainerPaths.h"
#include "server/CRAccessTokenSource.h"
#include "server/CRDataTransferManager.h"
#include "sync/engine/CRAutomatedSync.h"

namespace corvane {

class CREnvironmentSynchronizer;
class CRServerStatusManager;
class CRSynchronizeEnvironment;

// Refreshes the environment variables in the background when
// `isEnvironmentVarsAutomatedSyncEnabled` allows it, without the step machine:
// on the second-generation back end the adapter synchroniser at most every
// 120 seconds, after a fresh access token; on the classic back end the
// GetEnvironmentVars request whenever the stored server status reports
// changed environment data (the staged variables are installed by the
// environment module's next run).
class CREnvironmentVarsAutomatedSync : public CRAutomatedSync {
public:
    static constexpr double kRepeatIntervalCorvane20 = 120.0;

    // An error when `engine` lacks a member, or the token source or the
    // server (the endpoint of `services`) is missing. The status with the
    // environment's flag cleared goes to `statusManager` (once it is gone,
    // or none: straight into the settings).
    static base::Result<std::shared_ptr<CREnvironmentVarsAutomatedSync>> initWithSynchronizerName(
        CRPreferences& preferences, CRContainerPaths paths, CRAutomatedSyncEngine engine,
        std::shared_ptr<CRAccessTokenSource> tokenSource, CRTransferServices services,
        std::weak_ptr<CRServerStatusManager> statusManager,
        std::optional<std::string> synchronizerName = std::string("CRSynchronizeEnvironment"));

    bool canPerformTask() override;
    void startTask() override;

    bool isRunning() const { return m_isRunning.load(); }
    double repeatIntervalCorvane20() const { return m_repeatIntervalCorvane20; }

private:
    CREnvironmentVarsAutomatedSync(CRPreferences& preferences, CRContainerPaths paths, CRAutomatedSyncEngine engine,
                                   std::shared_ptr<CRAccessTokenSource> tokenSource, CRTransferServices services,
                                   std::optional<std::string> synchronizerName);
    void startEnvironmentSynchronizerAfterTokenRefresh(std::optional<std::string> token,
                                                       std::optional<base::Error> error);

    const CRContainerPaths m_paths;
    std::shared_ptr<CRAccessTokenSource> m_tokenSource;
    CRTransferServices m_services;
    std::weak_ptr<CRServerStatusManager> m_statusManager;
    std::shared_ptr<CRSynchronizeEnvironment> m_environmentVarsSynchronizer;
    std::shared_ptr<CREnvironmentSynchronizer> m_environmentVarsSynchronizer20;
    std::atomic<bool> m_isRunning{false};
    double m_repeatIntervalCorvane20 = kRepeatIntervalCorvane20;
};

} // namespace corvane
