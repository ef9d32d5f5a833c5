/*
 * Renders quote cards with renderQuoteCardPNG, decodes the PNG bytes again with libpng and looks
 * at the pixels, so the tests judge what was drawn and not how. The text and the fonts are mostly
 * fixed by card() and fonts(), which leaves the background, the side length and a few hostile
 * strings to vary. Backgrounds are sampled close to the edges, away from the text, and text is
 * found by counting near-white pixels in a rectangle. A separate table at the end checks the file
 * names made from a sharing subject.
 */
#include "reader/share/QuirebookQuoteCardImage.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <vector>

#include "base/FileManager.h"
#include "reader/share/QuirebookQuotePhoto.h"

namespace corvane {
namespace {

// A picture that did not decode keeps width and height 0 and has no pixels. at() checks no bounds,
// so its coordinates must lie inside a decoded picture.
struct Decoded {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
    std::array<int, 3> at(int x, int y) const {
        // Rows are packed without padding, four bytes to a pixel: at width 400, the pixel (2, 2)
        // starts at byte (2 * 400 + 2) * 4 = 3208. The alpha byte is left out of the result.
        const auto* p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
        return {p[0], p[1], p[2]};
    }
    // Pixels of the rectangle that are near `rgb`.
    int countNear(int x0, int y0, int x1, int y1, std::array<int, 3> rgb) const {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const auto c = at(x, y);
                // The bound is strict and applies to each channel on its own: against white, 216
                // still counts and 215 does not. That lets in glyph edges slightly blended with
                // the background.
                if (std::abs(c[0] - rgb[0]) < 40 && std::abs(c[1] - rgb[1]) < 40 && std::abs(c[2] - rgb[2]) < 40) ++n;
            }
        return n;
    }
};

Decoded decode(const base::Data& png) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    Decoded out;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return out;
    // The format has to be set between the two read calls: PNG_IMAGE_SIZE depends on it, and the
    // second call converts to it whatever the file holds.
    image.format = PNG_FORMAT_RGBA;
    out.rgba.resize(PNG_IMAGE_SIZE(image));
    // Returns a new empty value because `out` already has a sized buffer, which would look like
    // pixels.
    if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) return {};
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    return out;
}

QuirebookQuoteCardFonts fonts() {
    const std::filesystem::path folder = CORVANE_TEST_READER_FONTS;
    return {folder / "EBGaramond12-Regular.otf", folder / "Lato-Bold.ttf", folder / "Lato-Regular.ttf"};
}

QuirebookQuoteCard card(QuoteImage background) {
    return {"The crew checked the fuel twice before the long leg over the sea.", "Fuel Policy", "by A. Writer",
            std::move(background)};
}

TEST(QuirebookQuoteCardImage, DrawsTheBackgroundAndTheTextOverIt) {
    const auto white = ui::Color::whiteColor();
    auto png = renderQuoteCardPNG(card(QuoteImage::withColor(ui::Color::rgb(1, 0, 0), 1.0, white, white)), fonts(), 400);
    ASSERT_TRUE(png) << png.error().debugDescription();
    const auto image = decode(*png);
    ASSERT_EQ(image.width, 400);
    ASSERT_EQ(image.height, 400);
    EXPECT_EQ(image.at(2, 2), (std::array<int, 3>{255, 0, 0}));
    // White glyphs over the red in the quote's box, and under it for the title and author.
    EXPECT_GT(image.countNear(15, 40, 385, 240, {255, 255, 255}), 200);
    EXPECT_GT(image.countNear(15, 300, 385, 340, {255, 255, 255}), 50);
    // Nothing is drawn into the margin.
    EXPECT_EQ(image.countNear(0, 0, 400, 30, {255, 255, 255}), 0);
}

TEST(QuirebookQuoteCardImage, DrawsAGradientFromEndToEnd) {
    const auto white = ui::Color::whiteColor();
    // The points are fractions of the picture, from the middle of the top edge to the middle of
    // the bottom edge. The gradient is made 400 wide for a card of 200, so a card that took only
    // its upper half would end on a mix and not on green.
    const QuoteGradient gradient{ui::Color::rgb(0, 0, 1), ui::Color::rgb(0, 1, 0), {0.5, 0}, {0.5, 1}};
    auto png = renderQuoteCardPNG(card(QuoteImage::withGradient(gradient, 400, 1.0, white, white)), fonts(), 200);
    ASSERT_TRUE(png);
    const auto image = decode(*png);
    const auto top = image.at(2, 0);
    // 199 is the last row of 200. The limits of 240 and 15 leave room for the outer rows to miss
    // the pure end colours slightly.
    const auto bottom = image.at(2, 199);
    EXPECT_GT(top[2], 240);
    EXPECT_LT(top[1], 15);
    EXPECT_GT(bottom[1], 240);
    EXPECT_LT(bottom[2], 15);
}

TEST(QuirebookQuoteCardImage, CoversTheCardWithAPictureAndFallsBackToItsColour) {
    // The process id keeps test processes that run at the same time out of each other's folder.
    const auto dir = std::filesystem::temp_directory_path() / ("quotecard-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // A 2 x 1 picture: green on the left, blue on the right.
    std::vector<std::uint8_t> pixels = {0, 255, 0, 255, 0, 0, 255, 255};
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = 2;
    image.height = 1;
    image.format = PNG_FORMAT_RGBA;
    const auto picture = dir / "picture.png";
    ASSERT_TRUE(png_image_write_to_file(&image, picture.c_str(), 0, pixels.data(), 0, nullptr));
    // Covering a 100 x 100 card scales the picture to 200 x 100. Centred, it shows 50 columns of
    // each colour; cropped from one side, it would show a single colour and one of the two checks
    // would fail.
    auto png = renderQuoteCardPNG(
        card(QuoteImage::withImage(ui::Image::contentsOfFile(picture.string()), 1.0, std::nullopt, std::nullopt)),
        fonts(), 100);
    ASSERT_TRUE(png);
    auto drawn = decode(*png);
    EXPECT_EQ(drawn.at(1, 1), (std::array<int, 3>{0, 255, 0}));
    EXPECT_EQ(drawn.at(98, 1), (std::array<int, 3>{0, 0, 255}));

    ASSERT_TRUE(base::FileManager::writeAtomically(dir / "broken.png", std::string_view("not a picture")));
    // A picture that cannot be read does not fail the card: a PNG still comes back, filled with
    // the background colour.
    png = renderQuoteCardPNG(card(QuoteImage::withImage(ui::Image::contentsOfFile((dir / "broken.png").string()), 1.0,
                                                        std::nullopt, ui::Color::rgb(0, 0, 0))),
                             fonts(), 100);
    ASSERT_TRUE(png);
    drawn = decode(*png);
    EXPECT_EQ(drawn.at(1, 1), (std::array<int, 3>{0, 0, 0}));
    std::filesystem::remove_all(dir);
}

TEST(QuirebookQuoteCardImage, DrawsTheCrewsPhotoAtItsAlphaOverBlack) {
    QuirebookQuoteBitmap red{64, 64, {}};
    for (int i = 0; i < 64 * 64; ++i) red.rgb.insert(red.rgb.end(), {255, 0, 0});
    auto photo = QuirebookQuotePhoto::editedPhoto(*QuirebookQuotePhoto::encodeJpeg(red));
    ASSERT_TRUE(photo);
    auto png = renderQuoteCardPNG(card(QuirebookQuotePhoto::background(*photo)), fonts(), 200);
    ASSERT_TRUE(png);
    const auto drawn = decode(*png);
    const auto corner = drawn.at(2, 2);
    // 0.6 * 255 + 0.4 * 0 = 153. The tolerance of 12 is there because the photo goes through lossy
    // JPEG.
    EXPECT_NEAR(corner[0], 153, 12) << "0.6 of the red over black";
    EXPECT_LE(corner[1], 12);
    EXPECT_LE(corner[2], 12);
    EXPECT_GT(drawn.countNear(0, 0, 200, 200, {255, 255, 255}), 50) << "white text";
}

TEST(QuirebookQuoteCardImage, HostileTextAndSizesGiveAPictureOrAnError) {
    const auto white = ui::Color::whiteColor();
    const auto red = QuoteImage::withColor(ui::Color::rgb(1, 0, 0), 1.0, white, white);
    QuirebookQuoteCard hostile = card(red);
    // The run of W has no place to break a line. The bytes after it are broken UTF-8: a two-byte
    // and a three-byte sequence cut short, and 0xFF, which no UTF-8 text contains.
    hostile.quote = std::string(20000, 'W') + " \xC3 \xE2\x82 \xFF " + std::string(5000, ' ') + "end";
    hostile.title = "\xF0\x9F";
    auto png = renderQuoteCardPNG(hostile, fonts(), 200);
    ASSERT_TRUE(png);
    EXPECT_EQ(decode(*png).width, 200);
    hostile.quote.clear();
    EXPECT_TRUE(renderQuoteCardPNG(hostile, fonts(), 64));

    // A side of 64 is accepted above, while 10 and 100000 are errors, as is a font file that does
    // not exist.
    EXPECT_FALSE(renderQuoteCardPNG(card(red), fonts(), 10));
    EXPECT_FALSE(renderQuoteCardPNG(card(red), fonts(), 100000));
    auto missing = fonts();
    missing.title = "/nonexistent/font.ttf";
    EXPECT_FALSE(renderQuoteCardPNG(card(red), missing, 200));
}

TEST(QuirebookSharingProviderFileName, IsOnePlainName) {
    struct Case {
        std::string subject;
        std::string expected;
    };
    // Separators, reserved characters and control characters turn into single spaces, and leading
    // dots and outer spaces go. The stem is limited to 80 bytes without splitting a character: 79
    // x plus a two-byte letter makes 81, so the whole letter is dropped, while 78 plus 2 just
    // fits. The literals are split before "Fuel" because F is a hex digit and would be read as
    // part of the escape.
    const std::vector<Case> cases = {
        {"Quote from \xE2\x80\x9C" "Fuel\xE2\x80\x9D", "Quote from \xE2\x80\x9C" "Fuel\xE2\x80\x9D.txt"},
        {"../../etc/passwd", "etc passwd.txt"},
        {"a/b\\c:d*e?f\"g<h>i|j", "a b c d e f g h i j.txt"},
        {"line\nbreak\x7F", "line break.txt"},
        {"...", "Share.txt"},
        {"", "Share.txt"},
        {std::string(200, 'x'), std::string(80, 'x') + ".txt"},
        {std::string(79, 'x') + "\xC3\xA9", std::string(79, 'x') + ".txt"},
        {std::string(78, 'x') + "\xC3\xA9", std::string(78, 'x') + "\xC3\xA9.txt"},
        {"cut \xE2\x82", "cut.txt"},
    };
    for (const auto& c : cases) EXPECT_EQ(QuirebookSharingProvider::fileName(c.subject, "txt"), c.expected) << c.subject;
}

} // namespace
} // namespace corvane
