#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/Clock.h"
#include "base/Data.h"
#include "base/ObserverToken.h"
#include "base/SequenceChecker.h"
#include "server/CRConnectionDelegate.h"
#include "server/CRDataTransferManager.h"
#include "server/CRServerStatus.h"
#include "server/CRServerStatusCheck.h"

namespace base {
class Timer;
}

namespace corvane {

class CRRequestBuilder;

class CRBackgroundTask;
class CRConnection;
class CRInternetReachability;
class CRModuleManager;
class CRNotificationHandler;
class CRPreferences;
class CRSOAPConnection;

// Asks the classic content server ("CheckStatus") at a regular interval and on
// request whether there is new content, keeps the latest status record in the
// settings and posts "serverStatusChanged" (object: the new record) when it
// changed. A reply that cannot be read keeps the stored status.
class CRServerStatusManager : public CRConnectionDelegate,
                              public std::enable_shared_from_this<CRServerStatusManager> {
public:
    enum FetchResult { NewData = 0, NoData = 1, Failed = 2 };
    // The interval the checks keep when the server names none.
    static constexpr std::int64_t kDefaultCheckIntervalMinutes = 10;

    // Over `preferences`, sending through transfer managers made with
    // `services` (whose token source the second generation's change checks
    // use, and whose endpoint source names the server asked); the network counts as available when `networkAvailable` says so
    // (by default: the manager's own reachability monitor). A status is
    // stamped with the time of `clock` (by default the system's).
    // `checkInterval`, when given, is the periodic check's interval in place
    // of the settings' minutes (the end-to-end tests, which would otherwise
    // wait a whole minute for the next check).
    static std::shared_ptr<CRServerStatusManager> create(CRPreferences& preferences,
                                                         CRDataTransferManager::Services services,
                                                         std::function<bool()> networkAvailable = nullptr,
                                                         std::shared_ptr<base::Clock> clock = nullptr,
                                                         std::optional<std::chrono::seconds> checkInterval = std::nullopt);
    ~CRServerStatusManager() override;

    void checkStatusPeriodically();
    void stopPeriodicCheck();
    bool isRunningPeriodically() const { return m_checkTimer != nullptr; }
    void checkStatus();
    // One check, whose outcome and status go to `handler` (once). With no
    // server, nobody signed in or the second-generation back end it asks
    // nothing and succeeds at once.
    void checkStatusWithCompletionHandler(std::function<void(CRServerStatusCheck)> handler);
    void checkServerStatusWithCompletionHandler(std::function<void(FetchResult)> handler);
    // `handler` is called exactly once: with the result, or false when the task expires first.
    void checkStatusWithBackgroundTaskWithCompletionHandler(CRBackgroundTask& task,
                                                            std::function<void(bool newContent)> handler);
    std::int64_t fetchTimeIntervalFromServerSynchronously();

    // The modules whose synchronisers a check on the second-generation back
    // end asks as well; the module manager is made after this manager, so it
    // is handed over when it exists (until then, and once it is gone, none).
    void setModuleManager(std::weak_ptr<const CRModuleManager> modules);

    std::optional<CRServerStatus> latestServerStatus() const;
    void setLatestServerStatus(std::optional<CRServerStatus> status);
    bool checkRequired() const;
    double checkIntervalSeconds() const;
    bool isCheckingStatus() const { return m_isCheckingStatus; }
    // Made at start on the classic back end only; the poller itself does nothing with it.
    const std::shared_ptr<CRNotificationHandler>& notificationHandler() const { return m_notificationHandler; }

    void crConnectionDidFinished(CRConnection& connection) override;
    // Stores the record read from the reply and answers it; an unreadable
    // reply changes nothing and answers none.
    std::optional<CRServerStatus> handleData(const base::Data& data);
    // The record of a status document, stamped `timeStamp`.
    static std::optional<CRServerStatus> extractServerStatusFromData(const base::Data& data, base::Date timeStamp);

    // Called after each timer-driven check.
    virtual void didCheckStatus();
    void setDidCheckStatusHandler(std::function<void()> handler) { m_didCheckStatusHandler = std::move(handler); }

private:
    std::shared_ptr<const CRModuleManager> moduleManager() const;
    CRServerStatusManager(CRPreferences& preferences, CRDataTransferManager::Services services,
                          std::function<bool()> networkAvailable, std::shared_ptr<base::Clock> clock,
                          std::optional<std::chrono::seconds> checkInterval);
    bool canAskServer() const;
    bool classicBackEnd() const;
    // Ends the check in flight: answers those waiting for it.
    void finishCheck(const CRServerStatusCheck& check);
    CRRequestBuilder requestBuilder() const;
    void runModuleChangeChecks(std::function<void(std::optional<base::Error>)> completion);

    CRPreferences& m_preferences;
    CRDataTransferManager::Services m_services;
    std::function<bool()> m_networkAvailable;
    std::shared_ptr<base::Clock> m_clock;
    std::optional<std::chrono::seconds> m_checkInterval;
    std::unique_ptr<CRInternetReachability> m_internetReachability;
    bool m_isCheckingStatus = false;
    // Asked on the main queue while a check was in flight (or the one that started it).
    std::vector<std::function<void(CRServerStatusCheck)>> m_waitingForCheck;
    std::shared_ptr<CRSOAPConnection> m_crSOAPConnection;
    std::unique_ptr<base::Timer> m_checkTimer;
    std::shared_ptr<CRDataTransferManager> m_dataTransferManager;
    std::function<void()> m_didCheckStatusHandler;
    std::shared_ptr<CRNotificationHandler> m_notificationHandler;
    base::ObserverToken m_logoutObservation;
    // Handed over on the main thread, read where a check's token arrives.
    mutable std::mutex m_modulesMutex;
    std::weak_ptr<const CRModuleManager> m_modules;
    // The timer and the classic check in flight belong to the main queue (the connection answers on the thread that made it); the checks with a completion may be asked from anywhere.
    base::SequenceChecker m_sequence{"CRServerStatusManager"};
};

} // namespace corvane
