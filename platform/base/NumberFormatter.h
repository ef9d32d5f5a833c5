#pragma once

#include <string>

#include "base/Locale.h"

namespace base {

// Numbers as text in a locale's decimal style.
class NumberFormatter {
public:
    // Exactly `fractionDigits` digits after the separator, rounding half up,
    // with the locale's grouping: 1023 -> "1,023.0" in "en_US".
    static std::string formatDecimal(double value, int fractionDigits, const Locale& locale);
};

} // namespace base
