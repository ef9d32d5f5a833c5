#pragma once

#include <memory>
#include <string>

#include "base/Clock.h"
#include "base/DateFormatter.h"
#include "base/ObserverToken.h"
#include "base/Timer.h"
#include "ui/Application.h"

namespace corvane {

// The clock text of the navigation bars ("10:15 UTC"): a timer formats the
// time at every minute boundary of the main run loop's clock and posts
// "UTCTimeDidChanged" with the text as object. Silent in the background;
// refreshed at once when the app becomes active again. The start-up makes
// the app's one and hands it to the screens' bars. Main thread only.
class CRUTCTimer {
public:
    // A timer that starts publishing at once the time of `clock` (none: the
    // system's), which should be the main run loop's: its runs are planned
    // there.
    static std::shared_ptr<CRUTCTimer> make(std::shared_ptr<base::Clock> clock = nullptr);

    CRUTCTimer() = default;
    CRUTCTimer(const CRUTCTimer&) = delete;
    CRUTCTimer& operator=(const CRUTCTimer&) = delete;

    // Publishes the current time and plans the next run on the next boundary.
    void updateTime();
    // Cancels the planned run.
    void stopUpdateTime();
    // Formats now, stores it and posts "UTCTimeDidChanged".
    void changeCurrentTime();

    const std::string& currentTimeString() const { return m_currentTimeString; }
    void setCurrentTimeString(std::string text) { m_currentTimeString = std::move(text); }
    base::DateFormatter& dateFormatter();
    // True while a next run is planned.
    bool isScheduled() const { return m_next != nullptr; }

private:
    void start();
    std::string m_currentTimeString;
    std::unique_ptr<base::DateFormatter> m_formatter;
    std::unique_ptr<base::Timer> m_next;
    std::shared_ptr<base::Clock> m_clock;
    base::ObserverToken m_background, m_active;
};

} // namespace corvane
