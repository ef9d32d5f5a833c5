#pragma once

#include <any>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/Data.h"
#include "base/Error.h"
#include "base/FactoryRegistry.h"
#include "base/Observable.h"
#include "base/ObserverToken.h"
#include "net/URLRequest.h"

namespace corvane {

class CRPreferences;
class CRServerStatus;
class CRSynchronizeModule;

// The state of a synchronise module's run. 3 is never used.
enum CRSyncState : std::int64_t {
    CRSyncStateIdle = 0,
    CRSyncStateWaiting = 1,
    CRSyncStateRunning = 2,
    CRSyncStateCancelled = 4,
    CRSyncStateFinished = 5,
    CRSyncStateFailed = 6,
};

// Why a run may not start.
enum CRCanSyncState : std::int64_t {
    CRCanSyncStateReady = 0,
    CRCanSyncStateRunning = 1,
    CRCanSyncStateNoInternet = 2,
    CRCanSyncStateNotSignedIn = 3,
    CRCanSyncStateWiFiRequired = 4,
};

// What a module tells the one that runs it (the engine, or a parent module).
class CRSynchronizeModuleDelegate {
public:
    virtual ~CRSynchronizeModuleDelegate() = default;
    // The run has ended; the module has already set its final state.
    virtual void synchronizeDidSynchWithError(CRSynchronizeModule& module, std::optional<base::Error> error) = 0;
    virtual void synchronizeDidStopWithError(CRSynchronizeModule& module, std::optional<base::Error> error) = 0;
    virtual void synchronizeWillSynchItem(CRSynchronizeModule&, const std::any&) {}
    virtual void synchronizeDidSynchItemWithError(CRSynchronizeModule&, const std::any&, std::optional<base::Error>) {}
    virtual void synchronizeDidSynchPreFlightWithError(CRSynchronizeModule&, std::optional<base::Error>) {}
    virtual void synchronizeReportProgress(CRSynchronizeModule&, const std::any&) {}
    virtual void synchronizeDidStartResumeWithProgress(CRSynchronizeModule&, double) {}
};

// Download progress of the documents and eForms modules, for a screen that
// lists single downloads. `item` is the module's own item type.
class CRTempSynchronizerDownloadDelegate {
public:
    virtual ~CRTempSynchronizerDownloadDelegate() = default;
    virtual void didStartDownloadingItem(const std::any& item) = 0;
    virtual void didChangeProgressForItemWithTotalDataSizeDownloadedDataSize(double progress, const std::any& item,
                                                                              std::uint64_t total,
                                                                              std::uint64_t downloaded) = 0;
    virtual void didFinishDownloadingItemWithError(const std::any& item, std::optional<base::Error> error) = 0;
    virtual void didChangeNumberOfDownloads(std::uint64_t count) = 0;
    virtual void didChangeNumberOfConfirmDownloadsAndCurrentIndex(std::uint64_t total, std::uint64_t index) = 0;
    virtual void didFinishDownload() = 0;
};

// One unit of work of a synchronisation: the observable state, progress and
// texts that the engine and the screens share, the error and warning of the
// last run, and the release id a second-generation module keeps per module.
// The server connection also asks it whether its module changed on the
// server (createCheckChangesRequest / handleCheckChangesResponse...).
//
// Observers of progress, report, secondaryReport and syncState are called on
// the thread that made the change.
class CRSynchronizeModule : public std::enable_shared_from_this<CRSynchronizeModule> {
public:
    // `preferences`: the settings the module resets its release id in (none:
    // no settings); they outlive the module. A module made with settings
    // is owned through adopt(), which starts its observations.
    explicit CRSynchronizeModule(CRPreferences* preferences = nullptr);
    virtual ~CRSynchronizeModule();
    CRSynchronizeModule(const CRSynchronizeModule&) = delete;
    CRSynchronizeModule& operator=(const CRSynchronizeModule&) = delete;

    // The class name the engine keys modules by ("CRSynchronizeDocuments").
    // The default is the dynamic type's name without its namespace.
    virtual std::string className() const;

    // The settings key of the module's last release id.
    virtual std::string recentModuleReleaseIDAttributeName() const { return "recentModuleReleaseID"; }
    virtual bool canSynchronize() const { return canSynchronizeState() == CRCanSyncStateReady; }
    virtual std::int64_t canSynchronizeState() const;
    // Prepares the module for a run: waiting, progress 0, texts and errors cleared.
    virtual void activate();
    virtual bool canResume() const { return syncState() != CRSyncStateRunning; }
    virtual bool canStop() const { return syncState() == CRSyncStateRunning; }
    virtual void synchronize() {}
    virtual void resume() {}
    virtual void stop() {}
    virtual std::int64_t timeRemaining() const { return 0; }
    virtual std::int64_t itemsRemaining() const { return 0; }
    // Removes the release id, so the next check treats the module as changed.
    virtual void resetReleaseID();
    virtual void userDidLogoutNotification() { resetReleaseID(); }
    virtual std::string description() const;

    // Title and message of the alert that explains a can-sync state.
    static std::pair<std::string, std::string> alertTextsForCanSyncState(std::int64_t state);
    std::pair<std::string, std::string> alertTextsForCurrentCanSyncState() const {
        return alertTextsForCanSyncState(canSynchronizeState());
    }

    // The settings the module resets its release id in; also starts the
    // resets on logout and on a change of the test/production switch. For
    // the modules that are handed their settings after construction; the
    // synchronisers take theirs in the constructor.
    void setPreferences(CRPreferences* preferences);
    CRPreferences* preferences() const { return m_preferences; }
    // Whether the user has usable credentials (none given: no credentials).
    void setCredentialsCheck(std::function<bool()> check);

    // The request that asks the second-generation server whether the module
    // changed since its stored release id, carrying `token` (just handed out
    // by the token source); none when there is nothing to ask.
    virtual std::optional<net::URLRequest> createCheckChangesRequest(const std::string& token) { return std::nullopt; }
    // Whether the module reads the reply (modules without a reader are not asked).
    virtual bool handlesCheckChangesResponse() const { return true; }
    virtual void handleCheckChangesResponseDataWithServerStatus(const std::optional<base::Data>&, CRServerStatus&) {}

    // Fields.
    std::shared_ptr<CRSynchronizeModuleDelegate> delegate() const;
    virtual void setDelegate(std::weak_ptr<CRSynchronizeModuleDelegate> delegate);

    double progress() const { return m_progress.get(); }
    void setProgress(double value) { m_progress.set(value); }
    base::ObserverToken observeProgress(std::function<void(double, double)> o) const {
        return m_progress.addObserver([o = std::move(o)](const double& a, const double& b) { o(a, b); });
    }
    double totalDuration() const { return m_totalDuration.load(); }
    void setTotalDuration(double value) { m_totalDuration.store(value); }
    std::string report() const { return m_report.get(); }
    void setReport(std::string value) { m_report.set(std::move(value)); }
    base::ObserverToken observeReport(std::function<void(const std::string&)> o) const {
        return m_report.addObserver([o = std::move(o)](const std::string&, const std::string& b) { o(b); });
    }
    std::string secondaryReport() const { return m_secondaryReport.get(); }
    void setSecondaryReport(std::string value) { m_secondaryReport.set(std::move(value)); }
    base::ObserverToken observeSecondaryReport(std::function<void(const std::string&)> o) const {
        return m_secondaryReport.addObserver([o = std::move(o)](const std::string&, const std::string& b) { o(b); });
    }
    double itemProgress() const { return m_itemProgress.load(); }
    void setItemProgress(double value) { m_itemProgress.store(value); }
    std::int64_t syncState() const { return m_syncState.get(); }
    virtual void setSyncState(std::int64_t state) { m_syncState.set(state); }
    base::ObserverToken observeSyncState(std::function<void(std::int64_t, std::int64_t)> o) const {
        return m_syncState.addObserver(
            [o = std::move(o)](const std::int64_t& a, const std::int64_t& b) { o(a, b); });
    }
    std::optional<base::Error> error() const;
    void setError(std::optional<base::Error> error);
    std::optional<base::Error> warning() const;
    void setWarning(std::optional<base::Error> warning);

protected:
    // Tells the delegate, if any, that the run ended.
    void notifyDidSynch(std::optional<base::Error> error);

    // Owns a module just made and starts the resets on logout and on a change
    // of the test switch (they need a weak handle to the module, which exists
    // only once it is owned).
    template <class T>
    static std::shared_ptr<T> adopt(T* made) {
        std::shared_ptr<T> owned(made);
        owned->observeSettings();
        return owned;
    }

private:
    void observeSettings();

    mutable std::mutex m_mutex;
    std::weak_ptr<CRSynchronizeModuleDelegate> m_delegate;
    base::Observable<double> m_progress{0.0};
    std::atomic<double> m_totalDuration{1.0};
    base::Observable<std::string> m_report;
    base::Observable<std::string> m_secondaryReport;
    std::atomic<double> m_itemProgress{0.0};
    base::Observable<std::int64_t> m_syncState{CRSyncStateIdle};
    std::optional<base::Error> m_error;
    std::optional<base::Error> m_warning;
    std::function<bool()> m_credentialsCheck;
    CRPreferences* m_preferences = nullptr;
    base::ObserverToken m_logoutObservation;
    base::ObserverToken m_testingObservation;
};

// Makes a new synchronise module of a class by its name
// ("CRSynchronizeEnvironment", "CRStatusMessagesSynchronizer", ...). The
// synchronisation engine registers its modules; an unknown class gives none.
using CRSynchronizeModuleRegistry = base::FactoryRegistry<CRSynchronizeModule>;

} // namespace corvane
