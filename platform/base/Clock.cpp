/*
 * Holds the process-wide clock and tells listeners when time jumps. Readers take the clock from a
 * mutex-guarded slot; replacing it, or moving a ManualClock, changes the state under a lock and
 * notifies only after releasing it, since listeners read the clock again.
 */
#include "base/Clock.h"


namespace base {

namespace {
std::mutex g_clockMutex;
// Never destroyed: pool threads, which the end of the process does not
// wait for, still read the clock while the statics go.
std::shared_ptr<Clock>& clockSlot() {
    static auto* clock = new std::shared_ptr<Clock>(std::make_shared<SystemClock>());
    return *clock;
}
} // namespace

int Clock::addJumpListener(std::function<void()> listener) {
    std::lock_guard lock(m_listenersMutex);
    int token = m_nextToken++;
    m_listeners.emplace_back(token, std::move(listener));
    return token;
}

void Clock::removeJumpListener(int token) {
    std::lock_guard lock(m_listenersMutex);
    std::erase_if(m_listeners, [token](const auto& entry) { return entry.first == token; });
}

void Clock::notifyJump() {
    // Calling a copy lets a listener add or remove listeners without deadlocking on
    // m_listenersMutex. A listener removed meanwhile may therefore still get this one call.
    std::vector<std::function<void()>> listeners;
    {
        std::lock_guard lock(m_listenersMutex);
        for (auto& entry : m_listeners)
            listeners.push_back(entry.second);
    }
    for (auto& listener : listeners)
        listener();
}

// The reference does not keep the clock alive; a caller that may overlap setCurrent needs
// currentShared().
Clock& Clock::current() {
    return *currentShared();
}

std::shared_ptr<Clock> Clock::currentShared() {
    std::lock_guard lock(g_clockMutex);
    return clockSlot();
}

void Clock::setCurrent(std::shared_ptr<Clock> clock) {
    // Keeps the replaced clock alive until its listeners have run. They run outside g_clockMutex
    // because they may call currentShared(), which locks it.
    std::shared_ptr<Clock> previous;
    {
        std::lock_guard lock(g_clockMutex);
        previous = clockSlot();
        clockSlot() = clock ? std::move(clock) : std::make_shared<SystemClock>();
    }
    // Waiters on the old clock re-read their deadlines against the new one.
    previous->notifyJump();
}

Date SystemClock::now() const {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    return Date::fromTimeIntervalSince1970(std::chrono::duration<double>(since).count());
}

ManualClock::ManualClock(Date start) : m_wall(start), m_mono(MonoTime{} + std::chrono::hours(1)) {}

MonoTime ManualClock::monotonicNow() const {
    std::lock_guard lock(m_mutex);
    return m_mono;
}

Date ManualClock::now() const {
    std::lock_guard lock(m_mutex);
    return m_wall;
}

void ManualClock::advance(Duration by) {
    {
        std::lock_guard lock(m_mutex);
        m_wall = m_wall + by;
        // Converts to the steady clock's tick, cutting off any finer fraction.
        m_mono += std::chrono::duration_cast<std::chrono::steady_clock::duration>(by);
    }
    notifyJump();
}

void ManualClock::setWallClock(Date date) {
    {
        std::lock_guard lock(m_mutex);
        m_wall = date;
    }
    notifyJump();
}

// The previous clock is saved before the new one goes in. Nested objects must end in reverse
// order, or an outer clock is restored too early.
ScopedManualClock::ScopedManualClock()
    : m_clock(std::make_shared<ManualClock>()), m_previous(Clock::currentShared()) {
    Clock::setCurrent(m_clock);
}

ScopedManualClock::~ScopedManualClock() {
    Clock::setCurrent(m_previous);
}

} // namespace base
