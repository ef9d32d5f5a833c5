/*
 * Checks two ways of making bitmaps: tinting an image, which keeps its coverage and replaces its
 * colours, and filling a one-point square with a colour. Results are compared byte by byte in RGBA
 * order, along with the size in pixels and points.
 */
#include <gtest/gtest.h>

#include "core/screens/ImageExtensions.h"

namespace corvane {
namespace {

// A 3 x 2 pixel mark at scale 1: a solid pixel, a half-covered one, and
// clear ones, in colours the tint must not keep.
DrawnImage mark() {
    DrawnImage image{3, 2, 1, true, std::vector<std::uint8_t>(3 * 2 * 4, 0)};
    const std::uint8_t solid[4] = {10, 200, 30, 255}, half[4] = {250, 0, 0, 128};
    std::copy(solid, solid + 4, image.rgba.begin());
    // Pixel 5 is the last one of the second row, at bytes 20 to 23.
    std::copy(half, half + 4, image.rgba.begin() + 5 * 4);
    return image;
}

TEST(ImageExtensionsTest, ATintKeepsTheShapeInOneColourAtTheSameSize) {
    const auto tinted = tintedImage(mark(), ui::Color::rgb(0, 0, 1));
    EXPECT_EQ(tinted.pixelWidth, 3);
    EXPECT_EQ(tinted.pixelHeight, 2);
    EXPECT_FALSE(tinted.opaque) << "the shape's clear parts stay clear";
    ASSERT_TRUE(tinted.hasBitmap());
    // Just the alphas 255 and 128 survive from the mark; clear pixels are zero in all four bytes,
    // without a trace of blue.
    const std::vector<std::uint8_t> expected = {0, 0, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0,
                                                0, 0, 0, 0,     0, 0, 0, 0, 0, 0, 255, 128};
    EXPECT_EQ(tinted.rgba, expected);

    // A see-through colour covers as much less; an image with no bitmap is filled whole.
    const auto faint = tintedImage(mark(), ui::Color::rgb(1, 0, 0, 0.5));
    // Alphas multiply and are rounded: 255 * 0.5 = 127.5 gives 128, and 128 * 0.5 gives 64.
    EXPECT_EQ(faint.rgba[3], 128);
    EXPECT_EQ(faint.rgba[5 * 4 + 3], 64);
    const auto empty = tintedImage(DrawnImage{2, 1, 2, false, {}}, ui::Color::rgb(1, 1, 0));
    EXPECT_EQ(empty.rgba, (std::vector<std::uint8_t>{255, 255, 0, 255, 255, 255, 0, 255}));
    EXPECT_EQ(empty.size().width, 1);
}

TEST(ImageExtensionsTest, AFilledImageIsOnePointOfItsColourOrWhite) {
    // The scale is kept within limits: 0 still yields one pixel, and 1e9 stops at four, which
    // keeps the bitmap small.
    const struct {
        std::optional<ui::Color> color;
        double scale;
        int pixels;
        std::uint8_t rgba[4];
    } cases[] = {
        {std::nullopt, 2, 2, {255, 255, 255, 255}},
        {ui::Color::rgb(0.2, 0.4, 0.6), 3, 3, {51, 102, 153, 255}},
        {ui::Color::rgb(0, 0, 0, 0.5), 1, 1, {0, 0, 0, 128}},
        {std::nullopt, 0, 1, {255, 255, 255, 255}},
        {std::nullopt, 1e9, 4, {255, 255, 255, 255}},
    };
    for (const auto& c : cases) {
        const auto image = imageFilledWithColor(c.color, c.scale);
        EXPECT_EQ(image.pixelWidth, c.pixels) << c.scale;
        EXPECT_EQ(image.pixelHeight, c.pixels) << c.scale;
        EXPECT_DOUBLE_EQ(image.size().width, 1) << "one point at any scale";
        EXPECT_FALSE(image.opaque);
        ASSERT_TRUE(image.hasBitmap());
        for (std::size_t i = 0; i < image.rgba.size(); ++i) EXPECT_EQ(image.rgba[i], c.rgba[i % 4]) << c.scale;
    }
}

} // namespace
} // namespace corvane
