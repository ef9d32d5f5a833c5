#include "sync/engine/CRDownloadMenuXMLAutomatedSync.h"

#include "core/services/CRPreferences.h"
#include "core/services/CRUtilities.h"

namespace corvane {

base::Result<std::shared_ptr<CRDownloadMenuXMLAutomatedSync>> CRDownloadMenuXMLAutomatedSync::initWithSynchronizerName(
    CRPreferences& preferences, CRAutomatedSyncEngine engine, std::optional<std::string> synchronizerName) {
    if (auto complete = engine.verify(); !complete) return complete.error();
    auto task = std::shared_ptr<CRDownloadMenuXMLAutomatedSync>(
        new CRDownloadMenuXMLAutomatedSync(preferences, std::move(engine), std::move(synchronizerName)));
    task->startTimer();
    return task;
}

bool CRDownloadMenuXMLAutomatedSync::canPerformTask() {
    auto minutes = preferences().timeIntervalForMenuXMLDownloadAutomatedSync();
    if (minutes <= 0) return false;
    if (!CRAutomatedSync::canPerformTask()) return false;
    return CRUtilities::shouldDownloadMenuXMLForLastDownloadDateSyncTimeInterval(
        preferences().menuXMLDownloadTimeStamp(), static_cast<double>(minutes));
}

} // namespace corvane
