#pragma once

#include <functional>
#include <memory>

#include "base/Date.h"

namespace base {
class RunLoop;
class Timer;
} // namespace base

namespace corvane {

// The pings and the watchdog of an accepted device link. The ping goes out
// every 7 s while the link counts as connected; the watchdog ends the link
// when 15 s pass without a sign of life, so a link stays open while at most
// one ping in a row is missed. Both run on the loop's timers (a ManualClock
// moves them in tests). A timer is always stopped before it is replaced, and
// stop() ends both, so nothing ticks for a link that is gone. Loop thread only.
class CRLinkKeepAlive {
public:
    static constexpr base::Duration kPingInterval{7.0};
    static constexpr base::Duration kWatchdogDelay{15.0};

    struct Actions {
        // True while a peer is connected and accepted.
        std::function<bool()> isConnected;
        std::function<void()> sendPing;
        // The link went quiet or is no longer accepted: the owner closes it.
        // Both timers are stopped before this is called.
        std::function<void()> linkDied;
    };

    explicit CRLinkKeepAlive(Actions actions);
    CRLinkKeepAlive(base::RunLoop& loop, Actions actions);
    ~CRLinkKeepAlive();
    CRLinkKeepAlive(const CRLinkKeepAlive&) = delete;
    CRLinkKeepAlive& operator=(const CRLinkKeepAlive&) = delete;

    // (Re)starts the watchdog, and the ping timer when none runs and the link
    // is connected.
    void startPingTimer();
    // A sign of life: the watchdog starts over. Nothing when no watchdog runs
    // or the link is not connected.
    void restartPingListener();
    void stop();

    bool isPinging() const { return m_ping != nullptr; }
    bool isWatching() const { return m_watchdog != nullptr; }

private:
    void startWatchdog();
    void died();

    base::RunLoop& m_loop;
    Actions m_actions;
    std::unique_ptr<base::Timer> m_ping;
    std::unique_ptr<base::Timer> m_watchdog;
};

} // namespace corvane
