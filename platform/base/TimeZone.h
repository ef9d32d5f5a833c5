#pragma once

#include <optional>
#include <string>

#include "base/Date.h"

namespace base {

// A time zone by identifier: a named zone ("UTC", "Europe/Berlin") or a fixed
// offset from GMT. Cheap to copy; the zone rules come from ICU's data.
class TimeZone {
public:
    // The zone named "UTC".
    static TimeZone utc();
    // A fixed zone `seconds` east of GMT, named "GMT+0" for 0, else "GMT+hh:mm".
    static TimeZone gmtOffset(int seconds);
    // The device's zone: TZ when it names a known zone, else the system's.
    static TimeZone local();
    // A zone by identifier; none when ICU does not know it.
    static std::optional<TimeZone> named(const std::string& identifier);

    const std::string& identifier() const { return m_identifier; }
    // Fixed zones only: the offset; named zones answer none.
    std::optional<int> fixedOffsetSeconds() const { return m_fixedOffset; }
    // Offset from GMT at `date`, daylight saving included.
    int secondsFromGMT(Date date) const;

    bool operator==(const TimeZone&) const = default;

private:
    TimeZone(std::string identifier, std::optional<int> fixedOffset)
        : m_identifier(std::move(identifier)), m_fixedOffset(fixedOffset) {}
    std::string m_identifier;
    std::optional<int> m_fixedOffset;
};

} // namespace base
