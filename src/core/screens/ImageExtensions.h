#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "ui/Color.h"
#include "ui/Size.h"

namespace corvane {

// A picture the app draws itself, as pixels: a point is `scale` pixels a
// side, and the pixels are straight (not premultiplied) RGBA, row by row
// from the top.
struct DrawnImage {
    int pixelWidth = 0;
    int pixelHeight = 0;
    double scale = 1;
    bool opaque = false;
    std::vector<std::uint8_t> rgba;

    ui::Size size() const { return ui::Size{pixelWidth / scale, pixelHeight / scale}; }
    bool hasBitmap() const {
        return pixelWidth > 0 && pixelHeight > 0 &&
               rgba.size() == static_cast<std::size_t>(pixelWidth) * static_cast<std::size_t>(pixelHeight) * 4;
    }
};

// The image's shape in one colour: a new image of the same size and scale,
// not opaque, each pixel the colour at the source's coverage (its alpha).
// An image without a bitmap is its whole rectangle filled.
DrawnImage tintedImage(const DrawnImage& image, const ui::Color& color);
// One point a side at `screenScale` (1 to 4), not opaque, filled with the
// colour, or with white when none is given: a bar's background picture.
DrawnImage imageFilledWithColor(const std::optional<ui::Color>& color, double screenScale);

} // namespace corvane
