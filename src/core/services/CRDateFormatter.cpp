#include "core/services/CRDateFormatter.h"

#include <map>
#include <tuple>

#include "base/Calendar.h"

namespace corvane {

namespace {

constexpr const char* kISO8601Pattern = "yyyy'-'MM'-'dd' 'HH':'mm'";
constexpr const char* kSynchronizerPattern = "yyyy-MM-dd HH:mm:ss";

base::DateFormatter posixFormatter(std::string pattern) {
    return base::DateFormatter::withPattern(std::move(pattern), base::TimeZone::gmtOffset(0));
}

// Formatters for parsing, one per pattern, locale and zone on each thread:
// building one is far dearer than using it, and a formatter must not be used
// by two threads at once.
const base::DateFormatter& cachedFormatter(const std::string& pattern, const base::Locale& locale,
                                           const base::TimeZone& zone) {
    thread_local std::map<std::tuple<std::string, std::string, std::string>, base::DateFormatter> cache;
    auto key = std::make_tuple(pattern, locale.identifier(), zone.identifier());
    auto it = cache.find(key);
    if (it == cache.end()) {
        base::DateFormatter formatter;
        formatter.setLocale(locale);
        formatter.setTimeZone(zone);
        formatter.setDateFormat(pattern);
        it = cache.emplace(std::move(key), std::move(formatter)).first;
    }
    return it->second;
}

std::optional<base::Date> parse(std::string_view text, const std::string& pattern, const base::Locale& locale,
                                const base::TimeZone& zone) {
    return cachedFormatter(pattern, locale, zone).dateFromString(text);
}

// The XML date-time forms, tried in this order in UTC.
const std::string kXMLDateTimePatterns[] = {
    "yyyy'-'MM'-'dd'T'HH':'mm':'ssZ",         "yyyy'-'MM'-'dd'T'HH':'mm':'ss",
    "yyyy'-'MM'-'dd'T'HH':'mm':'sszzz",       "yyyy'-'MM'-'dd' 'HH':'mm':'sszzz",
    "yyyy'-'MM'-'dd'T'HH':'mm':'ss.SSSSSSSZ", "yyyy'-'MM'-'dd' 'HH':'mm':'ssZ",
    "yyyy'-'MM'-'dd' 'HH':'mm':'ss",          "yyyy'-'MM'-'dd",
};

std::optional<base::Date> dateFromXMLDateTime(std::string_view text) {
    for (const auto& pattern : kXMLDateTimePatterns) {
        if (auto date = parse(text, pattern, base::Locale::posix(), base::TimeZone::utc())) {
            return date;
        }
    }
    return std::nullopt;
}

// Whether `text` has the shape of `shape`, where '9' stands for any digit
// and every other character for itself.
bool hasShape(std::string_view text, std::string_view shape) {
    if (text.size() != shape.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (shape[i] == '9' ? !digit : text[i] != shape[i]) return false;
    }
    return true;
}

// The one XML form that texts of the commonest shapes can be in, by its place
// in kXMLDateTimePatterns. Without it an offset-free "2024-03-01T10:00:00",
// whose trailing ":00" passes for an offset, went through ten forms that
// cannot match before the one that does: eleven parses of a date where one
// will do, and most of the time of reading a status document with thousands
// of messages. No form the full search tries before the chosen one can read
// such a text (each wants a 'T', a zone or more digits than it has, and none
// reads it with its last colon dropped), so where the chosen form reads the
// text the full search would have answered the same date; where it does not,
// the full search still runs.
std::optional<std::size_t> xmlFormForShape(std::string_view text) {
    if (hasShape(text, "9999-99-99T99:99:99")) return 1;
    if (hasShape(text, "9999-99-99 99:99:99")) return 6;
    if (hasShape(text, "9999-99-99")) return 7;
    return std::nullopt;
}

} // namespace

base::DateFormatter CRDateFormatter::dateFormatterShortStyle() {
    base::DateFormatter formatter;
    formatter.setLocale(base::Locale::current());
    formatter.setTimeZone(base::TimeZone::gmtOffset(0));
    formatter.setDateStyle(base::DateFormatter::Style::Short);
    formatter.setTimeStyle(base::DateFormatter::Style::Short);
    return formatter;
}

base::DateFormatter CRDateFormatter::dateFormatterFromISO8601() { return posixFormatter(kISO8601Pattern); }

base::DateFormatter CRDateFormatter::customDateFormatterForFormat(std::string_view pattern) {
    return posixFormatter(std::string(pattern));
}

base::DateFormatter CRDateFormatter::utcDateTimeFormatter() { return posixFormatter(kISO8601Pattern); }

base::DateFormatter CRDateFormatter::utcDateFormatter() { return posixFormatter("yyyy'-'MM'-'dd'"); }

base::DateFormatter CRDateFormatter::utcTimeFormatter() { return posixFormatter("HH:mm"); }

base::DateFormatter CRDateFormatter::zDateFormatter() { return posixFormatter("yyyy'-'MM'-'dd' 'HH':'mm':'ss' 'Z"); }

base::DateFormatter CRDateFormatter::usDateFormatter() { return posixFormatter("MM/dd/yyyy hh:mm:ss a"); }

base::DateFormatter CRDateFormatter::eReportUploadDateFormatter() { return posixFormatter("yyyyMMddHHmmss"); }

base::DateFormatter CRDateFormatter::briefingUploadDateFormatter() { return posixFormatter("yyMMddHHmmss"); }

std::optional<std::string> CRDateFormatter::synchronizerDateFormatter(std::string_view text) {
    static const char* const kPatterns[] = {
        "yyyy-MM-dd'T'HH:mm:ss.SSSZ", "yyyy-MM-dd'T'HH:mm:ssZ", "yyyy-MM-dd'T'HH:mm:ss.SSSS",
        "yyyy-MM-dd HH:mm:ss",        "yyyy-MM-dd'T'HH:mm:ss",
    };
    const auto locale = base::Locale::current();
    const auto zone = base::TimeZone::local();
    for (const char* pattern : kPatterns) {
        if (auto date = parse(text, pattern, locale, zone)) {
            return cachedFormatter(kSynchronizerPattern, locale, base::TimeZone::utc()).stringFromDate(*date);
        }
    }
    return std::nullopt;
}

std::optional<base::Date> CRDateFormatter::synchronizer20DateFormatterCreateDateFromString(std::string_view text) {
    if (auto date = parse(text, kSynchronizerPattern, base::Locale::current(), base::TimeZone::utc())) {
        return date;
    }
    return createDateFromString(text);
}

std::string CRDateFormatter::synchronizer20DateFormatterCreateStringFromDate(base::Date date) {
    return cachedFormatter(kSynchronizerPattern, base::Locale::current(), base::TimeZone::utc()).stringFromDate(date);
}

std::optional<base::Date> CRDateFormatter::createDateFromString(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    if (auto form = xmlFormForShape(text)) {
        if (auto date = parse(text, kXMLDateTimePatterns[*form], base::Locale::posix(), base::TimeZone::utc())) {
            return date;
        }
    }
    const auto gmt = base::TimeZone::gmtOffset(0);
    std::string candidate(text);
    std::optional<base::Date> date;
    if (candidate.find('/') != std::string::npos) {
        date = parse(candidate, "MM/dd/yyyy hh:mm:ss a", base::Locale::posix(), gmt);
    } else {
        // "+01:00" becomes "+0100", which the offset form reads. Texts of
        // fewer than three characters hold no date and go on to the fallback.
        if (candidate.size() >= 3 && candidate[candidate.size() - 3] == ':') {
            candidate.erase(candidate.size() - 3, 1);
            date = parse(candidate, "yyyy'-'MM'-'dd' 'HH':'mm':'ss' 'Z", base::Locale::posix(), gmt);
        }
    }
    if (!date) {
        date = dateFromXMLDateTime(candidate);
    }
    // Dropping the colon also mangles offset-free times ("...T05:06:07"
    // ends in ":07"), which the XML forms read as they stand.
    if (!date && candidate.size() != text.size()) {
        date = dateFromXMLDateTime(text);
    }
    return date;
}

base::Date CRDateFormatter::cutOffDateForNumberOfDays(float days, base::Date now) {
    const double seconds = static_cast<double>(days) * secondsPerDay();
    return seconds > 0 ? now.addingTimeInterval(-seconds) : now;
}

long CRDateFormatter::daysBetweenDateAndDate(base::Date first, base::Date second) {
    return base::Calendar::daysBetween(first, second, base::TimeZone::local());
}

} // namespace corvane
