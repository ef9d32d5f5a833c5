/*
 * Asks the server for its status from a repeating timer, on request and from a background task,
 * and keeps the latest record in the settings. A timer tick passes checkRequired and reaches
 * checkStatus. On the classic back end that sends a SOAP request whose reply goes through
 * crConnectionDidFinished, handleData and finishCheck; on the second-generation one it runs the
 * synchronisers' change checks instead. Checks asked with a completion on the main queue share the
 * in-flight flag and the waiting list with the timer's, so one reply can answer several callers.
 * New records are stored and announced in setLatestServerStatus.
 */
#include "server/CRServerStatusManager.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "core/services/CRModuleManager.h"
#include "base/Clock.h"
#include "base/DispatchQueue.h"
#include "base/Localization.h"
#include "base/NotificationCenter.h"
#include "base/RunLoop.h"
#include "base/Timer.h"
#include "core/services/CRPreferences.h"
#include "log/Log.h"
#include "server/CRNotificationHandler.h"
#include "server/CRAccessTokenSource.h"
#include "server/CRBackgroundTask.h"
#include "server/CRClassicCredentials.h"
#include "server/CRInternetReachability.h"
#include "server/CRRequestBuilder.h"
#include "server/CRRequestManager.h"
#include "server/CRSOAPConnection.h"
#include "server/CRServerNotifications.h"
#include "server/CRSessionNotifications.h"
#include "server/CRSynchronizeModule.h"
#include "core/services/CRXMLDocument.h"

namespace corvane {

void CRServerStatusManager::setModuleManager(std::weak_ptr<const CRModuleManager> modules) {
    std::lock_guard lock(m_modulesMutex);
    m_modules = std::move(modules);
}

// Locks the weak reference under the mutex, so a caller on another thread gets either a pointer
// that keeps the module manager alive while it walks the modules, or null.
std::shared_ptr<const CRModuleManager> CRServerStatusManager::moduleManager() const {
    std::lock_guard lock(m_modulesMutex);
    return m_modules.lock();
}

// The logout observer is added here and not in the constructor, because a weak reference to the
// manager exists only once a shared_ptr owns it. The observer captures that weak reference, so the
// registration does not keep the manager alive.
std::shared_ptr<CRServerStatusManager> CRServerStatusManager::create(CRPreferences& preferences,
                                                                     CRDataTransferManager::Services services,
                                                                     std::function<bool()> networkAvailable,
                                                                     std::shared_ptr<base::Clock> clock,
                                                                     std::optional<std::chrono::seconds> checkInterval) {
    auto manager = std::shared_ptr<CRServerStatusManager>(new CRServerStatusManager(
        preferences, std::move(services), std::move(networkAvailable), std::move(clock), checkInterval));
    std::weak_ptr<CRServerStatusManager> weak = manager;
    manager->m_logoutObservation = base::NotificationCenter::defaultCenter().addObserver(
        kUserWillLogoutNotification, nullptr, nullptr, [weak](const std::optional<std::string>& userName) {
            // Only a logout of a first-generation user (one with a name) clears the status.
            if (!userName) return;
            if (auto self = weak.lock()) self->setLatestServerStatus(std::nullopt);
        });
    return manager;
}

CRServerStatusManager::CRServerStatusManager(CRPreferences& preferences, CRDataTransferManager::Services services,
                                             std::function<bool()> networkAvailable, std::shared_ptr<base::Clock> clock,
                                             std::optional<std::chrono::seconds> checkInterval)
    : m_preferences(preferences), m_services(std::move(services)), m_networkAvailable(std::move(networkAvailable)),
      m_clock(clock ? std::move(clock) : std::make_shared<base::SystemClock>()), m_checkInterval(checkInterval) {
    // Decided once, at construction, whereas classicBackEnd() reads the setting again on each
    // call.
    if (!m_preferences.isCorvane20()) m_notificationHandler = std::make_shared<CRNotificationHandler>();
    if (!m_networkAvailable) {
        // The monitor is started so that its answer follows the network.
        m_internetReachability = std::make_unique<CRInternetReachability>([](CRInternetReachabilityStatus) {});
        // The lambda holds a plain pointer into m_internetReachability. It stays valid because
        // that member is not replaced while the manager lives; a copy of m_networkAvailable must
        // not outlive the manager.
        auto* reachability = m_internetReachability.get();
        m_networkAvailable = [reachability] { return reachability->status() == CRInternetReachabilityStatus::Reachable; };
    }
}

// Defined here because the header only forward-declares the timer and the reachability monitor,
// and unique_ptr needs their full types to delete them.
CRServerStatusManager::~CRServerStatusManager() = default;

// An interval given at creation wins over the settings. Otherwise minutes below 1 become the
// default: a stored 0 gives 10 * 60 = 600 seconds, a stored 5 gives 300.
double CRServerStatusManager::checkIntervalSeconds() const {
    if (m_checkInterval) return static_cast<double>(m_checkInterval->count());
    auto minutes = m_preferences.checkStatusIntervalMinutes();
    return static_cast<double>(minutes < 1 ? kDefaultCheckIntervalMinutes : minutes) * 60.0;
}

// A check is due when checks are enabled, the network is there, and the stored status is missing,
// unstamped or older than the interval. The comparison is strict: with 600 seconds, a status
// stamped exactly 600 seconds ago is not yet due. A stamp later than the clock's time gives a
// negative age and is not due either.
bool CRServerStatusManager::checkRequired() const {
    if (!m_preferences.checkServerStatusEnabled()) return false;
    if (!m_networkAvailable()) return false;
    auto stored = latestServerStatus();
    if (!stored || !stored->timeStamp) return true;
    double interval = checkIntervalSeconds();
    double since = m_clock->now().timeIntervalSince1970() - stored->timeStamp->timeIntervalSince1970();
    return interval > 0 && since > interval;
}

// Must be called on the main queue, since stopPeriodicCheck checks the sequence. The timer itself
// is made in a later block.
void CRServerStatusManager::checkStatusPeriodically() {
    stopPeriodicCheck();
    std::weak_ptr<CRServerStatusManager> weak = weak_from_this();
    base::DispatchQueue::main().async([weak] {
        auto self = weak.lock();
        if (!self) return;
        // Stops again inside the block: two calls in a row queue two blocks, and the second must
        // invalidate the timer the first one made before replacing it.
        self->stopPeriodicCheck();
        LOG_INFO("creating checkStatus timer");
        auto tick = [weak](base::Timer&) {
            auto s = weak.lock();
            if (s && s->checkRequired()) s->checkStatus();
        };
        // The repeat interval is fixed when the timer is made, while checkRequired reads the
        // settings at each tick. If the timer started at 10 minutes and a reply then names 30,
        // ticks still come every 600 seconds, but one leads to a check only when the stamp is more
        // than 1800 seconds old.
        self->m_checkTimer = base::Timer::schedule(
            std::chrono::duration_cast<base::Duration>(std::chrono::duration<double>(self->checkIntervalSeconds())),
            true, tick);
        // The first tick does not wait for an interval, but it passes checkRequired like the
        // others, so a restart soon after a stamped status asks nothing.
        self->m_checkTimer->fire();
    });
}

// Ends the ticks but not a check already in flight, whose reply is still handled and still clears
// m_isCheckingStatus. Resetting the pointer is what makes isRunningPeriodically() false.
void CRServerStatusManager::stopPeriodicCheck() {
    m_sequence.check();
    if (!m_checkTimer) return;
    LOG_INFO("invalidating checkStatus timer");
    m_checkTimer->invalidate();
    m_checkTimer.reset();
}

// Built anew for each request, so a change of the current endpoint applies from the next check on.
CRRequestBuilder CRServerStatusManager::requestBuilder() const {
    CRRequestBuilder builder(m_preferences, m_services.currentEndpoint());
    builder.setClassicCredentials(m_services.classicCredentials);
    return builder;
}

bool CRServerStatusManager::classicBackEnd() const { return !m_preferences.isCorvane20(); }

bool CRServerStatusManager::canAskServer() const {
    if (m_services.currentEndpoint().isEmpty()) return false;
    return !CRClassicCredentials::from(m_services.classicCredentials, m_preferences).signedInUser.empty();
}

// Reached from checkStatus when there is nobody to ask, and from crConnectionDidFinished after
// success or failure. Checks asked with a completion handler do not come through here unless they
// joined a check that checkStatus had started.
void CRServerStatusManager::didCheckStatus() {
    if (m_didCheckStatusHandler) m_didCheckStatusHandler();
}

void CRServerStatusManager::checkStatus() {
    m_sequence.check();
    if (!canAskServer()) {
        LOG_INFO("check server status cannot be executed because no server is current or nobody is signed in");
        didCheckStatus();
        return;
    }
    if (m_isCheckingStatus) return;
    // Set before the request goes out and cleared by finishCheck, or by the block below on the
    // second-generation back end. While it is set, another checkStatus returns at once and a
    // completion check on the main queue waits for this answer.
    m_isCheckingStatus = true;
    if (classicBackEnd()) {
        LOG_INFO("requesting server status..");
        auto builder = requestBuilder();
        // The reply comes back through crConnectionDidFinished. The connection gets the manager as
        // a weak delegate, while the manager owns the connection through this member.
        m_crSOAPConnection = CRSOAPConnection::connectionWithRequest(builder.checkStatusRequest(), weak_from_this(),
                                                                     m_preferences, builder.classicCredentials().user);
        return;
    }
    std::weak_ptr<CRServerStatusManager> weak = weak_from_this();
    // The completion may run on the thread where a token or reply arrives, so the flag is cleared
    // back on the main queue. The error is not looked at: the interval becomes 2 minutes after a
    // failed run as well.
    runModuleChangeChecks([weak](std::optional<base::Error>) {
        base::DispatchQueue::main().async([weak] {
            auto self = weak.lock();
            if (!self) return;
            self->m_preferences.setIntegerForKey(2, "checkStatusIntervalMinutes");
            self->m_isCheckingStatus = false;
        });
    });
}

// Ends a check started by checkStatus. A reply without data is handed on as empty data, and a
// reply that cannot be read leaves check.error empty, so the waiting handlers see a success
// without a status.
void CRServerStatusManager::crConnectionDidFinished(CRConnection& connection) {
    m_sequence.check();
    CRServerStatusCheck check;
    check.error = connection.connectionError();
    if (check.error) {
        LOG_ERROR("Check server status failed with error: %@", check.error->debugDescription());
    } else {
        check.status = handleData(connection.connectionData().value_or(base::Data()));
        LOG_INFO("Check server status was successfully executed");
    }
    // Dropped before the handlers run: one of them may start a new check, and a reset after that
    // would throw away the new connection.
    m_crSOAPConnection.reset();
    finishCheck(check);
    didCheckStatus();
}

void CRServerStatusManager::finishCheck(const CRServerStatusCheck& check) {
    m_sequence.check();
    // Cleared before the handlers are called, otherwise a handler that asks again would join a
    // list that no running check will answer.
    m_isCheckingStatus = false;
    // Taken first: an answer may ask again, which starts a check of its own.
    auto waiting = std::move(m_waitingForCheck);
    // A moved-from vector is valid but its content is unspecified; clearing it makes sure that no
    // handler is answered twice.
    m_waitingForCheck.clear();
    for (auto& handler : waiting)
        if (handler) handler(check);
}

// Reads nothing from the manager and stores nothing, so the background check can call it even
// after the manager is gone.
std::optional<CRServerStatus> CRServerStatusManager::extractServerStatusFromData(const base::Data& data,
                                                                                base::Date timeStamp) {
    auto doc = CRXMLDocument::initWithData(data);
    if (!doc) return std::nullopt;
    CRServerStatus status;
    status.configureWithXmlDocument(*doc);
    // Set after the document has been read, so the caller's time holds whatever the document
    // filled in.
    status.timeStamp = timeStamp;
    return status;
}

// Shared by the timer's check and the completion checks. The interval is saved on every readable
// reply, even when setLatestServerStatus finds the status unchanged: a reply naming 15 stores 15,
// one naming 0 stores 10.
std::optional<CRServerStatus> CRServerStatusManager::handleData(const base::Data& data) {
    auto status = extractServerStatusFromData(data, m_clock->now());
    if (!status) {
        // An unreadable reply says nothing about new content: keep what is stored.
        LOG_ERROR("Check server status: the reply is not a status document; the stored status is kept");
        return std::nullopt;
    }
    setLatestServerStatus(*status);
    // A status without an interval keeps the checks going at the default:
    // a stored 0 would stop the periodic check at its next restart, which
    // runs only with an interval of a minute or more.
    const auto minutes = status->checkStatusIntervalMinutes;
    m_preferences.setCheckStatusIntervalMinutes(minutes < 1 ? kDefaultCheckIntervalMinutes : minutes);
    return status;
}

std::optional<CRServerStatus> CRServerStatusManager::latestServerStatus() const {
    return CRServerStatus::lastServerStatus(m_preferences);
}

// Stores a changed record with a fresh stamp and announces it, or clears the stored one when given
// none. Clearing posts the notification even if nothing was stored. Both posts are queued on the
// main queue, so observers run there, after the settings have been written.
void CRServerStatusManager::setLatestServerStatus(std::optional<CRServerStatus> status) {
    auto stored = latestServerStatus();
    if (!status) {
        CRServerStatus::setLastServerStatus(m_preferences, std::nullopt);
        base::DispatchQueue::main().async(
            [] { base::NotificationCenter::defaultCenter().post(kServerStatusChangedNotification, nullptr, std::nullopt); });
        return;
    }
    // An unchanged status is neither stored nor announced, and the stored stamp stays as it was,
    // so checkRequired keeps measuring from the earlier time.
    if (serverStatusEqual(status, stored)) return;
    status->timeStamp = m_clock->now();
    CRServerStatus::setLastServerStatus(m_preferences, status);
    CRServerStatus posted = *status;
    base::DispatchQueue::main().async(
        [posted] { base::NotificationCenter::defaultCenter().post(kServerStatusChangedNotification, nullptr, posted); });
}

// With nothing to ask, the handler gets an empty check, which counts as succeeded and carries no
// status. On the main queue the handler joins the waiting list; from elsewhere each call sends its
// own request and does not touch the in-flight flag.
void CRServerStatusManager::checkStatusWithCompletionHandler(std::function<void(CRServerStatusCheck)> handler) {
    if (!canAskServer() || !classicBackEnd()) {
        if (handler) handler(CRServerStatusCheck{});
        return;
    }
    // On the main queue one check runs at a time: a check asked while the
    // timer's or another one is in flight hears that one's answer instead of
    // asking the server again (a sign-in starts the periodic check, whose
    // first check runs at once, beside the start-up's own).
    const bool onMain = m_sequence.isOnSequence();
    if (onMain) {
        // Moved: what the request's completion keeps of it is empty.
        m_waitingForCheck.push_back(std::move(handler));
        if (m_isCheckingStatus) return;
        m_isCheckingStatus = true;
    }
    LOG_INFO("requesting server status..");
    std::weak_ptr<CRServerStatusManager> weak = weak_from_this();
    auto manager = CRRequestManager::create(nullptr, m_services);
    manager->addWithRequestCompletionBlock(
        requestBuilder().checkStatusRequest(),
        [weak, onMain, handler = std::move(handler)](std::shared_ptr<CRResponse> response) {
            auto self = weak.lock();
            CRServerStatusCheck check;
            // A missing response is turned into an error, so that it is not taken for a success.
            check.error = response ? response->error() : std::optional<base::Error>(base::Error("CRServerStatus", -1));
            if (check.error) {
                LOG_ERROR("Check server status failed with error: %@", check.error->debugDescription());
            } else {
                LOG_INFO("Check server status was successfully executed");
                if (self) check.status = self->handleData(response->data().value_or(base::Data()));
            }
            // Depends on where the check was asked, not on where the reply arrives. A caller off
            // the main queue never joined the waiting list and is answered right here, even if the
            // manager is gone; the others are answered by finishCheck, which must run on the main
            // queue.
            if (!onMain) {
                if (handler) handler(std::move(check));
                return;
            }
            base::DispatchQueue::main().async([weak, check = std::move(check)] {
                if (auto manager = weak.lock()) manager->finishCheck(check);
            });
        });
}

// NoData means that no check was due. NewData means that the check ended without an error, whether
// or not the status changed.
void CRServerStatusManager::checkServerStatusWithCompletionHandler(std::function<void(FetchResult)> handler) {
    if (!checkRequired()) {
        if (handler) handler(NoData);
        return;
    }
    checkStatusWithCompletionHandler([handler](CRServerStatusCheck check) {
        if (handler) handler(check.succeeded() ? NewData : Failed);
    });
}

void CRServerStatusManager::checkStatusWithBackgroundTaskWithCompletionHandler(CRBackgroundTask& task,
                                                                               std::function<void(bool)> handler) {
    // The caller hears one answer: the first of the result and the expiry.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    auto answer = [answered, handler](bool value) {
        if (!answered->exchange(true) && handler) handler(value);
    };
    task.setExpirationHandler([answer] { answer(false); });
    if (!canAskServer() || !classicBackEnd()) {
        answer(false);
        return;
    }
    LOG_INFO("requesting server status..");
    std::weak_ptr<CRServerStatusManager> weak = weak_from_this();
    // Held in a member, so the transfer manager outlives this call; the next background check
    // replaces it.
    m_dataTransferManager = CRDataTransferManager::create(nullptr, m_services);
    m_dataTransferManager->addWithRequestCompletionBlock(
        requestBuilder().checkStatusRequest(), [weak, answer, clock = m_clock](std::shared_ptr<CRResponse> response) {
            auto error = response ? response->error() : std::optional<base::Error>(base::Error("CRServerStatus", -1));
            if (error) {
                LOG_ERROR("Check server status failed with error: %@", error->debugDescription());
                answer(false);
                return;
            }
            auto self = weak.lock();
            auto status = extractServerStatusFromData(response->data().value_or(base::Data()), clock->now());
            if (!status) {
                LOG_ERROR("Check server status: the reply is not a status document; the stored status is kept");
                answer(false);
                return;
            }
            // A classic status counts no status messages: it lists them, and
            // one the stored status did not list yet is new.
            auto before = self ? self->latestServerStatus() : std::nullopt;
            // Compared with the status read before the new one is stored. If the stored list has
            // messages 7 and 8 and the reply lists 8 and 9, message 9 makes this true; a reply
            // listing only 7 gives false. With no stored status, any listed message counts as new.
            bool newMessage = std::any_of(
                status->statusMessages.begin(), status->statusMessages.end(), [&before](const CRStatusMessage& m) {
                    return !before || std::none_of(before->statusMessages.begin(), before->statusMessages.end(),
                                                   [&m](const CRStatusMessage& old) { return old.messageID == m.messageID; });
                });
            // Stored before the answer, so a handler that reads latestServerStatus finds this
            // reply's content. Unlike handleData, this path leaves the check interval in the
            // settings alone.
            if (self) self->setLatestServerStatus(*status);
            // A counter above zero is enough, even if it equals the stored one: 3 library items
            // before and 3 now still answer true.
            answer(status->newContentLibrary > 0 || status->newContentNewsTicker > 0 || status->newContentBriefing > 0 ||
                   status->newContentEForms > 0 || status->newContentStatusMessages > 0 || newMessage);
        });
}

// Blocks the calling thread until the reply is there and returns minutes. The result is 0 without
// a server, on an error, for an unreadable reply and when the server names no interval. Neither
// the status nor the interval is stored.
std::int64_t CRServerStatusManager::fetchTimeIntervalFromServerSynchronously() {
    auto builder = requestBuilder();
    if (builder.endpoint().isEmpty()) return 0;
    m_crSOAPConnection = CRSOAPConnection::synchronousConnectionWithRequest(builder.checkStatusRequest(), m_preferences,
                                                                            builder.classicCredentials().user);
    auto connection = std::move(m_crSOAPConnection);
    if (connection->connectionError()) {
        LOG_ERROR("Check server status failed with error: %@", connection->connectionError()->debugDescription());
        return 0;
    }
    LOG_INFO("Check server status was successfully executed");
    auto status = extractServerStatusFromData(connection->connectionData().value_or(base::Data()), m_clock->now());
    return status ? status->checkStatusIntervalMinutes : 0;
}

// Gets a token, lets each synchroniser send its change request, and gathers the replies in one
// record that is stored at the end. Without OAuth, Keycloak or a token source it completes with an
// error before returning.
void CRServerStatusManager::runModuleChangeChecks(std::function<void(std::optional<base::Error>)> completion) {
    if (!m_preferences.isOAuthEnabled() && !m_preferences.isKeycloakAuthEnabled()) {
        completion(base::Error(CRPreferences::errorDomain(), -1, base::localized("Error"),
                               base::localized("OAuth is not enabled")));
        return;
    }
    auto source = m_services.tokenSource;
    if (!source) {
        completion(CRAccessTokenSource::unavailableError());
        return;
    }
    std::weak_ptr<CRServerStatusManager> weak = weak_from_this();
    source->acquireTokenWithCompletionHandler([weak, completion](std::optional<std::string> token,
                                                                 std::optional<base::Error> error) {
        auto self = weak.lock();
        if (!self || error || !token || token->empty()) {
            completion(error);
            return;
        }
        // Replies may be handled on different threads while all of them write to the same record,
        // so each handler takes this mutex first.
        auto working = std::make_shared<std::mutex>();
        // Starts from the stored status, so fields that no synchroniser updates keep their last
        // values.
        auto record = std::make_shared<CRServerStatus>(self->latestServerStatus().value_or(CRServerStatus()));
        LOG_INFO("statusBeforeCheck: %@", record->description());
        std::vector<std::shared_ptr<CRSynchronizeModule>> checkers;
        for (const char* name : {"CRStatusMessagesSynchronizer", "CRSynchronizeEnvironment"})
            if (auto m = CRSynchronizeModuleRegistry::make(name)) checkers.push_back(m);
        if (auto modules = self->moduleManager())
            for (const auto& module : modules->modules())
                if (auto m = module ? module->synchronizeModule() : nullptr) checkers.push_back(m);
        // Runs when the whole batch has ended. The record is stored only without an error; after a
        // failed batch the previous status stays.
        auto manager = CRRequestManager::create([weak, record, completion](std::optional<base::Error> error) {
            if (!error) {
                if (auto s = weak.lock()) s->setLatestServerStatus(*record);
                LOG_INFO("finished cheking serverStatus with: %@", record->description());
            }
            completion(error);
        }, self->m_services);
        // Keeps requests from starting until this callback returns, so that a quick first reply
        // cannot end the batch while others are still being added.
        auto hold = manager->holdStarts();
        bool any = false;
        for (const auto& checker : checkers) {
            // A synchroniser that handles no such reply, or makes no request for this token, is
            // left out; if that holds for all of them, nothing is queued.
            if (!checker->handlesCheckChangesResponse()) continue;
            auto request = checker->createCheckChangesRequest(*token);
            if (!request) continue;
            any = true;
            manager->addWithRequestCompletionBlock(*request, [checker, record, working](std::shared_ptr<CRResponse> r) {
                std::lock_guard lock(*working);
                checker->handleCheckChangesResponseDataWithServerStatus(r ? r->data() : std::nullopt, *record);
            });
        }
        if (!any) {
            // An empty batch never ends: complete here.
            self->setLatestServerStatus(*record);
            completion(std::nullopt);
        }
    });
}

} // namespace corvane
