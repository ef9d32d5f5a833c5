#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/Date.h"
#include "base/DateFormatter.h"

namespace corvane {

// The one place that knows the date and time formats of the briefing XML.
// Every formatter is UTC and "en_US_POSIX", so neither the device's region
// nor its calendar or clock settings change what is written or read.
class XMLDateHelper {
public:
    // "2024-03-05T14:15:00+0000"; none for none.
    static std::optional<std::string> xmlDateTimeFromDate(std::optional<base::Date> date);
    // The UTC calendar day, "2024-03-05"; none for none.
    static std::optional<std::string> xmlDateFromDate(std::optional<base::Date> date);
    // Tries the accepted date-time forms in a fixed order; a text without a
    // zone is UTC. None when no form takes the whole text.
    static std::optional<base::Date> dateFromXMLDateTime(std::optional<std::string_view> text);
    // A plain day first, then any date-time form; none for an empty text.
    static std::optional<base::Date> dateFromXMLDate(std::optional<std::string_view> text);

    // The shared formatters of this thread (a formatter is used by one thread
    // at a time, so each thread has its own, made once).
    static const base::DateFormatter& xmlDateTimeFormatter();
    static const base::DateFormatter& xmlDateFormatter();
    // The date-time trial patterns, in the order they are tried.
    static const char* const* trialPatterns(std::size_t& count);
};

} // namespace corvane
