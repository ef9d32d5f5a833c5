/*
 * Keeps the front end's pages in step with the centre's delivered list: the backlog is shown on
 * construction, and observers filtered on this centre then forward deliveries and removals. A
 * dismissal in a page goes to the centre by way of the handler; the removal notification posted
 * there comes back as a removal in the front end.
 */
#include "app/core/CRFrontEndNotifications.h"

#include <vector>

#include "app/core/CRAppCoreNotifications.h"
#include "app/core/CRLocalNotificationCenter.h"
#include "base/NotificationCenter.h"
#include "ui/frontend/FrontEnd.h"

namespace corvane {

namespace {

ui::frontend::PageNotification pageNotification(const CRLocalNotificationRequest& request) {
    // Only identifier, title and body go to the page; category, sound and time interval stay
    // behind.
    return {request.identifier, request.title, request.body};
}

} // namespace

CRFrontEndNotifications::CRFrontEndNotifications(std::shared_ptr<CRLocalNotificationCenter> center,
                                                 ui::frontend::FrontEnd& frontEnd)
    : m_center(std::move(center)), m_frontEnd(frontEnd) {
    for (auto& delivered : m_center->deliveredNotifications())
        m_frontEnd.showNotification(pageNotification(delivered.request));
    auto& notifications = base::NotificationCenter::defaultCenter();
    // The tokens end with this object, so `this` outlives every call.
    m_delivered = notifications.addObserver(kLocalNotificationDidDeliverNotification, m_center.get(), nullptr,
                                            [this](const base::Notification& n) {
                                                // The pointer form of `any_cast` gives null for a
                                                // payload of another type, which is then ignored
                                                // instead of throwing.
                                                if (auto* d = std::any_cast<CRDeliveredNotification>(&n.object))
                                                    m_frontEnd.showNotification(pageNotification(d->request));
                                            });
    m_removed = notifications.addObserver(kLocalNotificationDidRemoveDeliveredNotification, m_center.get(), nullptr,
                                          [this](const base::Notification& n) {
                                              if (auto* ids = std::any_cast<std::vector<std::string>>(&n.object))
                                                  for (auto& id : *ids) m_frontEnd.removeNotification(id);
                                          });
}

CRFrontEndNotifications::~CRFrontEndNotifications() = default;

std::function<void(const std::string&)> CRFrontEndNotifications::dismissHandler(
    std::weak_ptr<CRLocalNotificationCenter> center) {
    return [center = std::move(center)](const std::string& identifier) {
        // `lock` yields null once the centre is gone, and otherwise holds the centre for the
        // length of the call.
        if (auto c = center.lock()) c->removeDeliveredNotificationsWithIdentifier(identifier);
    };
}

} // namespace corvane
