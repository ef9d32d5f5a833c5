/*
 * Keeps a UTC time text and posts a notification each time it is refreshed. Every refresh plans
 * the next one, so the chain carries itself on until the app enters the background; becoming
 * active starts it again with an immediate refresh.
 */
#include "app/ui/CRUTCTimer.h"

#include <cmath>

#include "app/ui/CRAppUINotifications.h"
#include "base/Clock.h"
#include "base/Locale.h"
#include "base/NotificationCenter.h"
#include "base/TimeZone.h"
#include "ui/Application.h"

namespace corvane {

std::shared_ptr<CRUTCTimer> CRUTCTimer::make(std::shared_ptr<base::Clock> clock) {
    auto timer = std::make_shared<CRUTCTimer>();
    timer->m_clock = clock ? std::move(clock) : std::make_shared<base::SystemClock>();
    timer->start();
    return timer;
}

void CRUTCTimer::start() {
    updateTime();
    auto& center = base::NotificationCenter::defaultCenter();
    m_background = center.addObserver(ui::Application::kDidEnterBackgroundNotification, nullptr, nullptr,
                                      [this] { stopUpdateTime(); });
    m_active = center.addObserver(ui::Application::kDidBecomeActiveNotification, nullptr, nullptr,
                                  [this] { updateTime(); });
}

base::DateFormatter& CRUTCTimer::dateFormatter() {
    if (!m_formatter) {
        m_formatter = std::make_unique<base::DateFormatter>(base::DateFormatter::withPattern("HH:mm", base::TimeZone::utc()));
        m_formatter->setLocale(base::Locale("en_US"));
    }
    return *m_formatter;
}

void CRUTCTimer::stopUpdateTime() { m_next.reset(); }

void CRUTCTimer::changeCurrentTime() {
    // The text is stored before the post, so an observer that reads it back from the timer, as
    // CRUTCTimeView does, gets the new value.
    m_currentTimeString = dateFormatter().stringFromDate(m_clock->now()) + " UTC";
    base::NotificationCenter::defaultCenter().post(kUTCTimeDidChangedNotification, this, m_currentTimeString);
}

void CRUTCTimer::updateTime() {
    // Drops a run still planned, so that activation does not leave two chains going.
    stopUpdateTime();
    changeCurrentTime();
    double t = m_clock->now().timeIntervalSince1970();
    // At 125.7 s the floor is 125 and the remainder 5, so the next run is due in 55 s, at 180.7,
    // just after the minute turns. Before 1970 the remainder can be negative: -11 becomes 49,
    // which gives 11 s.
    auto seconds = static_cast<long long>(std::floor(t)) % 60;
    if (seconds < 0) seconds += 60;
    // The observers hold the timer's address only while it lives: the planned
    // run is owned by the timer and goes with it.
    m_next = base::performAfter(base::Duration(double(60 - seconds)), [this] { updateTime(); });
}

} // namespace corvane
