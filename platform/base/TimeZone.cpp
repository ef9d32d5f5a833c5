/*
 * Makes time zones from names, fixed offsets or the host's setting, and answers their offset from
 * GMT at a date. A zone is either an identifier that ICU resolves when needed or a fixed number of
 * seconds, for which secondsFromGMT() does not ask ICU.
 */
#include "base/TimeZone.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <unicode/simpletz.h>

#include "base/IcuSupport.h"

namespace base {

namespace icusupport {

std::unique_ptr<icu::TimeZone> makeZone(const TimeZone& zone) {
    if (auto offset = zone.fixedOffsetSeconds()) {
        // ICU counts in milliseconds: 3600 becomes 3600000.
        return std::make_unique<icu::SimpleTimeZone>(*offset * 1000, toUnicode(zone.identifier()));
    }
    return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createTimeZone(toUnicode(zone.identifier())));
}

} // namespace icusupport

namespace {

bool isKnownZone(const std::string& identifier) {
    if (identifier.empty()) {
        return false;
    }
    std::unique_ptr<icu::TimeZone> tz(icu::TimeZone::createTimeZone(icusupport::toUnicode(identifier)));
    icu::UnicodeString id;
    icu::UnicodeString unknown;
    tz->getID(id);
    icu::TimeZone::getUnknown().getID(unknown);
    // ICU answers an unrecognised name with its "unknown" zone and not with null, so the
    // identifiers are compared.
    return id != unknown;
}

} // namespace

TimeZone TimeZone::utc() {
    return TimeZone("UTC", std::nullopt);
}

TimeZone TimeZone::gmtOffset(int seconds) {
    if (seconds == 0) {
        return TimeZone("GMT+0", 0);
    }
    // The name drops odd seconds, the stored offset keeps them: -19800 is 330 minutes, named
    // "GMT-05:30".
    const int magnitude = std::abs(seconds) / 60;
    char name[32];
    std::snprintf(name, sizeof name, "GMT%c%02d:%02d", seconds < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
    return TimeZone(name, seconds);
}

TimeZone TimeZone::local() {
    if (const char* tz = std::getenv("TZ"); tz && *tz) {
        // POSIX allows a colon before the zone name in TZ. A name ICU does not know falls through
        // to the host's zone.
        std::string id = tz[0] == ':' ? tz + 1 : tz;
        if (isKnownZone(id)) {
            return TimeZone(id, std::nullopt);
        }
    }
    // ICU reads the host's zone into buffers of its own, unguarded: two
    // threads asking at once (formatters made on two queues) would write them
    // together.
    static std::mutex detecting;
    std::unique_ptr<icu::TimeZone> host;
    {
        std::lock_guard lock(detecting);
        host.reset(icu::TimeZone::detectHostTimeZone());
    }
    icu::UnicodeString id;
    host->getID(id);
    std::string name = icusupport::toUTF8(id);
    if (isKnownZone(name)) {
        return TimeZone(name, std::nullopt);
    }
    // A host zone ICU cannot name (a POSIX TZ rule): keep its current offset.
    int32_t raw = 0;
    int32_t dst = 0;
    UErrorCode status = U_ZERO_ERROR;
    host->getOffset(Date::now().timeIntervalSince1970() * 1000.0, false, raw, dst, status);
    // The daylight saving part is frozen as of now, so this zone does not follow later changes.
    return gmtOffset(U_SUCCESS(status) ? (raw + dst) / 1000 : 0);
}

std::optional<TimeZone> TimeZone::named(const std::string& identifier) {
    if (!isKnownZone(identifier)) {
        return std::nullopt;
    }
    return TimeZone(identifier, std::nullopt);
}

int TimeZone::secondsFromGMT(Date date) const {
    if (m_fixedOffset) {
        return *m_fixedOffset;
    }
    auto tz = icusupport::makeZone(*this);
    int32_t raw = 0;
    int32_t dst = 0;
    UErrorCode status = U_ZERO_ERROR;
    tz->getOffset(date.timeIntervalSince1970() * 1000.0, false, raw, dst, status);
    // The standard offset and the daylight saving part add up: 3600000 + 3600000 ms gives 7200 s.
    // An ICU failure reads as GMT.
    return U_SUCCESS(status) ? (raw + dst) / 1000 : 0;
}

} // namespace base
