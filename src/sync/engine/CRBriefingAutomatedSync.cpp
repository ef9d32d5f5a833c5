/*
 * Adds three conditions to the automated synchronisation before it uploads briefings: not paused,
 * immediate upload switched on, and at least one finalised briefing. The pause after a failed run
 * and the start itself come from CRAutomatedSync.
 */
#include "sync/engine/CRBriefingAutomatedSync.h"

#include "core/services/CRPreferences.h"
#include "log/Log.h"

namespace corvane {

base::Result<std::shared_ptr<CRBriefingAutomatedSync>> CRBriefingAutomatedSync::initWithSynchronizerName(
    CRPreferences& preferences, CRAutomatedSyncEngine engine, FinalizedCount countFinalized,
    std::optional<std::string> synchronizerName) {
    // The checks of the base factory are repeated because that factory builds a plain
    // CRAutomatedSync.
    if (auto complete = engine.verify(); !complete) return complete.error();
    // Calling an empty std::function throws, so a missing counter is refused here and not met at
    // the first tick.
    if (!countFinalized)
        return base::Error("CRBriefingAutomatedSync", 1,
                           "The automated briefing upload was made without: countFinalized");
    auto task = std::shared_ptr<CRBriefingAutomatedSync>(new CRBriefingAutomatedSync(
        preferences, std::move(engine), std::move(countFinalized), std::move(synchronizerName)));
    task->startTimer();
    return task;
}

CRBriefingAutomatedSync::CRBriefingAutomatedSync(CRPreferences& preferences, CRAutomatedSyncEngine engine,
                                                 FinalizedCount countFinalized,
                                                 std::optional<std::string> synchronizerName)
    : CRAutomatedSync(preferences, std::move(engine), std::move(synchronizerName)),
      m_countFinalized(std::move(countFinalized)) {}

bool CRBriefingAutomatedSync::canPerformTask() {
    // The base check comes first and the count last, so the briefings are counted only on ticks
    // where everything else already allows a run.
    if (!CRAutomatedSync::canPerformTask()) return false;
    if (m_isPaused) return false;
    if (!preferences().uploadBriefingsImmediately()) return false;
    return m_countFinalized() > 0;
}

void CRBriefingAutomatedSync::startTask() {
    LOG_INFO("started automated briefing upload");
    CRAutomatedSync::startTask();
}

} // namespace corvane
