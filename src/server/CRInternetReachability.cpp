/*
 * Reports network reachability in two ways: by pushing changes to one stored handler, and by
 * answering queries from the monitor's current path. Once started, the monitor delivers updates on
 * the serial queue to pathUpdated, which reduces each path to a status and calls the handler. The
 * handler is shared between that queue and the callers of its getter and setter, so both reach it
 * under a mutex. The queries go straight to the monitor and touch neither the handler nor the
 * lock.
 */
#include "server/CRInternetReachability.h"

#include "base/DispatchQueue.h"
#include "base/Localization.h"
#include "log/Log.h"
#include "net/PathMonitor.h"

namespace corvane {

CRInternetReachability::CRInternetReachability()
    : CRInternetReachability(std::make_unique<net::PathMonitor>(), nullptr) {}

CRInternetReachability::CRInternetReachability(ChangeHandler handler)
    : CRInternetReachability(std::make_unique<net::PathMonitor>(), std::move(handler)) {}

// The other two constructors delegate here. The monitor must not be null, because the destructor
// uses it without a check.
CRInternetReachability::CRInternetReachability(std::unique_ptr<net::PathMonitor> monitor, ChangeHandler handler)
    : m_queue(base::DispatchQueue::makeSerial(kQueueLabel)), m_pathMonitor(std::move(monitor)) {
    if (handler) {
        m_reachabilityChangeHandler = std::move(handler);
        startMonitoring();
    }
}

CRInternetReachability::~CRInternetReachability() { stopMonitoring(); }

std::unique_ptr<CRInternetReachability> CRInternetReachability::initWithReachabilityChangeHandler(
    ChangeHandler handler) {
    return std::make_unique<CRInternetReachability>(std::move(handler));
}

void CRInternetReachability::startMonitoring() {
    // A repeated call while running leaves the update handler in place.
    if (m_pathMonitor->isRunning()) return;
    // The monitor is cancelled before this object goes, and cancel waits for
    // an update in progress, so the handler never sees a dead object.
    m_pathMonitor->setUpdateHandler([this](const net::NetworkPath& path) { pathUpdated(path); });
    // A failed start is only logged; the caller gets no result to test.
    if (auto started = m_pathMonitor->start(*m_queue); !started) {
        LOG_INFO("Network path monitor not started: %@", started.error().debugDescription());
    }
}

void CRInternetReachability::stopMonitoring() {
    m_pathMonitor->setUpdateHandler(nullptr);
    m_pathMonitor->cancel();
}

void CRInternetReachability::pathUpdated(const net::NetworkPath& path) {
    // The handler is copied under the lock but called after its release, so it may call
    // setReachabilityChangeHandler itself without deadlocking. A handler replaced at that moment
    // can still receive this one call.
    ChangeHandler handler = reachabilityChangeHandler();
    if (handler) handler(statusForPath(path));
}

CRInternetReachabilityStatus CRInternetReachability::statusForPath(const net::NetworkPath& path) {
    return path.isSatisfied() ? CRInternetReachabilityStatus::Reachable : CRInternetReachabilityStatus::NotReachable;
}

CRInternetReachabilityStatus CRInternetReachability::status() const {
    return statusForPath(m_pathMonitor->currentPath());
}

bool CRInternetReachability::isCellular() const { return m_pathMonitor->currentPath().isCellular(); }

bool CRInternetReachability::isExpensive() const { return m_pathMonitor->currentPath().isExpensive; }

std::string CRInternetReachability::stringForReachability() const {
    // One read, so that the text describes a single path.
    const net::NetworkPath path = m_pathMonitor->currentPath();
    if (!path.isSatisfied()) return base::localized("disconnected");
    if (path.isCellular()) return base::localized("cellular");
    return base::localized("wifi");
}

CRInternetReachability::Connection CRInternetReachability::currentConnection() const {
    auto snapshot = m_pathMonitor->currentSnapshot();
    // Without a view of the routes there is no connection we could vouch for.
    const net::NetworkPath path = snapshot ? net::evaluatePath(*snapshot) : net::NetworkPath{};
    Connection connection;
    if (!path.isSatisfied()) {
        connection.type = base::localized("disconnected");
        return connection;
    }
    switch (path.interfaceType) {
    case net::InterfaceType::Cellular: connection.type = base::localized("cellular"); break;
    case net::InterfaceType::Wifi: connection.type = base::localized("wifi"); break;
    case net::InterfaceType::WiredEthernet: connection.type = base::localized("ethernet"); break;
    default: connection.type = base::localized("other"); break;
    }
    connection.isWifi = path.interfaceType == net::InterfaceType::Wifi;
    // Dereferencing the snapshot relies on a default NetworkPath not being satisfied, so that a
    // missing snapshot has already returned as "disconnected" above.
    connection.address = net::addressOfPath(*snapshot, path);
    return connection;
}

CRInternetReachability::ChangeHandler CRInternetReachability::reachabilityChangeHandler() const {
    std::lock_guard lock(m_handlerMutex);
    return m_reachabilityChangeHandler;
}

// Storing a handler does not start the monitor, unlike passing one to a constructor;
// startMonitoring must be called for it to hear anything. An empty handler silences updates while
// the monitor runs on.
void CRInternetReachability::setReachabilityChangeHandler(ChangeHandler handler) {
    std::lock_guard lock(m_handlerMutex);
    m_reachabilityChangeHandler = std::move(handler);
}

} // namespace corvane
