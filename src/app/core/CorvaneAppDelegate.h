#pragma once

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/core/CRAlertPresenter.h"
#include "app/core/CRCrashReporter.h"
#include "app/core/CRPushTokenProvider.h"
#include "app/core/CRURLOpener.h"
#include "base/Data.h"
#include "base/Error.h"
#include "base/SequenceChecker.h"
#include "server/CRServerStatus.h"
#include "server/CRServerStatusManager.h"

namespace corvane {

class CRCorvaneAppCore;

// The application delegate: thin by design. It starts the crash reporting,
// has the app core register its background refresh task, keeps the push
// token, turns remote and local notifications and server-status changes into
// the icon badge, a local notification or the in-app banner, and hands URLs
// to the app's URL opener. The life cycle is followed by the app core
// itself. Main thread only.
class CorvaneAppDelegate {
public:
    using UserInfo = std::map<std::string, std::any>;
    // Presentation options of a notification shown in the foreground: badge, sound and alert.
    static constexpr int kPresentationOptionsBadgeSoundAlert = 7;
    static constexpr const char* kSceneConfigurationName = "Default Configuration";

    // What the delegate cannot do without; made without one, it stops the
    // start-up with a message naming it.
    struct Collaborators {
        // Where the URLs handed to the app go.
        std::shared_ptr<CRURLOpener> urlOpener;
        // The alert of a failed push registration.
        std::shared_ptr<CRAlertPresenter> alerts;
        // Installed at launch.
        std::shared_ptr<CRCrashReporter> crashReporter;
    };

    // What the delegate may do without, each saying what none means.
    struct Services {
        // Push registration (none: this platform has no push service, and
        // registering does nothing).
        std::shared_ptr<CRPushTokenProvider> pushTokens;
        // Starts the error-and-usage report service with its address (none:
        // this build has no such service; nothing is reported).
        std::function<void(const std::string& dsn)> startErrorReporting;
        // The news layer's reading of a remote notification (none: without a
        // push service no remote notification carries news).
        std::function<void(const UserInfo&)> handleRemoteNotification;
        // The in-app banner for a status with new content (none: this build
        // has no banner; the badge and the local notice still tell).
        std::function<void(const CRServerStatus&)> showMessageAlert;
        // Tells a banner that is up that the content it announced is no
        // longer new (none: no banner).
        std::function<void()> refreshMessageAlert;
    };

    CorvaneAppDelegate(std::shared_ptr<CRCorvaneAppCore> core, Collaborators collaborators, Services services = {});
    ~CorvaneAppDelegate();
    CorvaneAppDelegate(const CorvaneAppDelegate&) = delete;
    CorvaneAppDelegate& operator=(const CorvaneAppDelegate&) = delete;

    // The launch sequence; returns true.
    bool applicationDidFinishLaunchingWithOptions();
    std::string applicationConfigurationForConnectingSceneSession() const { return kSceneConfigurationName; }

    void registerForRemoteNotifications();
    void applicationDidRegisterForRemoteNotificationsWithDeviceToken(const base::Data& token);
    void applicationDidFailToRegisterForRemoteNotificationsWithError(const base::Error& error);
    void applicationDidReceiveRemoteNotificationFetchCompletionHandler(
        const UserInfo& userInfo, std::function<void(CRServerStatusManager::FetchResult)> completion);
    void userNotificationCenterWillPresentNotificationWithCompletionHandler(const UserInfo& userInfo,
                                                                            std::function<void(int)> completion);
    void userNotificationCenterDidReceiveNotificationResponseWithCompletionHandler(const UserInfo& userInfo,
                                                                                   std::function<void()> completion);
    bool applicationOpenURLOptions(const std::string& url);

    // The token as upper-case hexadecimal, two digits a byte, no separators.
    static std::string stringWithDeviceToken(const base::Data& token);
    // Hands the URL to the URL opener on a later turn of the main queue.
    void openURL(const std::string& url);
    void checkServerStatusWithCompletionHandler(std::function<void(CRServerStatusManager::FetchResult)> completion);
    CRServerStatusManager& serverStatusManager() const;
    void receiveServerStatusDidChangeNotification();
    void incrementBadgesAfterCheckStatus();
    void resetBadgesAfterSync();
    void showCheckStatusLocalNotification();

    const std::optional<CRServerStatus>& alertServerStatus() const { return m_alertServerStatus; }

private:
    void handleNotification(const UserInfo& userInfo);
    static void showRegistrationFailure(CRAlertPresenter& alerts, const base::Error& error);
    bool statusChecksEnabled() const;

    std::shared_ptr<CRCorvaneAppCore> m_core;
    std::shared_ptr<CRURLOpener> m_urlOpener;
    std::shared_ptr<CRAlertPresenter> m_alerts;
    std::shared_ptr<CRCrashReporter> m_crashReporter;
    Services m_services;
    std::optional<CRServerStatus> m_alertServerStatus;
    base::SequenceChecker m_sequence{"CorvaneAppDelegate"};
};

} // namespace corvane
