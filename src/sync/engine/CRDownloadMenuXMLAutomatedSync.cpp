/*
 * Decides when the catalogue is due again, comparing the age of its last download with an interval
 * in minutes from the preferences, on top of the base class's own conditions.
 */
#include "sync/engine/CRDownloadMenuXMLAutomatedSync.h"

#include "core/services/CRPreferences.h"
#include "core/services/CRUtilities.h"

namespace corvane {

base::Result<std::shared_ptr<CRDownloadMenuXMLAutomatedSync>> CRDownloadMenuXMLAutomatedSync::initWithSynchronizerName(
    CRPreferences& preferences, CRAutomatedSyncEngine engine, std::optional<std::string> synchronizerName) {
    // Checked before the engine is moved into the task: an incomplete one gives an error, and no
    // timer is started.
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
    // The task's checks run on the main run loop's timers, so "now" is that clock's.
    return CRUtilities::shouldDownloadMenuXMLForLastDownloadDateSyncTimeInterval(
        preferences().menuXMLDownloadTimeStamp(), static_cast<double>(minutes), base::Date::now());
}

} // namespace corvane
