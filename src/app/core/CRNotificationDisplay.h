#pragma once

#include <string>

namespace corvane {

struct CRLocalNotificationRequest;

// Where the app's delivered local notifications are shown to the person.
// The app core does not know how they are drawn; the start-up hands it a
// display of the surface it runs on. Main thread only.
class CRNotificationDisplay {
public:
    virtual ~CRNotificationDisplay() = default;
    virtual void showNotification(const CRLocalNotificationRequest& request) = 0;
    virtual void removeNotification(const std::string& identifier) = 0;
};

} // namespace corvane
