/*
 * Checks the conversion between hex texts and ui::Color in both directions, and the pale tone that
 * softenedColor makes from a colour.
 */
#include <gtest/gtest.h>

#include "core/screens/ColorExtensions.h"

namespace corvane {
namespace {

TEST(ColorExtensionsTest, HexTextsGiveTheirColoursAndAnythingElseOpaqueBlack) {
    // Short forms give one digit per channel, long forms two: the 8 in #0008 is 8/15, equal to
    // 0x88/255, and the 80 in #21b8c280 is 128/255.
    const struct {
        const char* text;
        ui::Color color;
    } cases[] = {
        {"#FFF", ui::Color::rgb(1, 1, 1)},
        {"#0008", ui::Color::rgb(0, 0, 0, 8 / 15.0)},
        {"#21B8C2", ui::Color::rgb(33 / 255.0, 184 / 255.0, 194 / 255.0)},
        {"#21b8c280", ui::Color::rgb(33 / 255.0, 184 / 255.0, 194 / 255.0, 128 / 255.0)},
        {"21B8C2", ui::Color()},
        {"#12345", ui::Color()},
        {"#", ui::Color()},
        {"#GGGGGG", ui::Color()},
        {"", ui::Color()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(colorFromHexString(c.text), c.color) << c.text;
    }
}

TEST(ColorExtensionsTest, ColoursGoBackToHexAndSoftenToAPaleTone) {
    EXPECT_EQ(hexColorString(ui::Color::rgb(1, 1, 1), false), "#FFFFFF");
    EXPECT_EQ(hexColorString(ui::Color::rgb(1, 1, 1), true), "#FFFFFFFF");
    EXPECT_EQ(hexColorString(colorFromHexString("#6ACC50"), false), "#6ACC50");
    // Half of 255 is 127.5 and comes out as 7F, 127, so the fraction is cut off and not rounded
    // up.
    EXPECT_EQ(hexColorString(ui::Color::rgb(0, 0, 0, 0.5), true), "#0000007F");

    const ui::Color soft = softenedColor(colorFromHexString("#6ACC50"));
    double hue = 0, saturation = 0, brightness = 0, originalHue = 0, s = 0, b = 0;
    soft.getHueSaturationBrightness(hue, saturation, brightness);
    colorFromHexString("#6ACC50").getHueSaturationBrightness(originalHue, s, b);
    // The hue is kept while saturation becomes 0.3 and brightness 1; the small tolerance absorbs
    // floating-point error.
    EXPECT_NEAR(hue, originalHue, 1e-6);
    EXPECT_NEAR(saturation, 0.3, 1e-6);
    EXPECT_NEAR(brightness, 1.0, 1e-6);
    EXPECT_EQ(soft.alpha(), 1.0);
}

} // namespace
} // namespace corvane
