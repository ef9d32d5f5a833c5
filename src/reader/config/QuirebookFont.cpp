/*
 * Converts the reader's fonts and text sizes between raw numbers, style sheet classes and menu
 * titles. The enum value is the index into each table, so lookups by name return the position
 * found and the other direction indexes directly.
 */
#include "reader/config/QuirebookFont.h"

#include <array>

namespace corvane {

namespace {

// The order must follow the enum, and the titles below must keep the same order: lora is 2 in
// both.
constexpr std::array<const char*, 4> kFontClasses = {"andada", "lato", "lora", "raleway"};
constexpr std::array<const char*, 4> kFontTitles = {"Andada", "Lato", "Lora", "Raleway"};
constexpr std::array<const char*, 5> kSizeClasses = {"textSizeOne", "textSizeTwo", "textSizeThree", "textSizeFour",
                                                     "textSizeFive"};

} // namespace

std::optional<QuirebookFont> quirebookFontFromRawValue(long long raw) {
    // Tested before the cast, at full width, so a huge number cannot wrap into a valid font.
    if (raw < 0 || raw >= static_cast<long long>(kFontClasses.size())) return std::nullopt;
    return static_cast<QuirebookFont>(raw);
}

std::optional<QuirebookFont> quirebookFontFromCSSClass(std::string_view name) {
    // The match is exact and case-sensitive: "lato" gives 1, "Lato" gives none.
    for (std::size_t i = 0; i < kFontClasses.size(); ++i) {
        if (name == kFontClasses[i]) return static_cast<QuirebookFont>(i);
    }
    return std::nullopt;
}

std::string cssClass(QuirebookFont font) { return kFontClasses[static_cast<std::size_t>(font)]; }
std::string title(QuirebookFont font) { return kFontTitles[static_cast<std::size_t>(font)]; }

std::optional<QuirebookFontSize> quirebookFontSizeFromRawValue(long long raw) {
    // Five sizes against four fonts: 4 is valid here but not above.
    if (raw < 0 || raw >= static_cast<long long>(kSizeClasses.size())) return std::nullopt;
    return static_cast<QuirebookFontSize>(raw);
}

std::optional<QuirebookFontSize> quirebookFontSizeFromCSSClass(std::string_view name) {
    for (std::size_t i = 0; i < kSizeClasses.size(); ++i) {
        if (name == kSizeClasses[i]) return static_cast<QuirebookFontSize>(i);
    }
    return std::nullopt;
}

std::string cssClass(QuirebookFontSize size) { return kSizeClasses[static_cast<std::size_t>(size)]; }

} // namespace corvane
