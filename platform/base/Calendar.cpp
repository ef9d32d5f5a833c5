/*
 * Does day arithmetic with an ICU Gregorian calendar built afresh for each call. ICU calls do
 * nothing once the status holds a failure, so each method checks it only at the end and then falls
 * back to the unchanged date or zero days.
 */
#include "base/Calendar.h"

#include <unicode/gregocal.h>

#include "base/IcuSupport.h"

namespace base {

namespace {

std::unique_ptr<icu::GregorianCalendar> calendarAt(Date date, const TimeZone& zone, UErrorCode& status) {
    // The ICU calendar adopts the zone, hence release(). ICU counts time in milliseconds, Date in
    // seconds.
    auto cal = std::make_unique<icu::GregorianCalendar>(icusupport::makeZone(zone).release(), status);
    cal->setTime(date.timeIntervalSince1970() * 1000.0, status);
    return cal;
}

UDate startOfDayMs(icu::Calendar& cal, UErrorCode& status) {
    cal.set(UCAL_HOUR_OF_DAY, 0);
    cal.set(UCAL_MINUTE, 0);
    cal.set(UCAL_SECOND, 0);
    cal.set(UCAL_MILLISECOND, 0);
    return cal.getTime(status);
}

} // namespace

Date Calendar::startOfDay(Date date, const TimeZone& zone) {
    UErrorCode status = U_ZERO_ERROR;
    auto cal = calendarAt(date, zone, status);
    const UDate ms = startOfDayMs(*cal, status);
    return U_SUCCESS(status) ? Date::fromTimeIntervalSince1970(ms / 1000.0) : date;
}

long Calendar::daysBetween(Date from, Date to, const TimeZone& zone) {
    UErrorCode status = U_ZERO_ERROR;
    auto target = calendarAt(to, zone, status);
    const UDate end = startOfDayMs(*target, status);
    auto cal = calendarAt(from, zone, status);
    startOfDayMs(*cal, status);
    // Both ends are at midnight, so 23:00 to 01:00 the next day counts as one day, and a day
    // shortened by a clock change still counts whole. The call also moves `cal` towards `end`.
    const int32_t days = cal->fieldDifference(end, UCAL_DATE, status);
    return U_SUCCESS(status) ? days : 0;
}

Date Calendar::addingDays(Date date, long days, const TimeZone& zone) {
    UErrorCode status = U_ZERO_ERROR;
    auto cal = calendarAt(date, zone, status);
    cal->add(UCAL_DATE, static_cast<int32_t>(days), status);
    const UDate ms = cal->getTime(status);
    return U_SUCCESS(status) ? Date::fromTimeIntervalSince1970(ms / 1000.0) : date;
}

} // namespace base
