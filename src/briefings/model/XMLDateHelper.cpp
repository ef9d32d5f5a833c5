/*
 * Converts between dates and the text forms used in the briefing XML. Writing goes through one
 * formatter for date-times and one for plain days. Reading runs the text through a fixed list of
 * patterns until one accepts it, with the plain-day reader trying its own formatter first and then
 * falling back to the date-time list. The formatters are built on a thread's first use and kept
 * for that thread, so the references returned here must not be handed to another thread.
 */
#include "briefings/model/XMLDateHelper.h"

#include <array>
#include <vector>

namespace corvane {

namespace {

// The first entry is also the pattern that xmlDateTimeFormatter writes with, so moving it changes
// the output as well as the trial order.
constexpr std::array<const char*, 8> kTrialPatterns = {
    "yyyy'-'MM'-'dd'T'HH':'mm':'ssZ",
    "yyyy'-'MM'-'dd'T'HH':'mm':'ss",
    "yyyy'-'MM'-'dd'T'HH':'mm':'sszzz",
    "yyyy'-'MM'-'dd' 'HH':'mm':'sszzz",
    "yyyy'-'MM'-'dd'T'HH':'mm':'ss.SSSSSSSZ",
    "yyyy'-'MM'-'dd' 'HH':'mm':'ssZ",
    "yyyy'-'MM'-'dd' 'HH':'mm':'ss",
    "yyyy'-'MM'-'dd",
};

// One formatter per trial pattern and thread: concurrent parses never see
// each other's pattern, and none is made more than once per thread.
const std::vector<base::DateFormatter>& trialFormatters() {
    thread_local const std::vector<base::DateFormatter> formatters = [] {
        std::vector<base::DateFormatter> out;
        out.reserve(kTrialPatterns.size());
        for (const char* pattern : kTrialPatterns) {
            out.push_back(base::DateFormatter::withPattern(pattern, base::TimeZone::utc()));
        }
        return out;
    }();
    return formatters;
}

} // namespace

const base::DateFormatter& XMLDateHelper::xmlDateTimeFormatter() {
    thread_local const base::DateFormatter formatter =
        base::DateFormatter::withPattern(kTrialPatterns[0], base::TimeZone::utc());
    return formatter;
}

const base::DateFormatter& XMLDateHelper::xmlDateFormatter() {
    thread_local const base::DateFormatter formatter =
        base::DateFormatter::withPattern("yyyy'-'MM'-'dd", base::TimeZone::utc());
    return formatter;
}

const char* const* XMLDateHelper::trialPatterns(std::size_t& count) {
    count = kTrialPatterns.size();
    return kTrialPatterns.data();
}

std::optional<std::string> XMLDateHelper::xmlDateTimeFromDate(std::optional<base::Date> date) {
    if (!date) {
        return std::nullopt;
    }
    return xmlDateTimeFormatter().stringFromDate(*date);
}

std::optional<std::string> XMLDateHelper::xmlDateFromDate(std::optional<base::Date> date) {
    if (!date) {
        return std::nullopt;
    }
    return xmlDateFormatter().stringFromDate(*date);
}

std::optional<base::Date> XMLDateHelper::dateFromXMLDateTime(std::optional<std::string_view> text) {
    // Text longer than 64 bytes is turned away before a formatter sees it.
    if (!text || text->empty() || text->size() > 64) {
        return std::nullopt;
    }
    for (const auto& formatter : trialFormatters()) {
        if (auto date = formatter.dateFromString(*text)) {
            return date;
        }
    }
    return std::nullopt;
}

std::optional<base::Date> XMLDateHelper::dateFromXMLDate(std::optional<std::string_view> text) {
    if (!text || text->empty()) {
        return std::nullopt;
    }
    // Over-long text skips the day formatter and is then refused by the same limit in
    // dateFromXMLDateTime. "2024-03-05T14:15:00" is no plain day, so it is left to the trial
    // patterns.
    if (text->size() <= 64) {
        if (auto date = xmlDateFormatter().dateFromString(*text)) {
            return date;
        }
    }
    return dateFromXMLDateTime(text);
}

} // namespace corvane
