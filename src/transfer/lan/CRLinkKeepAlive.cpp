#include "transfer/lan/CRLinkKeepAlive.h"

#include "base/RunLoop.h"
#include "base/Timer.h"

namespace corvane {

CRLinkKeepAlive::CRLinkKeepAlive(Actions actions) : CRLinkKeepAlive(base::RunLoop::main(), std::move(actions)) {}

CRLinkKeepAlive::CRLinkKeepAlive(base::RunLoop& loop, Actions actions)
    : m_loop(loop), m_actions(std::move(actions)) {}

// The timers' blocks use `this`: the handles are owned here, and destroying
// a handle invalidates its timer, so no block runs after this object is gone.
CRLinkKeepAlive::~CRLinkKeepAlive() { stop(); }

void CRLinkKeepAlive::startPingTimer() {
    startWatchdog();
    if (m_ping || !m_actions.isConnected()) return;
    m_ping = base::Timer::schedule(
        kPingInterval, true,
        [this](base::Timer&) {
            if (m_actions.isConnected())
                m_actions.sendPing();
            else
                died();
        },
        m_loop);
}

void CRLinkKeepAlive::restartPingListener() {
    if (!m_watchdog || !m_actions.isConnected()) return;
    startWatchdog();
}

void CRLinkKeepAlive::startWatchdog() {
    m_watchdog.reset();
    m_watchdog = base::Timer::schedule(kWatchdogDelay, false, [this](base::Timer&) { died(); }, m_loop);
}

void CRLinkKeepAlive::died() {
    stop();
    if (m_actions.linkDied) m_actions.linkDied();
}

void CRLinkKeepAlive::stop() {
    m_ping.reset();
    m_watchdog.reset();
}

} // namespace corvane
