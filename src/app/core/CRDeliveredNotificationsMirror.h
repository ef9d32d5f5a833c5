#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/ObserverToken.h"

namespace corvane {

class CRLocalNotificationCenter;
class CRNotificationDisplay;

// Shows the app's delivered local notifications on a display for as long
// as they are in the centre's delivered list. Main thread only; the display
// must outlive this.
class CRDeliveredNotificationsMirror {
public:
    CRDeliveredNotificationsMirror(std::shared_ptr<CRLocalNotificationCenter> center, CRNotificationDisplay& display);
    ~CRDeliveredNotificationsMirror();
    CRDeliveredNotificationsMirror(const CRDeliveredNotificationsMirror&) = delete;
    CRDeliveredNotificationsMirror& operator=(const CRDeliveredNotificationsMirror&) = delete;

    // What the person dismissed on the display leaves the centre's delivered
    // list; a dismissal after the centre is gone changes nothing.
    static std::function<void(const std::string& identifier)> dismissHandler(
        std::weak_ptr<CRLocalNotificationCenter> center);

private:
    std::shared_ptr<CRLocalNotificationCenter> m_center;
    CRNotificationDisplay& m_display;
    base::ObserverToken m_delivered;
    base::ObserverToken m_removed;
};

} // namespace corvane
