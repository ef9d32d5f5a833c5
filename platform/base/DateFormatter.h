#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/Date.h"
#include "base/Locale.h"
#include "base/TimeZone.h"

namespace base {

// Formats and parses dates with a Unicode (UTS #35) date pattern, a locale, a
// time zone and the Gregorian calendar. A new formatter uses the current
// locale, the local time zone, no styles and an empty pattern. Parsing is
// strict by default: every field must be in range and the whole text must be
// consumed. One instance may be used by one thread at a time.
class DateFormatter {
public:
    enum class Style { None, Short, Medium, Long, Full };

    DateFormatter();
    ~DateFormatter();
    DateFormatter(const DateFormatter& other);
    DateFormatter& operator=(const DateFormatter& other);
    DateFormatter(DateFormatter&&) noexcept;
    DateFormatter& operator=(DateFormatter&&) noexcept;

    // Convenience: pattern, "en_US_POSIX" and the given zone.
    static DateFormatter withPattern(std::string pattern, TimeZone zone = TimeZone::utc());

    // Setting a pattern replaces any styles; setting a style derives the
    // pattern from the locale (and again whenever the locale changes).
    void setDateFormat(std::string pattern);
    const std::string& dateFormat() const;
    void setDateStyle(Style style);
    void setTimeStyle(Style style);
    Style dateStyle() const;
    Style timeStyle() const;

    void setLocale(Locale locale);
    const Locale& locale() const;
    void setTimeZone(TimeZone zone);
    const TimeZone& timeZone() const;
    // Lenient parsing accepts out-of-range fields (month 13 rolls over) and
    // loose separators; strict (the default) refuses them.
    void setLenient(bool lenient);
    bool isLenient() const;

    std::string stringFromDate(Date date) const;
    // None unless the whole text matches the pattern.
    std::optional<Date> dateFromString(std::string_view text) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace base
