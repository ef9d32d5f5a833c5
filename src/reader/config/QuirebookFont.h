#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// The reader's font families; the raw value is what the reader settings
// keep, the class what the page style sheet defines.
enum class QuirebookFont : int { andada = 0, lato = 1, lora = 2, raleway = 3 };

// The reader's text sizes.
enum class QuirebookFontSize : int { xs = 0, s = 1, m = 2, l = 3, xl = 4 };

std::optional<QuirebookFont> quirebookFontFromRawValue(long long raw);
std::optional<QuirebookFont> quirebookFontFromCSSClass(std::string_view cssClass);
std::string cssClass(QuirebookFont font);
// The family's name as the menu shows it.
std::string title(QuirebookFont font);

std::optional<QuirebookFontSize> quirebookFontSizeFromRawValue(long long raw);
std::optional<QuirebookFontSize> quirebookFontSizeFromCSSClass(std::string_view cssClass);
std::string cssClass(QuirebookFontSize size);

} // namespace corvane
