/*
 * Runs one named synchronise module through the engine each time the timer finds it allowed.
 * canPerformTask makes that decision from the engine, the last run's state and two timestamps;
 * startTask records the start and hands over the name.
 */
#include "sync/engine/CRAutomatedSync.h"

#include "base/RequiredMembers.h"
#include "base/Timer.h"
#include "core/services/CRPreferences.h"

namespace corvane {

base::Result<void> CRAutomatedSyncEngine::verify() const {
    return base::RequiredMembers("CRAutomatedSync", "The automated synchronisation was made without")
        .require(canSynchronize, "canSynchronize")
        .require(synchronizeModulesByName, "synchronizeModulesByName")
        .require(synchronizeModuleByName, "synchronizeModuleByName")
        .result();
}

base::Result<std::shared_ptr<CRAutomatedSync>> CRAutomatedSync::initWithSynchronizerName(
    CRPreferences& preferences, CRAutomatedSyncEngine engine, std::optional<std::string> synchronizerName) {
    if (auto complete = engine.verify(); !complete) return complete.error();
    auto task = std::shared_ptr<CRAutomatedSync>(
        new CRAutomatedSync(preferences, std::move(engine), std::move(synchronizerName)));
    // The timer needs a weak pointer to the task, which exists once a shared_ptr owns it; the
    // constructor would be too early.
    task->startTimer();
    return task;
}

CRAutomatedSync::CRAutomatedSync(CRPreferences& preferences, CRAutomatedSyncEngine engine,
                                 std::optional<std::string> synchronizerName)
    : m_preferences(preferences), m_engine(std::move(engine)), m_synchronizerName(std::move(synchronizerName)) {}

bool CRAutomatedSync::canPerformTask() {
    if (!m_synchronizerName || !m_engine.canSynchronize()) return false;
    auto lastState = m_preferences.synchronizeLastSyncState();
    // These two states bring in the pause. A run that finished 120 seconds ago blocks (120 < 300),
    // one that finished 300 seconds ago no longer does. A missing date doesn't block, and the
    // task's own start is checked separately, so either date can hold it back.
    if (lastState == 4 || lastState == 6) {
        auto now = base::Date::now();
        auto finished = m_preferences.synchronizeLastSyncFinishDate();
        if (finished && now.timeIntervalSince(*finished) < kPauseAfterFailedRun) return false;
        if (m_lastStarted && now.timeIntervalSince(*m_lastStarted) < kPauseAfterFailedRun) return false;
    }
    return true;
}

void CRAutomatedSync::startTask() {
    m_lastStarted = base::Date::now();
    if (m_synchronizerName) m_engine.synchronizeModulesByName({*m_synchronizerName});
}

} // namespace corvane
