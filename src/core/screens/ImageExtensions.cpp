/*
 * Builds single-colour pixel images, either in the shape of a source image or as a small solid
 * square. Both public functions settle dimensions and scale first, then call one fill routine that
 * sizes the pixel buffer from them. A source image contributes its alpha, not its colours.
 */
#include "core/screens/ImageExtensions.h"

#include <algorithm>
#include <cmath>

namespace corvane {

namespace {

std::uint8_t coverageByte(double component) {
    return static_cast<std::uint8_t>(std::lround(std::clamp(component, 0.0, 1.0) * 255));
}

// The image's dimensions must be set before the call, and coverage, when given, must hold four
// bytes for each of its pixels. A colour alpha of 0.5 over coverage 128 gives 64.
void fillDrawn(DrawnImage& image, const ui::Color& color, const std::vector<std::uint8_t>* coverage) {
    const std::size_t pixels = static_cast<std::size_t>(image.pixelWidth) * static_cast<std::size_t>(image.pixelHeight);
    image.rgba.assign(pixels * 4, 0);
    const std::uint8_t r = coverageByte(color.red()), g = coverageByte(color.green()), b = coverageByte(color.blue());
    const double a = std::clamp(color.alpha(), 0.0, 1.0);
    for (std::size_t i = 0; i < pixels; ++i) {
        const double covered = coverage ? (*coverage)[i * 4 + 3] / 255.0 : 1.0;
        const std::uint8_t alpha = coverageByte(a * covered);
        if (alpha == 0) continue;
        image.rgba[i * 4] = r;
        image.rgba[i * 4 + 1] = g;
        image.rgba[i * 4 + 2] = b;
        image.rgba[i * 4 + 3] = alpha;
    }
}

} // namespace

DrawnImage tintedImage(const DrawnImage& image, const ui::Color& color) {
    DrawnImage out;
    out.pixelWidth = std::max(0, image.pixelWidth);
    out.pixelHeight = std::max(0, image.pixelHeight);
    // size() divides by the scale, so zero or less becomes 1.
    out.scale = image.scale > 0 ? image.scale : 1;
    out.opaque = false;
    fillDrawn(out, color, image.hasBitmap() ? &image.rgba : nullptr);
    return out;
}

DrawnImage imageFilledWithColor(const std::optional<ui::Color>& color, double screenScale) {
    DrawnImage out;
    // Rounded to whole pixels: 2.6 becomes 3, a 3 by 3 image that still measures one point.
    out.scale = std::isfinite(screenScale) ? std::clamp(std::round(screenScale), 1.0, 4.0) : 1.0;
    out.pixelWidth = out.pixelHeight = static_cast<int>(out.scale);
    out.opaque = false;
    fillDrawn(out, color.value_or(ui::Color::whiteColor()), nullptr);
    return out;
}

} // namespace corvane
