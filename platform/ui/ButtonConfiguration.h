/*
 * A plain value type for a button's content and look, copied and compared as a whole. Optional
 * fields separate "not set" from a set but empty value, and Button relies on this for title and
 * image: only a set one replaces its per-state content.
 */
#pragma once

#include <optional>
#include <string>

#include "ui/Color.h"
#include "ui/EdgeInsets.h"
#include "ui/Font.h"
#include "ui/Image.h"

namespace ui {

enum class ButtonConfigurationStyle { Plain, Tinted, Gray, Filled, BorderedTinted };
enum class ImagePlacement { Leading, Trailing, Top, Bottom };

// The newer way of describing a button's content and look.
struct ButtonConfiguration {
    ButtonConfigurationStyle style = ButtonConfigurationStyle::Plain;
    std::optional<std::string> title;
    std::optional<std::string> subtitle;
    std::optional<Image> image;
    ImagePlacement imagePlacement = ImagePlacement::Leading;
    double imagePadding = 0;
    std::optional<Color> baseForegroundColor;
    std::optional<Color> baseBackgroundColor;
    std::optional<Font> titleFont;
    double cornerRadius = 0;
    EdgeInsets contentInsets;
    bool showsActivityIndicator = false;
    // Compares field by field, so a member added later needs its own equality operator.
    bool operator==(const ButtonConfiguration&) const = default;

    static ButtonConfiguration plain() { return {}; }
    // Changes the style alone; colours stay unset and the insets and radius keep their defaults.
    static ButtonConfiguration filled() {
        ButtonConfiguration c;
        c.style = ButtonConfigurationStyle::Filled;
        return c;
    }
};

} // namespace ui
