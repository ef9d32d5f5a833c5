#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Date.h"
#include "base/Result.h"
#include "sync/engine/CRAutomatedTask.h"

namespace corvane {

class CRPreferences;
class CRSynchronizeModule;

// The face of the app's shared synchronisation engine that automated tasks
// use, handed to them by whoever creates them; all required (`verify` names
// those missing).
struct CRAutomatedSyncEngine {
    std::function<bool()> canSynchronize;
    std::function<void(const std::vector<std::string>& classNames)> synchronizeModulesByName;
    // The registered module of a class name; answers none when there is none.
    std::function<std::shared_ptr<CRSynchronizeModule>(const std::string& className)> synchronizeModuleByName;

    // An error naming every required member that is not set.
    base::Result<void> verify() const;
};

// An automated task that runs named synchronise modules through the engine
// whenever it is free, pausing 300 seconds after a run that was cancelled or
// failed (counted both from that run's end and from this task's last start).
class CRAutomatedSync : public CRAutomatedTask {
public:
    static constexpr double kPauseAfterFailedRun = 300.0;

    // Starts the timer at once; an error when `engine` lacks a member.
    static base::Result<std::shared_ptr<CRAutomatedSync>> initWithSynchronizerName(
        CRPreferences& preferences, CRAutomatedSyncEngine engine, std::optional<std::string> synchronizerName);

    const std::optional<std::string>& synchronizerName() const { return m_synchronizerName; }
    void setSynchronizerName(std::optional<std::string> name) { m_synchronizerName = std::move(name); }
    const std::optional<base::Date>& lastStarted() const { return m_lastStarted; }
    void setLastStarted(std::optional<base::Date> date) { m_lastStarted = date; }

    bool canPerformTask() override;
    void startTask() override;

protected:
    CRAutomatedSync(CRPreferences& preferences, CRAutomatedSyncEngine engine,
                    std::optional<std::string> synchronizerName);
    CRPreferences& preferences() const { return m_preferences; }
    const CRAutomatedSyncEngine& engine() const { return m_engine; }

private:
    CRPreferences& m_preferences;
    CRAutomatedSyncEngine m_engine;
    std::optional<std::string> m_synchronizerName;
    std::optional<base::Date> m_lastStarted;
};

} // namespace corvane
