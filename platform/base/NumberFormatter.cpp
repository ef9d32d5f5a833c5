/*
 * Formats a number with ICU's number formatter, built anew on each call; a negative digit count is
 * treated as zero.
 */
#include "base/NumberFormatter.h"

#include <unicode/numberformatter.h>

#include "base/IcuSupport.h"

namespace base {

std::string NumberFormatter::formatDecimal(double value, int fractionDigits, const Locale& locale) {
    UErrorCode status = U_ZERO_ERROR;
    const auto formatter = icu::number::NumberFormatter::withLocale(icu::Locale(locale.identifier().c_str()))
                               .precision(icu::number::Precision::fixedFraction(fractionDigits < 0 ? 0 : fractionDigits))
                               .roundingMode(UNUM_ROUND_HALFUP);
    const auto text = formatter.formatDouble(value, status).toString(status);
    // ICU calls do nothing once status holds a failure, so one check covers both; the fallback
    // ignores the locale and fractionDigits.
    if (U_FAILURE(status)) {
        return std::to_string(value);
    }
    return icusupport::toUTF8(text);
}

} // namespace base
