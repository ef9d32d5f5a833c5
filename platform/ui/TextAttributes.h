#pragma once

#include <optional>

#include "ui/Color.h"
#include "ui/Font.h"
#include "ui/TextAlignment.h"

namespace ui {

// How a control draws a title: font, colour and paragraph alignment; an unset
// part keeps the control's own look.
struct TextAttributes {
    std::optional<Font> font;
    std::optional<Color> foregroundColor;
    std::optional<TextAlignment> alignment;
    bool operator==(const TextAttributes&) const = default;
};

} // namespace ui
