#pragma once

#include <string>
#include <string_view>

#include "ui/Color.h"

namespace corvane {

// Colours from and to the "#..." texts of style sheets and settings.

// "#RGB", "#RGBA", "#RRGGBB" or "#RRGGBBAA" (red first); any other text,
// also one without the "#", is opaque black.
ui::Color colorFromHexString(std::string_view text);
// "#RRGGBB", or "#RRGGBBAA" with the alpha; components truncated to 0...255.
std::string hexColorString(const ui::Color& color, bool includeAlpha);
// The colour's hue and alpha at saturation 0.3 and full brightness: the
// lighter mark beside a strong one.
ui::Color softenedColor(const ui::Color& color);

} // namespace corvane
