/*
 * Moves requests from a pending map, keyed by identifier, to a delivered list. Adding a request
 * starts a timer that carries only the identifier; after it fires, `deliver` looks the request up
 * again, moves it and posts the delivery. Both kinds of announcement go out after the list has
 * changed, so an observer that reads it sees the new state.
 */
#include "app/core/CRLocalNotificationCenter.h"

#include <algorithm>
#include <any>

#include "app/core/CRAppCoreNotifications.h"
#include "base/DispatchQueue.h"
#include "base/NotificationCenter.h"
#include "base/Timer.h"
#include "base/WeakHandle.h"

namespace corvane {

std::shared_ptr<CRLocalNotificationCenter> CRLocalNotificationCenter::create() {
    // `make_shared` cannot reach the private constructor. Shared ownership is required, as the
    // timers' handles come from `weak_from_this`.
    return std::shared_ptr<CRLocalNotificationCenter>(new CRLocalNotificationCenter());
}

// Defaulted here because `base::Timer` is incomplete in the header, and destroying the pending
// timers needs the full type.
CRLocalNotificationCenter::~CRLocalNotificationCenter() = default;

void CRLocalNotificationCenter::addNotificationRequest(const CRLocalNotificationRequest& request) {
    m_sequence.check();
    // No interval or a negative one means zero: -5 gives 0, while 300 stays 300.
    double delay = std::max(0.0, request.timeInterval.value_or(0.0));
    base::WeakHandle<CRLocalNotificationCenter> handle(weak_from_this());
    std::string identifier = request.identifier;
    Pending pending{request, nullptr};
    // Delivered on a later turn also when due at once, as the system does.
    pending.timer = base::performAfter(base::Duration(delay), [handle, identifier] {
        handle.postLater([identifier](CRLocalNotificationCenter& self) { self.deliver(identifier); });
    });
    m_pending[identifier] = std::move(pending);
}

void CRLocalNotificationCenter::deliver(const std::string& identifier) {
    m_sequence.check();
    auto it = m_pending.find(identifier);
    if (it == m_pending.end()) return;
    // Copied before the erase, which destroys the pending entry.
    CRDeliveredNotification delivered{it->second.request, base::Date::now()};
    m_pending.erase(it);
    // The newer one takes the older one's place; nothing is announced as removed.
    m_delivered.erase(
        std::remove_if(m_delivered.begin(), m_delivered.end(),
                       [&](const CRDeliveredNotification& n) { return n.request.identifier == identifier; }),
        m_delivered.end());
    m_delivered.push_back(delivered);
    // With a limit of 64, a 65th entry makes the size 65, so 65 - 64 = 1 entry goes from the
    // front, the oldest end.
    if (m_delivered.size() > kMaxDeliveredNotifications)
        m_delivered.erase(m_delivered.begin(),
                          m_delivered.begin() +
                              static_cast<std::ptrdiff_t>(m_delivered.size() - kMaxDeliveredNotifications));
    base::NotificationCenter::defaultCenter().post(kLocalNotificationDidDeliverNotification, this, delivered);
}

void CRLocalNotificationCenter::getDeliveredNotificationsWithCompletionHandler(
    std::function<void(std::vector<CRDeliveredNotification>)> completion) const {
    m_sequence.check();
    // The list is copied at the call, so changes made before the later turn do not show in what
    // `completion` gets.
    base::DispatchQueue::main().async([completion = std::move(completion), list = m_delivered] { completion(list); });
}

std::vector<CRLocalNotificationRequest> CRLocalNotificationCenter::pendingNotificationRequests() const {
    m_sequence.check();
    std::vector<CRLocalNotificationRequest> list;
    // The map's order applies: sorted by identifier, not by due time.
    for (const auto& [identifier, pending] : m_pending) list.push_back(pending.request);
    return list;
}

void CRLocalNotificationCenter::removeDeliveredNotificationsWithIdentifier(const std::string& identifier) {
    m_sequence.check();
    auto gone = std::remove_if(m_delivered.begin(), m_delivered.end(),
                               [&](const CRDeliveredNotification& n) { return n.request.identifier == identifier; });
    // An identifier not in the list posts nothing; a pending request under it stays pending.
    if (gone == m_delivered.end()) return;
    m_delivered.erase(gone, m_delivered.end());
    base::NotificationCenter::defaultCenter().post(kLocalNotificationDidRemoveDeliveredNotification, this,
                                                   std::vector<std::string>{identifier});
}

void CRLocalNotificationCenter::removeAllDeliveredNotifications() {
    m_sequence.check();
    std::vector<std::string> identifiers;
    for (auto& n : m_delivered) identifiers.push_back(n.request.identifier);
    m_delivered.clear();
    if (!identifiers.empty())
        base::NotificationCenter::defaultCenter().post(kLocalNotificationDidRemoveDeliveredNotification, this,
                                                       std::move(identifiers));
}

void CRLocalNotificationCenter::requestAuthorizationWithOptions(int options, AuthorizationCompletion completion) {
    m_sequence.check();
    // Asking for 7 grants 7 & 5 = 5; asking for sound alone, 2, grants 0 and answers false with no
    // error. Earlier grants stay, as `m_authorized` only gains bits here.
    int granted = options & (kAuthorizationOptionBadge | kAuthorizationOptionAlert);
    m_authorized |= granted;
    if (!completion) return;
    base::DispatchQueue::main().async(
        [completion = std::move(completion), granted] { completion(granted != 0, std::nullopt); });
}

} // namespace corvane
