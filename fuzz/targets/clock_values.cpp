// fuzz-deps: corvane_core_screens
// The clock values of a book's media-overlay files and the "#..." colour
// texts of the reader's settings: any text reads as a number or a colour.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/screens/ColorExtensions.h"
#include "core/services/TextExtensions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    const double seconds = corvane::secondsFromClockValue(text);
    if (std::isnan(seconds) || seconds < 0) std::abort();
    const ui::Color color = corvane::colorFromHexString(text);
    if (corvane::hexColorString(color, true).size() != 9) std::abort();
    (void)corvane::appendingPathExtension(text, text);
    return 0;
}
