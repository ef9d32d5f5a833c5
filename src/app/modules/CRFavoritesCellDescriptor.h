#pragma once

#include <optional>
#include <string>

#include "ui/Image.h"

namespace corvane {

// What the favourites popover shows of one favourite, as its module's
// favourites handler describes it.
struct CRFavoritesCellDescriptor {
    std::string title;
    std::optional<ui::Image> icon;
    std::string lastOpenedText;
    std::optional<ui::Image> lastOpenedImage;
    std::string revisionText;
    std::optional<ui::Image> revisionImage;
    bool enabled = false;
};

} // namespace corvane
