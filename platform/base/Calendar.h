#pragma once

#include "base/Date.h"
#include "base/TimeZone.h"

namespace base {

// Day arithmetic in the Gregorian calendar of a time zone.
class Calendar {
public:
    // Midnight at the start of the day holding `date` in `zone`.
    static Date startOfDay(Date date, const TimeZone& zone);
    // Whole calendar days from the start of `from`'s day to the start of
    // `to`'s day; negative when `to` lies before `from`.
    static long daysBetween(Date from, Date to, const TimeZone& zone);
    // `date` moved by `days` calendar days, keeping the wall-clock time.
    static Date addingDays(Date date, long days, const TimeZone& zone);
};

} // namespace base
