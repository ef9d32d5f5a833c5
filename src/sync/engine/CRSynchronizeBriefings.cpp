/*
 * Runs two part modules one after the other and presents them as a single run. synchronize starts
 * the upload; each part reports its end through the delegate methods, which lead to
 * executeNextStepAfterSynchronize, and that starts the download or finishes. The error and sync
 * state kept here carry the outcome from step to step until updateLastSync records it. Both parts
 * are used without null checks, which holds because create returns a module only after makeParts
 * has succeeded.
 */
#include "sync/engine/CRSynchronizeBriefings.h"

#include "base/DispatchQueue.h"
#include "base/Format.h"
#include "base/Localization.h"
#include "base/RequiredMembers.h"
#include "base/Value.h"
#include "core/services/CRPreferences.h"
#include "log/Log.h"

namespace corvane {

// resetNewContentServerStatus is left out because finalizeSynchronization tests it before calling.
base::Result<void> CRSynchronizeBriefings::Services::verify() const {
    return base::RequiredMembers(kClassName, "The briefings synchronisation was made without")
        .include(download.verify(), "download")
        .require(isNetworkSatisfied, "isNetworkSatisfied")
        .require(briefingLog, "briefingLog")
        .result();
}

base::Result<std::shared_ptr<CRSynchronizeBriefings>> CRSynchronizeBriefings::create(Services services) {
    if (auto complete = services.verify(); !complete) return complete.error();
    auto module = std::shared_ptr<CRSynchronizeBriefings>(new CRSynchronizeBriefings(std::move(services)));
    // Read from the module's own copy, since the argument has been moved from.
    module->setPreferences(module->m_services.download.preferences);
    if (auto made = module->makeParts(); !made) return made.error();
    return module;
}

CRSynchronizeBriefings::CRSynchronizeBriefings(Services services) : m_services(std::move(services)) {}

// Needs shared_from_this, so it runs after construction rather than in the constructor. The
// members are assigned only once both parts exist, so a failure leaves the previous pair in place.
base::Result<void> CRSynchronizeBriefings::makeParts() {
    auto download = CRSynchronizeBriefingsDownload::create(m_services.download);
    if (!download) return download.error();
    CRSynchronizeBriefingsUpload::Services upload;
    upload.preferences = m_services.download.preferences;
    upload.coordinator = m_services.download.coordinator;
    upload.transfer = m_services.download.transfer;
    upload.isNetworkSatisfied = m_services.isNetworkSatisfied;
    upload.briefingLog = m_services.briefingLog;
    upload.paths = m_services.download.paths;
    auto uploadModule = CRSynchronizeBriefingsUpload::create(upload);
    if (!uploadModule) return uploadModule.error();
    m_download = *download;
    m_upload = *uploadModule;
    // The aliasing constructor points at the delegate base while sharing this module's reference
    // count. A separate shared_ptr from the raw pointer would delete the module a second time.
    std::shared_ptr<CRSynchronizeModuleDelegate> self(shared_from_this(), static_cast<CRSynchronizeModuleDelegate*>(this));
    m_download->setDelegate(self);
    m_upload->setDelegate(self);
    // The parts are signed in when this module is.
    std::weak_ptr<CRSynchronizeModule> weak = shared_from_this();
    auto signedIn = [weak] {
        auto parent = weak.lock();
        return parent && parent->canSynchronizeState() != CRCanSyncStateNotSignedIn;
    };
    m_download->setCredentialsCheck(signedIn);
    m_upload->setCredentialsCheck(signedIn);
    return {};
}

bool CRSynchronizeBriefings::canSynchronize() const {
    return CRSynchronizeModule::canSynchronize() && m_download->canSynchronize() && m_upload->canSynchronize();
}

void CRSynchronizeBriefings::activate() {
    CRSynchronizeModule::activate();
    // Fresh parts for every run, each with this module's credentials check.
    if (auto made = makeParts(); !made) LOG_ERROR("%@", made.error().localizedDescription());
    m_download->activate();
    m_upload->activate();
}

std::optional<net::URLRequest> CRSynchronizeBriefings::createCheckChangesRequest(const std::string& token) {
    return m_download->createCheckChangesRequest(token);
}

void CRSynchronizeBriefings::handleCheckChangesResponseDataWithServerStatus(const std::optional<base::Data>& data,
                                                                            CRServerStatus& status) {
    m_download->handleCheckChangesResponseDataWithServerStatus(data, status);
}

void CRSynchronizeBriefings::synchronize() {
    // A refused run ends here without reaching updateLastSync, so the recorded date and outcome of
    // the previous run stay as they were.
    if (!canSynchronize()) {
        auto error = base::Error("Corvane", -1, base::localized("failed to synch Briefings"));
        setError(error);
        setSyncState(CRSyncStateFinished);
        setProgress(1.0);
        notifyDidSynch(error);
        return;
    }
    // An error left from an earlier run would otherwise make updateLastSync record this one as
    // failed.
    setError(std::nullopt);
    LOG_INFO("Start briefings synchronization..");
    setReport(base::localized("sync Briefings"));
    setProgress(0.0);
    setSyncState(CRSyncStateRunning);
    m_upload->synchronize();
}

void CRSynchronizeBriefings::stop() {
    // Set before the parts are stopped, so that their callbacks find the run cancelled and do not
    // start the download. It is set again at the end in case the base class's stop changed it.
    setSyncState(CRSyncStateCancelled);
    m_download->stop();
    m_upload->stop();
    CRSynchronizeModule::stop();
    setSyncState(CRSyncStateCancelled);
}

void CRSynchronizeBriefings::synchronizeDidSynchWithError(CRSynchronizeModule& module, std::optional<base::Error> error) {
    // A part that ends without an error leaves the stored one alone, so a failed upload still
    // fails the run after a good download. If both fail, the download's error is the one kept.
    if (error) setError(error);
    executeNextStepAfterSynchronize(&module);
}

void CRSynchronizeBriefings::synchronizeDidStopWithError(CRSynchronizeModule& module, std::optional<base::Error> error) {
    if (error) setError(error);
    executeNextStepAfterSynchronize(&module);
}

void CRSynchronizeBriefings::synchronizeWillSynchItem(CRSynchronizeModule&, const std::any& item) {
    // Only an item holding exactly a std::string matches; for other types any_cast gives null and
    // the text stays.
    if (const auto* path = std::any_cast<std::string>(&item)) setSecondaryReport(*path);
}

void CRSynchronizeBriefings::synchronizeReportProgress(CRSynchronizeModule&, const std::any& text) {
    if (const auto* t = std::any_cast<std::string>(&text)) setReport(*t);
    setSecondaryReport(std::string());
}

void CRSynchronizeBriefings::executeNextStepAfterSynchronize(CRSynchronizeModule* module) {
    // Compared now rather than in the block, because activate may replace m_upload before the main
    // queue gets there.
    const bool afterUpload = module == m_upload.get();
    std::weak_ptr<CRSynchronizeBriefings> weak = std::static_pointer_cast<CRSynchronizeBriefings>(shared_from_this());
    base::DispatchQueue::main().async([weak, afterUpload] {
        auto self = weak.lock();
        if (!self) return;
        // Anything but the upload's end finishes the run, as does a cancellation that arrived
        // while the block was waiting.
        if (self->syncState() == CRSyncStateCancelled || !afterUpload) return self->finalizeSynchronization();
        self->setProgress(0.4);
        self->m_download->synchronize();
    });
}

void CRSynchronizeBriefings::finalizeSynchronization() {
    auto* preferences = this->preferences();
    if (preferences && preferences->checkServerStatusEnabled() && syncState() != CRSyncStateCancelled &&
        m_services.resetNewContentServerStatus)
        m_services.resetNewContentServerStatus();
    setReport(base::format(base::localized("module %@ has been synchronized"), base::localized(kClassName)));
    setProgress(1.0);
    // Settles the final state before the delegate is told.
    updateLastSync();
    notifyDidSynch(error());
}

void CRSynchronizeBriefings::updateLastSync() {
    auto* preferences = this->preferences();
    // The date is written for failed and cancelled runs too.
    if (preferences) preferences->setObjectForKey(base::Value(base::Date::now()), kLastSyncDateKey);
    // An error takes precedence over cancellation: a stopped run that has one is recorded as
    // failed.
    if (auto e = error()) {
        setSyncState(CRSyncStateFailed);
        LOG_ERROR("Briefings synchronization failed with error: %@", e->debugDescription());
        if (preferences) preferences->setBriefingSyncLastSyncState(std::int64_t(CRSyncStateFailed));
    } else if (syncState() != CRSyncStateCancelled) {
        setSyncState(CRSyncStateFinished);
        LOG_INFO("Briefings synchronization successfully finished");
        if (preferences) preferences->setBriefingSyncLastSyncState(std::int64_t(CRSyncStateFinished));
    } else {
        LOG_INFO("Briefings synchronization stopped");
        if (preferences) preferences->setBriefingSyncLastSyncState(std::int64_t(CRSyncStateCancelled));
    }
}

} // namespace corvane
