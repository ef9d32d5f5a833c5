/*
 * Drives one eForms synchronisation and reports its end once, over either of two back ends.
 * synchronize opens a numbered run and hands it to the classic download and upload parts, or to a
 * CREFormsSynchronizer that reads the list and then transfers. The ways back meet in
 * finalizeSynchronization, which goes on only when both parts have ended, so the newer path sets
 * their states although they did no work. An instance must come from create, because makeParts
 * needs the shared ownership that the constructor does not yet have.
 */
#include "eforms/sync/CRSynchronizeEReports.h"

#include <filesystem>

#include "base/Format.h"
#include "base/Localization.h"
#include "core/services/CRLogger.h"
#include "core/services/CRPreferences.h"
#include "eforms/model/EReport.h"
#include "eforms/model/EReportQueries.h"
#include "eforms/model/EReportState.h"
#include "eforms/sync/CREFormsSynchronizer.h"
#include "eforms/sync/CRSynchronizeEReportsDownload.h"
#include "eforms/sync/CRSynchronizeEReportsUpload.h"
#include "log/Log.h"
#include "store/ManagedObjectContext.h"
#include "store/PersistentStoreCoordinator.h"

namespace corvane {

namespace {

bool hasEnded(const CRSynchronizeModule& module) {
    const auto state = module.syncState();
    return state == CRSyncStateFailed || state == CRSyncStateCancelled || state == CRSyncStateFinished;
}

} // namespace

base::Result<std::shared_ptr<CRSynchronizeEReports>> CRSynchronizeEReports::create(CREFormsSyncServices services) {
    if (auto complete = services.verify(); !complete) return complete.error();
    auto module = adopt(new CRSynchronizeEReports(std::move(services)));
    if (auto made = module->makeParts(); !made) return made.error();
    return module;
}

CRSynchronizeEReports::CRSynchronizeEReports(CREFormsSyncServices services)
    : CRSynchronizeModule(services.preferences), m_services(std::move(services)) {}

CRSynchronizeEReports::~CRSynchronizeEReports() = default;

base::Result<void> CRSynchronizeEReports::makeParts() {
    // Both parts are made before either is stored, so a failure leaves the module without parts
    // and create returns the error.
    auto download = CRSynchronizeEReportsDownload::create(m_services);
    if (!download) return download.error();
    auto upload = CRSynchronizeEReportsUpload::create(m_services);
    if (!upload) return upload.error();
    m_download = *download;
    m_upload = *upload;
    std::shared_ptr<CRSynchronizeModuleDelegate> self(shared_from_this(), static_cast<CRSynchronizeModuleDelegate*>(this));
    m_download->setDelegate(self);
    m_upload->setDelegate(self);
    // The parts are signed in when this module is.
    std::weak_ptr<CRSynchronizeModule> weak = shared_from_this();
    // Holds the module weakly, since the module owns the parts that are given this check; once it
    // is gone the answer is not signed in.
    auto signedIn = [weak] {
        auto parent = weak.lock();
        return parent && parent->canSynchronizeState() != CRCanSyncStateNotSignedIn;
    };
    m_download->setCredentialsCheck(signedIn);
    m_upload->setCredentialsCheck(signedIn);
    return {};
}

// Made on first use; a failed creation stores nothing, so the next call tries again and callers
// must expect null.
std::shared_ptr<CREFormsSynchronizer> CRSynchronizeEReports::eReportSynchronizer() {
    std::lock_guard lock(m_mutex);
    if (!m_eReportSynchronizer)
        if (auto made = CREFormsSynchronizer::create(m_services)) m_eReportSynchronizer = *made;
    return m_eReportSynchronizer;
}

bool CRSynchronizeEReports::canSynchronize() const {
    return CRSynchronizeModule::canSynchronize() && m_download->canSynchronize() && m_upload->canSynchronize();
}

void CRSynchronizeEReports::activate() {
    CRSynchronizeModule::activate();
    m_download->activate();
    m_upload->activate();
}

std::optional<net::URLRequest> CRSynchronizeEReports::createCheckChangesRequest(const std::string& token) {
    auto synchronizer = eReportSynchronizer();
    return synchronizer ? synchronizer->createCheckChangesRequest(token) : std::nullopt;
}

void CRSynchronizeEReports::handleCheckChangesResponseDataWithServerStatus(const std::optional<base::Data>& data,
                                                                           CRServerStatus& status) {
    if (auto synchronizer = eReportSynchronizer()) synchronizer->handleCheckChangesResponseDataWithServerStatus(data, status);
}

void CRSynchronizeEReports::synchronize() {
    // A refused run still goes through to Finished and notifies, so a waiting listener hears of
    // it; m_run is not advanced.
    if (!canSynchronize()) {
        auto error = base::Error("Corvane", -1, base::localized("failed to synch eForms"));
        setError(error);
        setSyncState(CRSyncStateFinished);
        setProgress(1.0);
        notifyDidSynch(error);
        return;
    }
    // The number tells runs apart, and m_finalized is cleared before any part starts, because a
    // part may end before its start call returns.
    const std::uint64_t run = ++m_run;
    m_finalized = false;
    setError(std::nullopt);
    LOG_INFO("Start eForms synchronization..");
    setReport(base::localized("sync eForms"));
    setProgress(0.0);
    setSyncState(CRSyncStateRunning);
    if (m_services.preferences->isCorvane20())
        synchronizeCorvane20(run);
    else
        synchronizeOldBackend();
}

void CRSynchronizeEReports::synchronizeCorvane20(std::uint64_t run) {
    {
        // Each run gets a new synchroniser, without the stop flag or downloads of the last. The
        // lock ends first because eReportSynchronizer takes m_mutex itself.
        std::lock_guard lock(m_mutex);
        m_eReportSynchronizer.reset();
    }
    auto synchronizer = eReportSynchronizer();
    if (!synchronizer) {
        setError(base::Error("Corvane", -1, "The eForms synchroniser could not be made"));
        // finalizeSynchronization returns at once while a part has not ended, so the idle parts
        // are marked as finished first.
        m_download->setSyncState(CRSyncStateFinished);
        m_upload->setSyncState(CRSyncStateFinished);
        return finalizeSynchronization(run);
    }
    synchronizer->setDownloadDelegate(std::shared_ptr<CRTempSynchronizerDownloadDelegate>(
        shared_from_this(), static_cast<CRTempSynchronizerDownloadDelegate*>(this)));
    std::weak_ptr<CRSynchronizeEReports> weak = std::static_pointer_cast<CRSynchronizeEReports>(shared_from_this());
    std::weak_ptr<CREFormsSynchronizer> weakSynchronizer = synchronizer;
    synchronizer->fetchMetadataWithProgressHandlerCompletionHandler(
        [](const std::string&) {},
        [weak, weakSynchronizer](std::optional<base::Error> error) {
            auto self = weak.lock();
            auto s = weakSynchronizer.lock();
            if (!self || !s) return;
            // A failed list read still sends the outbox.
            if (error) self->setError(error);
            s->transferEForms();
        });
}

void CRSynchronizeEReports::synchronizeOldBackend() {
    m_download->synchronize();
    m_upload->synchronize();
}

void CRSynchronizeEReports::stop() {
    m_download->stop();
    m_upload->stop();
    // Copied under the lock and stopped after it is released, as stopping can lead back into this
    // module through the delegate.
    std::shared_ptr<CREFormsSynchronizer> synchronizer;
    {
        std::lock_guard lock(m_mutex);
        synchronizer = m_eReportSynchronizer;
    }
    if (synchronizer) synchronizer->stop();
    setSyncState(CRSyncStateCancelled);
    CRSynchronizeModule::stop();
}

// Serves both parts; while the other one is still running, finalizeSynchronization returns without
// effect and the later call closes the run.
void CRSynchronizeEReports::synchronizeDidSynchWithError(CRSynchronizeModule&, std::optional<base::Error> error) {
    if (error) setError(error);
    finalizeSynchronization(m_run.load());
}

void CRSynchronizeEReports::synchronizeDidStopWithError(CRSynchronizeModule&, std::optional<base::Error> error) {
    if (error) setError(error);
    finalizeSynchronization(m_run.load());
}

// An item's failure is recorded but ends nothing; the transfer goes on and didFinishDownload
// closes the run.
void CRSynchronizeEReports::didFinishDownloadingItemWithError(const std::any&, std::optional<base::Error> error) {
    if (error) setError(error);
}

void CRSynchronizeEReports::didFinishDownload() {
    m_download->setSyncState(CRSyncStateFinished);
    m_upload->setSyncState(CRSyncStateFinished);
    finalizeSynchronization(m_run.load());
}

void CRSynchronizeEReports::finalizeSynchronization(std::uint64_t run) {
    // Must stay ahead of the exchange below: the first part to end would otherwise use up
    // m_finalized, and the second, which has to close the run, would be turned away.
    if (!hasEnded(*m_download) || !hasEnded(*m_upload)) return;
    // Both parts may end at the same moment and each see the other ended:
    // only the first caller of this run goes on.
    if (run != m_run.load() || m_finalized.exchange(true)) return;
    if (m_services.preferences->checkServerStatusEnabled()) {
        // Both hooks may be empty, and calling an empty std::function throws, hence the tests
        // before the calls.
        if (m_services.serverAsksForLogs && m_services.serverAsksForLogs()) generateLogFilesForEFormsInThePast();
        if (m_services.resetNewContentServerStatus) m_services.resetNewContentServerStatus();
    }
    setReport(base::format(base::localized("module %@ has been synchronized"), base::localized("CRSynchronizeEForms")));
    setSyncState(CRSyncStateFinished);
    setProgress(1.0);
    // A run with failures ends as Finished too; the error passed here is what tells them apart.
    notifyDidSynch(error());
    LOG_INFO("eForms synchronization is finished");
}

// Writes log entries afterwards for templates whose archive is on disk but whose connection
// differs from the current one. With current B, a template from A is logged and one from B is
// skipped.
void CRSynchronizeEReports::generateLogFilesForEFormsInThePast() {
    if (!m_services.syncLog) return;
    const auto current = m_services.syncLog->connectionID();
    auto context = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::PrivateQueue);
    context->setPersistentStoreCoordinator(m_services.coordinator);
    context->performAndWait([&] {
        for (auto* r : coredata::EReportQueries::allEReportsInManagedObjectContext(*context).value_or(std::vector<EReport*>{})) {
            auto local = r->localURL_(m_services.paths);
            std::error_code ec;
            if (!local || !std::filesystem::is_regular_file(*local, ec)) continue;
            if (!EReportState::stateWithEReport(*r).isTemplate() || r->connectionID() == current) continue;
            // The submitted date serves as both start and end, so the entry shows no duration.
            m_services.syncLog->logEReportDownLoadWithStatusMessageStartTimeEndTime(*r, "success", r->submittedDate(),
                                                                                    r->submittedDate());
        }
    });
}

} // namespace corvane
