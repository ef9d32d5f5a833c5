#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "sync/engine/CRAutomatedSync.h"

namespace corvane {

// Sends the eForms outbox as soon as there is something in it, when the
// operator asks for immediate upload (`uploadEFormsImmediately`): it runs
// the eForms module ("CRSynchronizeEReports") whenever the engine is free,
// and, like every automated synchronisation, waits 300 seconds after a run
// that failed or was cancelled, so a server that refuses the forms is not
// asked again at every tick.
class CREFormsAutomatedSync : public CRAutomatedSync {
public:
    static constexpr const char* kEFormsModuleClassName = "CRSynchronizeEReports";
    // The number of eForms in the outbox ("2 submitted") in the main context.
    using PendingCount = std::function<std::size_t()>;

    // Starts the timer at once; an error when `engine` lacks a member or
    // `countPending` is missing.
    static base::Result<std::shared_ptr<CREFormsAutomatedSync>> initWithSynchronizerName(
        CRPreferences& preferences, CRAutomatedSyncEngine engine, PendingCount countPending,
        std::optional<std::string> synchronizerName = std::string(kEFormsModuleClassName));

    bool canPerformTask() override;
    void startTask() override;

private:
    CREFormsAutomatedSync(CRPreferences& preferences, CRAutomatedSyncEngine engine, PendingCount countPending,
                          std::optional<std::string> synchronizerName);
    PendingCount m_countPending;
};

} // namespace corvane
