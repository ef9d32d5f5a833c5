/*
 * Connects Date to the current Clock; past dates give negative intervals.
 */
#include "base/Date.h"

#include "base/Clock.h"

namespace base {

Date Date::now() {
    return Clock::current().now();
}

double Date::timeIntervalSinceNow() const {
    return m_seconds - now().m_seconds;
}

} // namespace base
