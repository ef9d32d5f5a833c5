#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "sync/engine/CRAutomatedSync.h"

namespace corvane {

// Uploads finalised briefings as soon as there are any, when the operator
// asks for immediate upload (`uploadBriefingsImmediately`): it runs the whole
// briefings module (upload, then download). It waits while paused (the list
// pauses it during its own finalisation and upload) and, like every
// automated synchronisation, 300 seconds after a run that failed or was
// cancelled, so a server that refuses the upload is not asked again at
// every tick.
class CRBriefingAutomatedSync : public CRAutomatedSync {
public:
    static constexpr const char* kBriefingsModuleClassName = "CRSynchronizeBriefings";
    // The number of finalised briefings (state "5") in the main context.
    using FinalizedCount = std::function<std::size_t()>;

    // Starts the timer at once; an error when `engine` lacks a member or
    // `countFinalized` is missing.
    static base::Result<std::shared_ptr<CRBriefingAutomatedSync>> initWithSynchronizerName(
        CRPreferences& preferences, CRAutomatedSyncEngine engine, FinalizedCount countFinalized,
        std::optional<std::string> synchronizerName = std::string(kBriefingsModuleClassName));

    bool isPaused() const { return m_isPaused.load(); }
    void setIsPaused(bool paused) { m_isPaused = paused; }

    bool canPerformTask() override;
    void startTask() override;

private:
    CRBriefingAutomatedSync(CRPreferences& preferences, CRAutomatedSyncEngine engine, FinalizedCount countFinalized,
                            std::optional<std::string> synchronizerName);
    FinalizedCount m_countFinalized;
    std::atomic<bool> m_isPaused{false};
};

} // namespace corvane
