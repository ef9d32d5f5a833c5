/*
 * Checks the reader's settings: how stored numbers and CSS class names turn into fonts, text sizes
 * and scroll directions, and what a config holds before anyone changes it. Conversions from
 * outside values give an optional, and an unknown value must come back as none instead of a
 * fallback. The config tests also fix the moment at which the media overlay colour is taken from
 * the tint, and which hex strings count as a colour.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "reader/config/QuirebookConfig.h"
#include "reader/config/QuirebookFont.h"
#include "reader/config/QuirebookScrollDirection.h"

namespace corvane {
namespace {

TEST(QuirebookFontTest, RawValuesAndClasses) {
    struct FontCase {
        long long raw;
        std::optional<QuirebookFont> font;
        const char* css;
    };
    // Each row is used both ways: raw number and class to font, then font back to class. The last
    // two rows hold bad values for both lookups: numbers just outside 0 to 3, a class that differs
    // only in its capital, and an empty one.
    const std::vector<FontCase> fonts = {{0, QuirebookFont::andada, "andada"},
                                         {1, QuirebookFont::lato, "lato"},
                                         {2, QuirebookFont::lora, "lora"},
                                         {3, QuirebookFont::raleway, "raleway"},
                                         {4, std::nullopt, "Andada"},
                                         {-1, std::nullopt, ""}};
    for (const FontCase& c : fonts) {
        EXPECT_EQ(quirebookFontFromRawValue(c.raw), c.font) << c.raw;
        EXPECT_EQ(quirebookFontFromCSSClass(c.css), c.font) << c.css;
        // Rows without a font have nothing to convert back, and reading the empty optional would
        // be undefined.
        if (c.font) {
            EXPECT_EQ(cssClass(*c.font), c.css);
        }
    }
    EXPECT_EQ(title(QuirebookFont::raleway), "Raleway");

    struct SizeCase {
        long long raw;
        std::optional<QuirebookFontSize> size;
        const char* css;
    };
    // The numbers start at 0 but the class names at One, so raw 2 is textSizeThree. Raw 5 with
    // textSizeSix is the first step past the end.
    const std::vector<SizeCase> sizes = {{0, QuirebookFontSize::xs, "textSizeOne"},
                                         {1, QuirebookFontSize::s, "textSizeTwo"},
                                         {2, QuirebookFontSize::m, "textSizeThree"},
                                         {3, QuirebookFontSize::l, "textSizeFour"},
                                         {4, QuirebookFontSize::xl, "textSizeFive"},
                                         {5, std::nullopt, "textSizeSix"}};
    for (const SizeCase& c : sizes) {
        EXPECT_EQ(quirebookFontSizeFromRawValue(c.raw), c.size) << c.raw;
        EXPECT_EQ(quirebookFontSizeFromCSSClass(c.css), c.size) << c.css;
        if (c.size) {
            EXPECT_EQ(cssClass(*c.size), c.css);
        }
    }
    EXPECT_EQ(quirebookScrollDirectionFromRawValue(2), QuirebookScrollDirection::horizontalWithVerticalContent);
    EXPECT_EQ(quirebookScrollDirectionFromRawValue(4), std::nullopt);
}

TEST(QuirebookConfigTest, Defaults) {
    const QuirebookConfig config;
    EXPECT_EQ(config.tintColor, ui::Color::white(1.0)) << "white without a theme colour";
    EXPECT_EQ(config.menuSeparatorColor, ui::Color::rgb(0xD7 / 255.0, 0xD7 / 255.0, 0xD7 / 255.0));
    // Compared as hex text, not as colour objects like the separator above.
    EXPECT_EQ(config.nightModeMenuBackground.hexString(), ui::Color::rgb(0x1E / 255.0, 0x1E / 255.0, 0x1E / 255.0).hexString());
    EXPECT_EQ(config.scrollDirection, QuirebookScrollDirection::defaultVertical);
    EXPECT_FALSE(config.displayTitle);
    EXPECT_TRUE(config.shouldHideNavigationOnTap);
    EXPECT_TRUE(config.allowSharing);
    EXPECT_EQ(config.highlightStoreConfiguration.schemaVersion, 2u);
    EXPECT_EQ(config.identifier, std::nullopt);
    // The calendar year: "YYYY" printed 2027 on 30 December 2026.
    EXPECT_EQ(config.localizedHighlightsDateFormat, "MMM dd, yyyy | HH:mm");
    EXPECT_EQ(config.localizedHighlightsTitle, "Highlights");
    EXPECT_EQ(config.localizedReaderLessThanOneMinute, "Less than a minute");
    EXPECT_EQ(config.quoteCustomLogoImage, ui::Image::named("icon-logo"));

    const ui::Color themed = ui::Color::rgb(0.1, 0.2, 0.3);
    EXPECT_EQ(QuirebookConfig(themed, "book").tintColor, themed);
    EXPECT_EQ(QuirebookConfig(themed, "book").identifier, "book");
}

// The overlay colour is filled from the tint on the first read and then kept. Red is read first,
// so turning the tint green changes nothing afterwards; a tint meant for the overlay has to be set
// before that read.
TEST(QuirebookConfigTest, MediaOverlayColourIsTheTintOfTheFirstRead) {
    QuirebookConfig config;
    config.tintColor = ui::Color::rgb(1, 0, 0);
    EXPECT_EQ(config.mediaOverlayColor(), ui::Color::rgb(1, 0, 0));
    config.tintColor = ui::Color::rgb(0, 1, 0);
    EXPECT_EQ(config.mediaOverlayColor(), ui::Color::rgb(1, 0, 0));

    QuirebookConfig cleared;
    // Writing none counts as a value of its own, different from never having been set, so the read
    // does not fall back to the tint.
    cleared.setMediaOverlayColor(std::nullopt);
    EXPECT_EQ(cleared.mediaOverlayColor(), std::nullopt) << "a written none stays none";
}

TEST(QuirebookConfigTest, HexColours) {
    EXPECT_EQ(QuirebookConfig::colorFromHexString("#6ACC50"), ui::Color::rgb(0x6A / 255.0, 0xCC / 255.0, 0x50 / 255.0));
    // Only a # followed by exactly six hex digits is accepted. The rows fail in turn for being
    // empty, lacking the #, having five digits, having seven, and having letters that are not hex.
    for (const char* bad : {"", "6ACC50", "#6ACC5", "#6ACC50F", "#GGGGGG"}) {
        EXPECT_EQ(QuirebookConfig::colorFromHexString(bad), std::nullopt) << bad;
    }
}

} // namespace
} // namespace corvane
