/*
 * Translates application events into calls on the app core and the collaborators handed in. Push
 * registration ends in a stored token or an alert. Notifications first go to the optional news
 * handler, then either start a server status check or, with checks off, set the badge directly. A
 * changed server status comes back through receiveServerStatusDidChangeNotification(), which picks
 * between clearing the badge, a local notification and the banner. Work put off to the main queue
 * holds the core or the URL opener weakly, so it does not depend on the delegate still being
 * there.
 */
#include "app/core/CorvaneAppDelegate.h"

#include <cstdio>
#include <cstdlib>

#include "app/core/CRCorvaneAppCore.h"
#include "base/DispatchQueue.h"
#include "base/Format.h"
#include "base/Localization.h"
#include "base/WeakHandle.h"
#include "core/services/CRPreferences.h"
#include "ui/Application.h"

namespace corvane {

CorvaneAppDelegate::CorvaneAppDelegate(std::shared_ptr<CRCorvaneAppCore> core, Collaborators collaborators,
                                       Services services)
    : m_core(std::move(core)), m_urlOpener(std::move(collaborators.urlOpener)),
      m_alerts(std::move(collaborators.alerts)), m_crashReporter(std::move(collaborators.crashReporter)),
      m_services(std::move(services)) {
    // A delegate without them would drop URLs, alerts or the crash reports in silence.
    std::string missing;
    // The names are collected first, so one message lists everything that is missing.
    if (!m_core) missing += " the app core (CRCorvaneAppCore)";
    if (!m_urlOpener) missing += " the URL opener (CRURLOpener)";
    if (!m_alerts) missing += " the alert presenter (CRAlertPresenter)";
    if (!m_crashReporter) missing += " the crash reporter (CRCrashReporter)";
    if (!missing.empty()) {
        std::fprintf(stderr, "fatal: CorvaneAppDelegate was made without%s\n", missing.c_str());
        std::abort();
    }
    // Filling the gap with the base provider, which is not available, lets
    // registerForRemoteNotifications() use the pointer without a null check.
    if (!m_services.pushTokens) m_services.pushTokens = std::make_shared<CRPushTokenProvider>();
}

CorvaneAppDelegate::~CorvaneAppDelegate() = default;

bool CorvaneAppDelegate::applicationDidFinishLaunchingWithOptions() {
    m_sequence.check();
    auto& p = m_core->preferences();
    // Needs both the person's setting and a service to start; without a stored key the service
    // gets an empty string.
    if (p.sendStatisticsToServerEnabled() && m_services.startErrorReporting)
        m_services.startErrorReporting(p.crashReportDSNKey().value_or(""));
    m_crashReporter->install();
    // The shortest background-fetch interval is the scheduler's own: it runs
    // a task as soon as its earliest begin has come.
    m_core->registerCheckServerChangesBackgroundTask();
    return true;
}

void CorvaneAppDelegate::registerForRemoteNotifications() {
    m_sequence.check();
    // Leaving here keeps a platform without push from showing a failure alert for something it
    // cannot do.
    if (!m_services.pushTokens->isAvailable()) return;
    // The answer may come after the delegate has gone: it holds the core
    // weakly and a copy of what it shows.
    m_services.pushTokens->registerForRemoteNotifications(
        [weak = std::weak_ptr<CRCorvaneAppCore>(m_core), alert = m_alerts](std::optional<base::Data> token,
                                                                           std::optional<base::Error> error) {
            // Whatever thread the provider answers on, preferences and alerts are touched on the
            // main queue. Token and error are captured by value because the callback's parameters
            // are gone by then.
            base::DispatchQueue::main().async([weak, alert, token, error] {
                auto core = weak.lock();
                // With the core gone the answer is dropped entirely, a failure alert included.
                if (!core) return;
                // A token wins over an error that comes with it; an answer with neither changes
                // nothing.
                if (token)
                    core->preferences().setDeviceToken(stringWithDeviceToken(*token));
                else if (error)
                    showRegistrationFailure(*alert, *error);
            });
        });
}

void CorvaneAppDelegate::showRegistrationFailure(CRAlertPresenter& alerts, const base::Error& error) {
    alerts.showAlert(base::localized("Remote Notifications"),
                     base::format("%@ \n %@", base::localized("Could not register for remote notifications"),
                                  error.localizedDescription()));
}

// Stores the token in the same form as the callback in registerForRemoteNotifications(), but at
// once, since the caller is already on the main thread.
void CorvaneAppDelegate::applicationDidRegisterForRemoteNotificationsWithDeviceToken(const base::Data& token) {
    m_sequence.check();
    m_core->preferences().setDeviceToken(stringWithDeviceToken(token));
}

void CorvaneAppDelegate::applicationDidFailToRegisterForRemoteNotificationsWithError(const base::Error& error) {
    m_sequence.check();
    showRegistrationFailure(*m_alerts, error);
}

std::string CorvaneAppDelegate::stringWithDeviceToken(const base::Data& token) {
    std::string text;
    text.reserve(token.size() * 2);
    // Two digits and the terminating null that snprintf writes.
    char digits[3];
    for (auto byte : token) {
        // The cast through unsigned char prevents sign extension: a negative char holding 0xAB
        // would otherwise print as FFFFFFAB and be cut to "FF". The bytes 0x0A 0xFF give "0AFF".
        std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned>(static_cast<unsigned char>(byte)));
        text += digits;
    }
    return text;
}

bool CorvaneAppDelegate::statusChecksEnabled() const {
    auto& p = m_core->preferences();
    // An interval of zero or less switches the checks off even when the setting itself is on.
    return p.checkServerStatusEnabled() && p.checkStatusIntervalMinutes() >= 1;
}

void CorvaneAppDelegate::applicationDidReceiveRemoteNotificationFetchCompletionHandler(
    const UserInfo& userInfo, std::function<void(CRServerStatusManager::FetchResult)> completion) {
    m_sequence.check();
    if (m_services.handleRemoteNotification) m_services.handleRemoteNotification(userInfo);
    // The completion moves into the check, which takes over answering it; only the path below
    // answers here, so the two never both call it.
    if (statusChecksEnabled()) return checkServerStatusWithCompletionHandler(std::move(completion));
    incrementBadgesAfterCheckStatus();
    // The sender still needs an answer: nothing was fetched.
    if (completion) completion(CRServerStatusManager::NoData);
}

// Common part of the two user-notification callbacks. It does not wait for the status check, so
// their completions run before a result need be there.
void CorvaneAppDelegate::handleNotification(const UserInfo& userInfo) {
    if (m_services.handleRemoteNotification) m_services.handleRemoteNotification(userInfo);
    if (statusChecksEnabled()) {
        // A changed status arrives later as "serverStatusChanged".
        serverStatusManager().checkStatusWithCompletionHandler([](const CRServerStatusCheck&) {});
    } else {
        incrementBadgesAfterCheckStatus();
    }
}

void CorvaneAppDelegate::userNotificationCenterWillPresentNotificationWithCompletionHandler(
    const UserInfo& userInfo, std::function<void(int)> completion) {
    m_sequence.check();
    handleNotification(userInfo);
    if (completion) completion(kPresentationOptionsBadgeSoundAlert);
}

void CorvaneAppDelegate::userNotificationCenterDidReceiveNotificationResponseWithCompletionHandler(
    const UserInfo& userInfo, std::function<void()> completion) {
    m_sequence.check();
    handleNotification(userInfo);
    if (completion) completion();
}

bool CorvaneAppDelegate::applicationOpenURLOptions(const std::string& url) {
    m_sequence.check();
    openURL(url);
    // Reports the URL as handled before the opener has seen it, because openURL() only queues the
    // work.
    return true;
}

void CorvaneAppDelegate::openURL(const std::string& url) {
    m_sequence.check();
    // The block captures the opener, not the delegate, and weakly: a queued URL neither keeps the
    // opener alive nor calls one that has gone.
    std::weak_ptr<CRURLOpener> weak = m_urlOpener;
    base::DispatchQueue::main().async([weak, url] {
        if (auto opener = weak.lock()) opener->openURL(url);
    });
}

CRServerStatusManager& CorvaneAppDelegate::serverStatusManager() const {
    return *m_core->services().serverStatusManager();
}

void CorvaneAppDelegate::checkServerStatusWithCompletionHandler(
    std::function<void(CRServerStatusManager::FetchResult)> completion) {
    serverStatusManager().checkServerStatusWithCompletionHandler(std::move(completion));
}

void CorvaneAppDelegate::incrementBadgesAfterCheckStatus() {
    m_sequence.check();
    // The value used when checks are off or no status is known yet: something arrived, but there
    // is nothing to count.
    long badge = 1;
    auto latest = serverStatusManager().latestServerStatus();
    const auto& preferences = m_core->preferences();
    // With a known status the sum replaces the 1, so a status with nothing new yields 0 and clears
    // the badge.
    if (preferences.checkServerStatusEnabled() && latest) {
        // A classic status with only messages announces them by its list.
        badge = static_cast<long>(latest->newContentLibrary + latest->newContentBriefing + latest->newContentEForms +
                                  latest->newContentAppStore + latest->newContentWebLinks +
                                  latest->newContentNewsTicker + latest->newContentNotices +
                                  latest->newContentCrewMemo + latest->statusMessageCount(preferences));
    }
    ui::Application::shared().setApplicationIconBadgeNumber(badge);
}

void CorvaneAppDelegate::resetBadgesAfterSync() { ui::Application::shared().setApplicationIconBadgeNumber(0); }

void CorvaneAppDelegate::receiveServerStatusDidChangeNotification() {
    m_sequence.check();
    auto latest = serverStatusManager().latestServerStatus();
    if (!latest || !latest->isNewContentAvailable(m_core->preferences())) {
        resetBadgesAfterSync();
        // A banner still up from the status before would go on announcing
        // what the widget now says is not new.
        if (m_services.refreshMessageAlert) m_services.refreshMessageAlert();
        return;
    }
    // Set before the branches below, so the badge is right even when the banner is skipped as a
    // repeat.
    incrementBadgesAfterCheckStatus();
    // `m_alertServerStatus` is left alone on this path, so a status announced only by a local
    // notification can still get its banner once the app is active.
    if (ui::Application::shared().applicationState() != ui::ApplicationState::Active)
        return showCheckStatusLocalNotification();
    // The same content reported again does not raise a second banner; differences in the
    // environment part alone do not count as new.
    if (m_alertServerStatus && m_alertServerStatus->isEqualWithoutEnvironment(*latest)) return;
    m_alertServerStatus = latest;
    if (m_services.showMessageAlert) m_services.showMessageAlert(*latest);
}

void CorvaneAppDelegate::showCheckStatusLocalNotification() {
    m_sequence.check();
    CRLocalNotificationRequest request;
    request.identifier = "Notification";
    request.title = "Server Status";
    request.body = "New content available";
    request.defaultSound = true;
    request.timeInterval = 1.0;
    m_core->notificationCenter()->addNotificationRequest(request);
}

} // namespace corvane
