#pragma once

#include <optional>
#include <string>

#include "ui/Color.h"
#include "ui/Image.h"

namespace ui {

// What a list cell shows: a text, a secondary text and an image. A cell given a
// configuration builds its labels and image view from it.
struct ListContentConfiguration {
    std::string text;
    std::string secondaryText;
    std::optional<Image> image;
    std::optional<Color> textColor;
    std::optional<Color> secondaryTextColor;
    bool operator==(const ListContentConfiguration&) const = default;
};

} // namespace ui
