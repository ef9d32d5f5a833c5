#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/ObserverToken.h"

namespace ui::frontend {
class FrontEnd;
}

namespace corvane {

class CRLocalNotificationCenter;

// Shows the app's delivered local notifications in the front end's pages
// (the browser's notifications, or banners in the page) for as long as they
// are in the centre's delivered list. Main thread only; the front end must
// outlive this.
class CRFrontEndNotifications {
public:
    CRFrontEndNotifications(std::shared_ptr<CRLocalNotificationCenter> center, ui::frontend::FrontEnd& frontEnd);
    ~CRFrontEndNotifications();
    CRFrontEndNotifications(const CRFrontEndNotifications&) = delete;
    CRFrontEndNotifications& operator=(const CRFrontEndNotifications&) = delete;

    // For FrontEndOptions::notificationDismissed: what the person dismissed
    // in a page leaves the centre's delivered list.
    static std::function<void(const std::string& identifier)> dismissHandler(
        std::weak_ptr<CRLocalNotificationCenter> center);

private:
    std::shared_ptr<CRLocalNotificationCenter> m_center;
    ui::frontend::FrontEnd& m_frontEnd;
    base::ObserverToken m_delivered;
    base::ObserverToken m_removed;
};

} // namespace corvane
