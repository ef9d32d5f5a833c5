#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/Date.h"
#include "base/DateFormatter.h"

namespace corvane {

// The fixed date forms of the system. Every getter answers a formatter of
// its own, set up with the form's pattern, locale, zone and the Gregorian
// calendar: a caller may re-pattern or re-zone it for its own use without
// touching what any other caller (on any thread) gets.
class CRDateFormatter {
public:
    // Short date and time style, current locale, GMT+0.
    static base::DateFormatter dateFormatterShortStyle();
    // "yyyy'-'MM'-'dd' 'HH':'mm'", "en_US_POSIX", GMT+0; the base of the forms below.
    static base::DateFormatter dateFormatterFromISO8601();
    // The given pattern, "en_US_POSIX", GMT+0.
    static base::DateFormatter customDateFormatterForFormat(std::string_view pattern);
    static base::DateFormatter utcDateTimeFormatter();        // "yyyy'-'MM'-'dd' 'HH':'mm'"
    static base::DateFormatter utcDateFormatter();            // "yyyy'-'MM'-'dd'"
    static base::DateFormatter utcTimeFormatter();            // "HH:mm"
    static base::DateFormatter zDateFormatter();              // "yyyy'-'MM'-'dd' 'HH':'mm':'ss' 'Z"
    static base::DateFormatter usDateFormatter();             // "MM/dd/yyyy hh:mm:ss a"
    static base::DateFormatter eReportUploadDateFormatter();  // "yyyyMMddHHmmss"
    static base::DateFormatter briefingUploadDateFormatter(); // "yyMMddHHmmss"

    // A server date in one of five forms, re-written as "yyyy-MM-dd HH:mm:ss"
    // in UTC; none when no form matches.
    static std::optional<std::string> synchronizerDateFormatter(std::string_view text);
    // "yyyy-MM-dd HH:mm:ss" in UTC, else any form createDateFromString takes.
    static std::optional<base::Date> synchronizer20DateFormatterCreateDateFromString(std::string_view text);
    static std::string synchronizer20DateFormatterCreateStringFromDate(base::Date date);
    // US form when the text holds "/", else the offset form (a colon in the
    // offset is dropped), else the XML date-time forms; none for empty or
    // unreadable text.
    static std::optional<base::Date> createDateFromString(std::string_view text);

    static constexpr double secondsPerDay() { return 86400.0; }
    // `now` minus `days` days when that is in the past, else `now`.
    static base::Date cutOffDateForNumberOfDays(float days, base::Date now);
    // Calendar days from the start of `first`'s day to the start of
    // `second`'s day in the local zone; negative when `second` is earlier.
    static long daysBetweenDateAndDate(base::Date first, base::Date second);
};

} // namespace corvane
