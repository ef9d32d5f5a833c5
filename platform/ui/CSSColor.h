#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ui/Color.h"

namespace ui {

// Reads one colour in CSS Color syntax and writes colours as CSS text.
//
// Accepted: "#rgb" and "#rrggbb", rgb()/rgba() with numbers or percentages,
// hsl()/hsla(), "transparent" and the CSS colour keywords, letter case
// ignored and white space around the colour allowed. Anything else after the
// colour (a ";", a second colour) makes the text unreadable.
std::optional<Color> colorFromCSS(std::string_view text);

// "rgb(r, g, b)" for an opaque colour, else "rgba(r, g, b, a)"; each
// component clamped to 0...1 and scaled to 0...255 with rounding; alpha as
// the shortest "%g" text.
std::string cssTextForColor(const Color& color);

} // namespace ui
