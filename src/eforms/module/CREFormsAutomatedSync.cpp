/*
 * Starts an automated eForms upload when the shared conditions of the base class hold, immediate
 * upload is switched on and the outbox is not empty. The factory checks its arguments, builds the
 * object and starts the timer; canPerformTask then decides whether a run may begin, and startTask
 * logs it and hands over to the base class.
 */
#include "eforms/module/CREFormsAutomatedSync.h"

#include "base/RequiredMembers.h"
#include "core/services/CRPreferences.h"
#include "log/Log.h"

namespace corvane {

base::Result<std::shared_ptr<CREFormsAutomatedSync>> CREFormsAutomatedSync::initWithSynchronizerName(
    CRPreferences& preferences, CRAutomatedSyncEngine engine, PendingCount countPending,
    std::optional<std::string> synchronizerName) {
    // Checked before engine and countPending are moved into the object, so a failure returns an
    // error and no timer has been started.
    if (auto complete = base::RequiredMembers("CREFormsAutomatedSync", "The automated eForms upload was made without")
                            .include(engine.verify(), "engine")
                            .require(countPending, "countPending")
                            .result();
        !complete)
        return complete.error();
    auto task = std::shared_ptr<CREFormsAutomatedSync>(new CREFormsAutomatedSync(
        preferences, std::move(engine), std::move(countPending), std::move(synchronizerName)));
    task->startTimer();
    return task;
}

CREFormsAutomatedSync::CREFormsAutomatedSync(CRPreferences& preferences, CRAutomatedSyncEngine engine,
                                             PendingCount countPending, std::optional<std::string> synchronizerName)
    : CRAutomatedSync(preferences, std::move(engine), std::move(synchronizerName)),
      m_countPending(std::move(countPending)) {}

bool CREFormsAutomatedSync::canPerformTask() {
    if (!CRAutomatedSync::canPerformTask()) return false;
    if (!preferences().uploadEFormsImmediately()) return false;
    // The outbox is counted last, so the callback runs only once the two cheaper tests have
    // passed.
    return m_countPending() > 0;
}

void CREFormsAutomatedSync::startTask() {
    LOG_INFO("started automated eForms upload");
    CRAutomatedSync::startTask();
}

} // namespace corvane
