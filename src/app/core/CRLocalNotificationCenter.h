#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Date.h"
#include "base/SequenceChecker.h"

namespace base {
class Timer;
}

namespace corvane {

// A local notification as the app asks for it.
struct CRLocalNotificationRequest {
    // A newer request with the same identifier replaces a pending one and
    // the delivered one.
    std::string identifier;
    std::string title;
    std::string body;
    std::string categoryIdentifier;
    bool defaultSound = false;
    // Seconds until delivery; none: at once.
    std::optional<double> timeInterval;
};

struct CRDeliveredNotification {
    CRLocalNotificationRequest request;
    base::Date date;
};

// The app's own notification centre: requests are delivered on the main run
// loop when their time comes and kept in the list of delivered notifications,
// newest last, until they are removed (the front end shows them and removes
// what the user dismissed). Posts kLocalNotificationDidDeliverNotification (object: the
// delivered notification) on delivery, and kLocalNotificationDidRemoveDeliveredNotification
// (object: the identifiers, a std::vector<std::string>) when delivered ones
// are removed; the sender is the centre. The list keeps at most
// kMaxDeliveredNotifications; older ones drop out. Main thread only.
class CRLocalNotificationCenter : public std::enable_shared_from_this<CRLocalNotificationCenter> {
public:
    static constexpr std::size_t kMaxDeliveredNotifications = 64;

    static std::shared_ptr<CRLocalNotificationCenter> create();
    ~CRLocalNotificationCenter();

    void addNotificationRequest(const CRLocalNotificationRequest& request);
    // The delivered notifications, handed over on a later turn of the main queue.
    void getDeliveredNotificationsWithCompletionHandler(
        std::function<void(std::vector<CRDeliveredNotification>)> completion) const;
    const std::vector<CRDeliveredNotification>& deliveredNotifications() const { return m_delivered; }
    std::vector<CRLocalNotificationRequest> pendingNotificationRequests() const;
    void removeDeliveredNotificationsWithIdentifier(const std::string& identifier);
    void removeAllDeliveredNotifications();

    // Authorisation options: badge 1, sound 2, alert 4.
    static constexpr int kAuthorizationOptionBadge = 1;
    static constexpr int kAuthorizationOptionSound = 2;
    static constexpr int kAuthorizationOptionAlert = 4;
    using AuthorizationCompletion = std::function<void(bool granted, std::optional<std::string> error)>;
    // The front end shows every notice (as a banner when the browser does not
    // show it), so badges and alerts are granted; sound is not, pages play
    // none. The answer comes on a later turn of the main queue.
    void requestAuthorizationWithOptions(int options, AuthorizationCompletion completion);
    int authorizedOptions() const { return m_authorized; }

private:
    CRLocalNotificationCenter() = default;
    void deliver(const std::string& identifier);

    struct Pending {
        CRLocalNotificationRequest request;
        std::unique_ptr<base::Timer> timer;
    };
    std::map<std::string, Pending> m_pending;
    std::vector<CRDeliveredNotification> m_delivered;
    int m_authorized = 0;
    base::SequenceChecker m_sequence{"CRLocalNotificationCenter"};
};

} // namespace corvane
