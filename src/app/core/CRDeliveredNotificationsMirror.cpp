/*
 * Carries the centre's delivered list over to a display: the constructor shows what is already
 * delivered, then two observers pass on later deliveries and removals. A dismissal travels the
 * other way, through the handler into the centre, whose removal notification then reaches the
 * display as well.
 */
#include "app/core/CRDeliveredNotificationsMirror.h"

#include <vector>

#include "app/core/CRAppCoreNotifications.h"
#include "app/core/CRLocalNotificationCenter.h"
#include "app/core/CRNotificationDisplay.h"
#include "base/NotificationCenter.h"

namespace corvane {

CRDeliveredNotificationsMirror::CRDeliveredNotificationsMirror(std::shared_ptr<CRLocalNotificationCenter> center,
                                                               CRNotificationDisplay& display)
    : m_center(std::move(center)), m_display(display) {
    // Observers hear only what is posted after they register, so notifications delivered earlier
    // are shown here.
    for (auto& delivered : m_center->deliveredNotifications()) m_display.showNotification(delivered.request);
    auto& notifications = base::NotificationCenter::defaultCenter();
    // The tokens end with this object, so `this` outlives every call.
    m_delivered = notifications.addObserver(kLocalNotificationDidDeliverNotification, m_center.get(), nullptr,
                                            [this](const CRDeliveredNotification& delivered) {
                                                // A replacement comes as a second show with the same
                                                // identifier, with no removal announced before it.
                                                m_display.showNotification(delivered.request);
                                            });
    m_removed = notifications.addObserver(kLocalNotificationDidRemoveDeliveredNotification, m_center.get(), nullptr,
                                          [this](const std::vector<std::string>& ids) {
                                              for (auto& id : ids) m_display.removeNotification(id);
                                          });
}

CRDeliveredNotificationsMirror::~CRDeliveredNotificationsMirror() = default;

std::function<void(const std::string&)> CRDeliveredNotificationsMirror::dismissHandler(
    std::weak_ptr<CRLocalNotificationCenter> center) {
    // Holding the centre weakly lets the handler outlive it without keeping it alive.
    return [center = std::move(center)](const std::string& identifier) {
        if (auto c = center.lock()) c->removeDeliveredNotificationsWithIdentifier(identifier);
    };
}

} // namespace corvane
