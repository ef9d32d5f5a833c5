#include "sync/engine/CRConfirmationsAutomatedSync.h"

#include "core/services/CRPersistency.h"
#include "core/services/CRPreferences.h"
#include "documents/model/DocumentQueries.h"
#include "server/CRSynchronizeModule.h"
#include "store/ManagedObjectContext.h"

namespace corvane {

std::shared_ptr<CRConfirmationsAutomatedSync> CRConfirmationsAutomatedSync::initWithSynchronizerName(
    CRPreferences& preferences, CRPersistency& persistency, CRAutomatedSyncEngine engine,
    DocSyncModeSetter setDocSyncMode, std::optional<std::string> synchronizerName) {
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

bool CRConfirmationsAutomatedSync::hasPendingConfirmations() const {
    auto main = m_persistency.managedObjectContext();
    if (!main) return false;
    bool pending = false;
    main->performAndWait([&] { pending = !coredata::DocumentQueries::confirmedVersions(*main).empty(); });
    return pending;
}

bool CRConfirmationsAutomatedSync::canPerformTask() {
    return CRAutomatedSync::canPerformTask() && preferences().isConfirmImmediately() && hasPendingConfirmations();
}

void CRConfirmationsAutomatedSync::startTask() {
    setLastStarted(base::Date::now());
    preferences().setMenuXMLDownloadTimeStamp(std::nullopt);
    const auto& e = engine();
    if (!e.synchronizeModuleByName || !e.synchronizeModulesByName) return;
    if (preferences().isCorvane20()) {
        setSynchronizerName(std::string(kConfirmationsSynchronizerClassName));
        auto module = e.synchronizeModuleByName(kConfirmationsSynchronizerClassName);
        if (module && module->className() == kConfirmationsSynchronizerClassName)
            e.synchronizeModulesByName({kConfirmationsSynchronizerClassName});
        return;
    }
    setSynchronizerName(std::string(kDocumentsClassName));
    auto module = e.synchronizeModuleByName(kDocumentsClassName);
    if (!module || module->className() != kDocumentsClassName) return;
    if (m_setDocSyncMode && !m_setDocSyncMode(*module, 1)) return;
    e.synchronizeModulesByName({kDocumentsClassName});
}

} // namespace corvane
