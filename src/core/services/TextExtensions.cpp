/*
 * Joins file extensions to paths, turns media clock texts into seconds and schedules delayed work
 * on the main queue. The three public functions are independent of each other; the clock parser
 * leans on the two local helpers for trimming and for reading digits. Unusable input leads to a
 * defined result instead of an error.
 */
#include "core/services/TextExtensions.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <regex>

#include "base/DispatchQueue.h"

namespace corvane {

namespace {

std::string_view trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// std::from_chars ignores the locale, so "." is the decimal point on every device. Text without a
// number leaves the 0.
double number(const std::string& digits) {
    double value = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return value;
}

} // namespace

std::string appendingPathExtension(std::string_view path, std::string_view extension) {
    std::string_view base = path;
    while (base.size() > 1 && base.back() == '/') base.remove_suffix(1);
    // The slash loop stops at one character, so "/" survives it and is refused here: "/" with
    // "zip" gives "/.zip". In the refused cases the untouched path is used, slashes included.
    const bool usable = !extension.empty() && extension.find('/') == std::string_view::npos && !base.empty() &&
                        base != "/";
    std::string out(usable ? base : path);
    out.push_back('.');
    out.append(extension);
    return out;
}

double secondsFromClockValue(std::string_view input) {
    const std::string text(trimmed(input));
    // The length limit bounds the work of the regular expressions below.
    if (text.empty() || text.size() > 64) return 0;
    // Hours, minutes, seconds, fraction: each optional by the form.
    static const std::regex full(R"(^(\d{1,2}):(\d{2}):(\d{2})(?:\.(\d{1,3}))?$)");
    static const std::regex minutes(R"(^(\d{1,2}):(\d{2})(?:\.(\d{1,3}))?$)");
    static const std::regex seconds(R"(^(\d{1,2})\.(\d{1,3})$)");
    static const std::regex millis(R"(^(\d+)ms$)");
    static const std::regex hours(R"(^(\d+(?:\.\d+)?)h$)");
    static const std::regex mins(R"(^(\d+(?:\.\d+)?)min$)");
    std::smatch m;
    double h = 0, min = 0, s = 0;
    std::string fraction;
    if (std::regex_match(text, m, full)) {
        h = number(m[1]);
        min = number(m[2]);
        s = number(m[3]);
        fraction = m[4];
    } else if (std::regex_match(text, m, minutes)) {
        min = number(m[1]);
        s = number(m[2]);
        fraction = m[3];
    } else if (std::regex_match(text, m, seconds)) {
        s = number(m[1]);
        fraction = m[2];
    } else if (std::regex_match(text, m, millis)) {
        // Counts return at once and skip the clock ranges: "1500ms" is 1.5 and "90min" is 5400,
        // while "90:00" is 0.
        return number(m[1]) / 1000;
    } else if (std::regex_match(text, m, hours)) {
        return number(m[1]) * 3600;
    } else if (std::regex_match(text, m, mins)) {
        return number(m[1]) * 60;
    } else {
        return 0;
    }
    // A time of day: out of its range it is no time at all.
    if (h > 23 || min > 59 || s > 59) return 0;
    // Divides by the number of digits, so leading zeros keep their weight: "5" is 0.5 but "05" is
    // 0.05.
    const double part = fraction.empty() ? 0 : number(fraction) / std::pow(10.0, static_cast<double>(fraction.size()));
    // "1:02:03.5" gives 3 + 0.5 + 120 + 3600 = 3723.5.
    return s + part + 60 * min + 3600 * h;
}

void runAfterDelay(double seconds, std::function<void()> action) {
    // Must come before the cap, which cannot order a NaN.
    if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
    // Beyond a year is a mistake of the caller's; it still runs, once.
    seconds = std::min(seconds, 366.0 * 24 * 3600);
    // Rounds down to whole nanoseconds, never up.
    const double wholeNanoseconds = std::floor(seconds * 1e9) / 1e9;
    base::DispatchQueue::main().after(base::Duration(wholeNanoseconds), std::move(action));
}

} // namespace corvane
