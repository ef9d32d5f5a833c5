/*
 * Uploads pending confirmations by running one synchroniser module. canPerformTask reads the
 * pending set from the store and compares it with the set recorded at the last start; startTask
 * picks the module for the back end in use, records the set through noteStarted and asks the
 * engine for the run. The recorded set, its start time and the pause live in memory alone, so a
 * new object begins without a pause.
 */
#include "sync/engine/CRConfirmationsAutomatedSync.h"

#include <algorithm>

#include "base/RequiredMembers.h"
#include "core/services/CRPersistency.h"
#include "core/services/CRPreferences.h"
#include "documents/model/DocumentQueries.h"
#include "documents/model/DocumentVersion.h"
#include "server/CRSynchronizeModule.h"
#include "store/ManagedObjectContext.h"

namespace corvane {

base::Result<std::shared_ptr<CRConfirmationsAutomatedSync>> CRConfirmationsAutomatedSync::initWithSynchronizerName(
    CRPreferences& preferences, CRPersistency& persistency, CRAutomatedSyncEngine engine,
    DocSyncModeSetter setDocSyncMode, std::optional<std::string> synchronizerName) {
    // Checked before the object exists: startTask calls the setter without testing it, and an
    // empty std::function would throw there.
    if (auto complete = base::RequiredMembers("CRConfirmationsAutomatedSync",
                                              "The automated upload of confirmations was made without")
                            .include(engine.verify(), "engine")
                            .require(setDocSyncMode, "setDocSyncMode")
                            .result();
        !complete)
        return complete.error();
    auto task = std::shared_ptr<CRConfirmationsAutomatedSync>(new CRConfirmationsAutomatedSync(
        preferences, persistency, std::move(engine), std::move(setDocSyncMode), std::move(synchronizerName)));
    task->startTimer();
    return task;
}

CRConfirmationsAutomatedSync::CRConfirmationsAutomatedSync(CRPreferences& preferences, CRPersistency& persistency,
                                                           CRAutomatedSyncEngine engine,
                                                           DocSyncModeSetter setDocSyncMode,
                                                           std::optional<std::string> synchronizerName)
    : CRAutomatedSync(preferences, std::move(engine), std::move(synchronizerName)), m_persistency(persistency),
      m_setDocSyncMode(std::move(setDocSyncMode)) {}

std::vector<std::string> CRConfirmationsAutomatedSync::pendingConfirmations() const {
    std::vector<std::string> keys;
    auto main = m_persistency.managedObjectContext();
    if (!main) return keys;
    main->performAndWait([&] {
        for (auto* version : coredata::DocumentQueries::confirmedVersions(*main)) {
            // The date is part of the key, so confirming the same version again at another time
            // changes the set and ends the pause. A missing date counts as 0.
            auto date = version->localConfirmationDate();
            keys.push_back(version->objectID().uriRepresentation() + " " +
                           std::to_string(date ? date->timeIntervalSince1970() : 0.0));
        }
    });
    // Sorted so that two reads of the same set compare equal whatever order the store returns.
    std::sort(keys.begin(), keys.end());
    return keys;
}

void CRConfirmationsAutomatedSync::noteStarted(std::vector<std::string> pending) {
    // Restarting an unchanged set gives pauses of 60, 120, 240, 480, 960, 1920 and then 3600
    // seconds, as 3840 is cut to the longest. The first run or a changed set begins at 60.
    if (m_startedAt && pending == m_startedSet)
        m_retryPause = std::min(m_retryPause * 2, kLongestRetryPause);
    else
        m_retryPause = kFirstRetryPause;
    m_startedSet = std::move(pending);
    m_startedAt = base::Date::now();
}

bool CRConfirmationsAutomatedSync::canPerformTask() {
    if (!CRAutomatedSync::canPerformTask() || !preferences().isConfirmImmediately()) return false;
    auto pending = pendingConfirmations();
    if (pending.empty()) return false;
    // The pause counts from the start of the last run, not from its end.
    if (m_startedAt && pending == m_startedSet && base::Date::now().timeIntervalSince(*m_startedAt) < m_retryPause)
        return false;
    return true;
}

void CRConfirmationsAutomatedSync::startTask() {
    setLastStarted(base::Date::now());
    preferences().setMenuXMLDownloadTimeStamp(std::nullopt);
    const auto& e = engine();
    if (!e.synchronizeModuleByName || !e.synchronizeModulesByName) return;
    if (preferences().isCorvane20()) {
        setSynchronizerName(std::string(kConfirmationsSynchronizerClassName));
        auto module = e.synchronizeModuleByName(kConfirmationsSynchronizerClassName);
        if (module && module->className() == kConfirmationsSynchronizerClassName) {
            // Noted before the run is asked for, so the recorded set is what was pending at its
            // start. A missing module or one of another class notes nothing, and no pause begins.
            noteStarted(pendingConfirmations());
            e.synchronizeModulesByName({kConfirmationsSynchronizerClassName});
        }
        return;
    }
    setSynchronizerName(std::string(kDocumentsClassName));
    auto module = e.synchronizeModuleByName(kDocumentsClassName);
    if (!module || module->className() != kDocumentsClassName) return;
    // If the mode cannot be set there is no run, since the module would otherwise work in whatever
    // mode it had.
    if (!m_setDocSyncMode(*module, 1)) return;
    noteStarted(pendingConfirmations());
    e.synchronizeModulesByName({kDocumentsClassName});
}

} // namespace corvane
