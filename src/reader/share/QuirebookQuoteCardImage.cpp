/*
 * Draws a quote card into an in-memory RGBA square and returns it as PNG bytes. The renderer opens
 * the fonts, paints the background from the bottom layer up, lays out the quote at the largest
 * size that fits, then adds title and author and hands the pixels to the encoder. Everything
 * painted goes through one blend routine that keeps the card opaque, so the order of drawing
 * decides what covers what. Measuring and drawing both depend on the pixel size currently set on a
 * FreeType face, so a size must be set before its text is wrapped and must stay unchanged until
 * that text is drawn.
 */
#include "reader/share/QuirebookQuoteCardImage.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "base/Error.h"
#include "reader/share/QuirebookQuotePhoto.h"

namespace corvane {

namespace {

constexpr const char* kQuoteCardErrorDomain = "QuirebookQuoteCard";
// A picture larger than this is not read for a background.
constexpr std::uint64_t kMaxBackgroundPixels = 40'000'000;
// About three cards full at the smallest size.
constexpr std::size_t kMaxQuoteCharacters = 3000;

// Every failure here carries the same domain and code 1, so callers can tell them apart by the
// message alone.
base::Error cardError(const std::string& message) { return base::Error(kQuoteCardErrorDomain, 1, message); }

// Four bytes per pixel, rows from the top with no padding between them; `rgba` must hold width *
// height * 4 bytes, since `blend` and `encoded` index it on that basis.
struct Pixels {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;

    // Mixes a colour with channels from 0 to 1 over the stored pixel, weighted by `a`. Black at
    // 0.5 over white gives 255 * 0.5 = 127.5, stored as 128. Points outside the card are dropped,
    // which lets glyphs overhang an edge without a check in the caller.
    void blend(int x, int y, double r, double g, double b, double a) {
        if (x < 0 || y < 0 || x >= width || y >= height || a <= 0) return;
        auto* p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
        a = std::min(a, 1.0);
        p[0] = static_cast<std::uint8_t>(std::lround(p[0] * (1 - a) + r * 255 * a));
        p[1] = static_cast<std::uint8_t>(std::lround(p[1] * (1 - a) + g * 255 * a));
        // The result is always opaque, whatever alpha came in, so a translucent layer tints what
        // lies beneath and never makes the card see-through.
        p[2] = static_cast<std::uint8_t>(std::lround(p[2] * (1 - a) + b * 255 * a));
        p[3] = 255;
    }
    void fill(const ui::Color& c) {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) blend(x, y, c.red(), c.green(), c.blue(), 1.0);
    }
};

// Code points of UTF-8 text; a broken sequence stands as U+FFFD.
std::u32string codePoints(std::string_view text) {
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The lead byte's high bits give the number of continuation bytes; -1 marks a byte that
        // cannot start a sequence. 0xE2 >> 4 is 14, so two more bytes must follow.
        const int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        // A sequence running past the end of the text is caught here, before the loop below reads
        // its bytes.
        if (extra < 0 || i + static_cast<std::size_t>(extra) >= text.size()) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        // Keeps only the payload bits of the lead byte, then each continuation byte adds six. For
        // E2 80 A6: 0xE2 & 0x0F = 2, then 0x80, then 0x2026, the ellipsis.
        char32_t cp = extra == 0 ? c : c & (0x3F >> extra);
        bool ok = true;
        for (int k = 1; k <= extra; ++k) {
            const auto n = static_cast<unsigned char>(text[i + k]);
            if ((n & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (n & 0x3F);
        }
        if (!ok) {
            out.push_back(0xFFFD);
            // Only the lead byte is skipped, so a valid character straight after a broken sequence
            // is still read; leftover continuation bytes each become a U+FFFD of their own.
            ++i;
            continue;
        }
        out.push_back(cp);
        i += extra + 1;
    }
    return out;
}

// Owns one FreeType face. It has to be destroyed before its `Library`, because FT_Done_FreeType
// releases the faces still open and a later FT_Done_Face would free them twice.
struct Face {
    FT_Face face = nullptr;
    ~Face() {
        if (face) FT_Done_Face(face);
    }
};

struct Library {
    FT_Library library = nullptr;
    ~Library() {
        if (library) FT_Done_FreeType(library);
    }
};

// Advances of one face at its current size, each glyph loaded once.
struct Advances {
    // Borrowed, not owned. The cached advances hold for one pixel size only, so `wrapped` and
    // `drawLine` each build a fresh cache instead of keeping one across a change of size.
    FT_Face face;
    std::unordered_map<char32_t, double> known;
    double operator()(char32_t cp) {
        if (auto it = known.find(cp); it != known.end()) return it->second;
        // FreeType gives advances in 1/64 pixel, so 640 means 10 pixels. A glyph that fails to
        // load counts as 0, matching `drawLine`, which skips it without moving the pen.
        const double a = FT_Load_Char(face, cp, FT_LOAD_DEFAULT) != 0 ? 0 : face->glyph->advance.x / 64.0;
        known.emplace(cp, a);
        return a;
    }
};


double width(Advances& advances, const std::u32string& text) {
    double w = 0;
    for (char32_t cp : text) w += advances(cp);
    return w;
}

// Words of the text in lines no wider than `maxWidth`; a word wider than a
// line is broken between characters.
std::vector<std::u32string> wrapped(FT_Face face, const std::u32string& text, double maxWidth) {
    Advances advances{face, {}};
    std::vector<std::u32string> lines;
    std::u32string line;
    double lineWidth = 0;
    // Runs of spaces and tabs collapse into one space of this width when words are joined.
    const double space = advances(U' ');
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == U' ' || text[i] == U'\t')) ++i;
        std::u32string word;
        while (i < text.size() && text[i] != U' ' && text[i] != U'\t') word.push_back(text[i++]);
        if (word.empty()) break;
        const double w = width(advances, word);
        // The word joins only if the space before it fits too: with a limit of 100, a line of 60
        // and a space of 5, a word of 30 joins at 95 while one of 40 would reach 105 and starts a
        // new line.
        if (!line.empty() && lineWidth + space + w <= maxWidth) {
            line += U' ';
            line += word;
            lineWidth += space + w;
            continue;
        }
        if (!line.empty()) lines.push_back(std::move(line));
        // A moved-from string has an unspecified value, so it is cleared before being filled
        // again.
        line.clear();
        lineWidth = 0;
        for (char32_t cp : word) {
            const double a = advances(cp);
            // The test for an empty line lets a single character wider than the limit take a line
            // by itself; without it, empty lines would be pushed. The last piece of a broken word
            // stays open, so the next word can follow it.
            if (!line.empty() && lineWidth + a > maxWidth) {
                lines.push_back(std::move(line));
                line.clear();
                lineWidth = 0;
            }
            line.push_back(cp);
            lineWidth += a;
        }
    }
    if (!line.empty()) lines.push_back(std::move(line));
    return lines;
}

void drawLine(Pixels& pixels, FT_Face face, const std::u32string& line, double centreX, double baseline,
              const ui::Color& color) {
    Advances advances{face, {}};
    // The line is measured first with the same advances the pen uses below, so half its width to
    // the left of the centre is its true start.
    double x = centreX - width(advances, line) / 2;
    for (char32_t cp : line) {
        if (FT_Load_Char(face, cp, FT_LOAD_RENDER) != 0) continue;
        const FT_GlyphSlot g = face->glyph;
        // The pen position keeps its fraction and is rounded only to place each bitmap, so
        // rounding errors do not add up along the line.
        const int left = static_cast<int>(std::lround(x)) + g->bitmap_left;
        // `bitmap_top` counts upwards from the baseline while card rows count downwards, hence the
        // subtraction.
        const int top = static_cast<int>(std::lround(baseline)) - g->bitmap_top;
        for (unsigned row = 0; row < g->bitmap.rows; ++row) {
            for (unsigned col = 0; col < g->bitmap.width; ++col) {
                // Each bitmap byte is the glyph's coverage of a pixel, from 0 to 255; used as
                // alpha it gives smooth edges. Rows are `pitch` bytes apart, which may be more
                // than the glyph's width.
                const double coverage = g->bitmap.buffer[row * g->bitmap.pitch + col] / 255.0;
                pixels.blend(left + static_cast<int>(col), top + static_cast<int>(row), color.red(), color.green(),
                             color.blue(), coverage * color.alpha());
            }
        }
        x += g->advance.x / 64.0;
    }
}

void drawGradient(Pixels& pixels, const QuoteGradient& gradient, double alpha) {
    const double dx = gradient.endPoint.x - gradient.startPoint.x;
    const double dy = gradient.endPoint.y - gradient.startPoint.y;
    // The squared distance between the two points, which are given as fractions of the card.
    // Dividing the dot product by it yields the position along the gradient without a square root.
    const double length = dx * dx + dy * dy;
    for (int y = 0; y < pixels.height; ++y) {
        for (int x = 0; x < pixels.width; ++x) {
            const double u = (x + 0.5) / pixels.width - gradient.startPoint.x;
            const double v = (y + 0.5) / pixels.height - gradient.startPoint.y;
            // Projects the pixel's centre onto the line from start to end. From (0, 0) to (0, 1),
            // a pixel a quarter of the way down gets t = 0.25. Beyond either end the end colour
            // continues, and two equal points give the start colour everywhere.
            const double t = length > 0 ? std::clamp((u * dx + v * dy) / length, 0.0, 1.0) : 0.0;
            const auto& a = gradient.startColor;
            const auto& b = gradient.endColor;
            pixels.blend(x, y, a.red() + (b.red() - a.red()) * t, a.green() + (b.green() - a.green()) * t,
                         a.blue() + (b.blue() - a.blue()) * t, alpha);
        }
    }
}

// The picture scaled to cover the card, centred. False when it cannot be read.
bool drawPicture(Pixels& pixels, const std::string& path, double alpha) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    // The size comes from the header, so a huge or empty picture is refused before its pixels are
    // allocated. The product is taken in 64 bits because two 32-bit sides could overflow.
    if (static_cast<std::uint64_t>(image.width) * image.height > kMaxBackgroundPixels || image.width == 0 ||
        image.height == 0) {
        png_image_free(&image);
        return false;
    }
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> source(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, source.data(), 0, nullptr)) {
        png_image_free(&image);
        return false;
    }
    // The larger ratio makes both sides reach the card's edges, and the excess is cut equally from
    // both ends. A 2160 x 1080 picture on a 1080 card has scale 1 and offsetX 540, so columns 540
    // to 1619 show.
    const double scale = std::max(static_cast<double>(pixels.width) / image.width,
                                  static_cast<double>(pixels.height) / image.height);
    const double offsetX = (image.width * scale - pixels.width) / 2;
    const double offsetY = (image.height * scale - pixels.height) / 2;
    for (int y = 0; y < pixels.height; ++y) {
        // Maps the card row back to its nearest source row at or above; the limit keeps
        // floating-point rounding from stepping past the last one.
        const auto sy = std::min<std::uint32_t>(static_cast<std::uint32_t>((y + offsetY) / scale), image.height - 1);
        for (int x = 0; x < pixels.width; ++x) {
            const auto sx =
                std::min<std::uint32_t>(static_cast<std::uint32_t>((x + offsetX) / scale), image.width - 1);
            const auto* p = &source[(static_cast<std::size_t>(sy) * image.width + sx) * 4];
            // The picture's own transparency multiplies the layer's alpha, so the background
            // colour shows through its clear parts.
            pixels.blend(x, y, p[0] / 255.0, p[1] / 255.0, p[2] / 255.0, p[3] / 255.0 * alpha);
        }
    }
    return true;
}

// The crew's photo scaled to cover the card, centred.
void drawPhoto(Pixels& pixels, const QuirebookQuoteBitmap& photo, double alpha) {
    // An empty photo would divide by zero in the scale below.
    if (photo.width <= 0 || photo.height <= 0) return;
    const double scale = std::max(static_cast<double>(pixels.width) / photo.width,
                                  static_cast<double>(pixels.height) / photo.height);
    const double offsetX = (photo.width * scale - pixels.width) / 2;
    const double offsetY = (photo.height * scale - pixels.height) / 2;
    for (int y = 0; y < pixels.height; ++y) {
        const int sy = std::min(static_cast<int>((y + offsetY) / scale), photo.height - 1);
        for (int x = 0; x < pixels.width; ++x) {
            const int sx = std::min(static_cast<int>((x + offsetX) / scale), photo.width - 1);
            const auto* p = &photo.rgb[(static_cast<std::size_t>(sy) * photo.width + sx) * 3];
            pixels.blend(x, y, p[0] / 255.0, p[1] / 255.0, p[2] / 255.0, alpha);
        }
    }
}

// Called by libpng with each piece of output; the I/O pointer is the `base::Data` that `encoded`
// registered.
void pngWrite(png_structp png, png_bytep bytes, png_size_t length) {
    auto* out = static_cast<base::Data*>(png_get_io_ptr(png));
    out->insert(out->end(), bytes, bytes + length);
}

// Memory needs no flushing, but a function must be given: with a null one libpng falls back to its
// stdio flush, which would treat the buffer as a FILE.
void pngFlush(png_structp) {}

base::Result<base::Data> encoded(const Pixels& pixels) {
    base::Data out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, &info);
        return cardError("The quote card cannot be encoded");
    }
    // libpng reports a write error by jumping back here, so this must be set before the calls that
    // write. The partly filled `out` is then abandoned in favour of the error.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return cardError("The quote card cannot be encoded");
    }
    png_set_write_fn(png, &out, pngWrite, pngFlush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(pixels.width), static_cast<png_uint_32>(pixels.height), 8,
                 PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < pixels.height; ++y) {
        png_write_row(png, pixels.rgba.data() + static_cast<std::size_t>(y) * pixels.width * 4);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

} // namespace

base::Result<base::Data> renderQuoteCardPNG(const QuirebookQuoteCard& card, const QuirebookQuoteCardFonts& fonts,
                                            int side) {
    if (side < 64 || side > 4096) return cardError("A quote card is 64 to 4096 pixels wide");
    // Declared before the faces so that it is destroyed after them, also on the early returns.
    Library library;
    if (FT_Init_FreeType(&library.library) != 0) return cardError("The fonts cannot be drawn");
    Face quoteFace, titleFace, authorFace;
    for (auto [face, path] : {std::pair{&quoteFace, &fonts.quote}, std::pair{&titleFace, &fonts.title},
                              std::pair{&authorFace, &fonts.author}}) {
        if (FT_New_Face(library.library, path->string().c_str(), 0, &face->face) != 0)
            return cardError("The font " + path->filename().string() + " cannot be read");
    }

    Pixels pixels{side, side, std::vector<std::uint8_t>(static_cast<std::size_t>(side) * side * 4, 0)};
    const auto& background = card.background;
    pixels.fill(background.backgroundColor.value_or(ui::Color::whiteColor()));
    const double alpha = background.alpha.value_or(1.0);
    // At most one layer lies over the background colour: a gradient wins over a fill colour, and a
    // fill colour over an image.
    if (background.gradient) {
        drawGradient(pixels, *background.gradient, alpha);
    } else if (background.fillColor) {
        const auto& c = *background.fillColor;
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) pixels.blend(x, y, c.red(), c.green(), c.blue(), alpha);
    } else if (background.image && background.image->source() == ui::Image::Source::File) {
        // The crew's own photo travels with the background; any other file is read from its path.
        if (!background.image->name().starts_with("data:")) {
            // The result is ignored on purpose of the contract: a failed read has painted nothing,
            // so the colour stays.
            drawPicture(pixels, background.image->name(), alpha);
        } else if (auto photo = QuirebookQuotePhoto::pixelsOf(*background.image)) {
            drawPhoto(pixels, *photo, alpha);
        }
    }

    // The card is laid out as on the screen's 400-point square.
    const double unit = side / 400.0;
    const ui::Color text = background.textColor.value_or(ui::Color::black());
    // At a side of 1080 the unit is 2.7: the margin is 40.5, the quote box runs from 108 for 648
    // pixels, and lines may be 999 wide.
    const double margin = 15 * unit;
    const double boxTop = 40 * unit;
    const double boxHeight = side - 160 * unit;
    const double maxWidth = side - 2 * margin;

    // More than the card holds at its smallest size is never laid out.
    std::u32string quote = codePoints(card.quote);
    // Cut after decoding, so the limit counts code points and cannot split a UTF-8 sequence.
    if (quote.size() > kMaxQuoteCharacters) quote.resize(kMaxQuoteCharacters);
    std::vector<std::u32string> lines;
    double lineHeight = 0;
    // Tries 26 points down to 10 in steps of 2 and wraps afresh each time, as the advances change
    // with the size. The face keeps the last size tried, which the metrics and drawing below rely
    // on.
    for (double points = 26; points >= 10; points -= 2) {
        FT_Set_Pixel_Sizes(quoteFace.face, 0, static_cast<FT_UInt>(points * unit));
        lines = wrapped(quoteFace.face, quote, maxWidth);
        lineHeight = quoteFace.face->size->metrics.height / 64.0;
        if (lines.size() * lineHeight <= boxHeight) break;
    }
    // Whole lines that fit the box: 648 pixels at a line height of 50 hold 12.
    const std::size_t fitting = lineHeight > 0 ? static_cast<std::size_t>(boxHeight / lineHeight) : 0;
    if (lines.size() > fitting) {
        lines.resize(fitting);
        if (!lines.empty()) lines.back() += U"\u2026";
    }
    const double ascender = quoteFace.face->size->metrics.ascender / 64.0;
    // Centres the block of lines in the box. Five lines of 80 in 648 leave 248, so the block
    // starts 124 below the box top; the ascender then leads from the line's top to its baseline.
    double baseline = boxTop + (boxHeight - lines.size() * lineHeight) / 2 + ascender;
    for (const auto& line : lines) {
        drawLine(pixels, quoteFace.face, line, side / 2.0, baseline, text);
        baseline += lineHeight;
    }

    FT_Set_Pixel_Sizes(titleFace.face, 0, static_cast<FT_UInt>(15 * unit));
    FT_Set_Pixel_Sizes(authorFace.face, 0, static_cast<FT_UInt>(15 * unit));
    const auto titleLines = wrapped(titleFace.face, codePoints(card.title), maxWidth);
    // Only the first wrapped line is drawn, which keeps a long title clear of the author's
    // baseline 20 points below. Empty text wraps to no lines, so it must be tested before `front`.
    if (!titleLines.empty()) drawLine(pixels, titleFace.face, titleLines.front(), side / 2.0, side - 85 * unit, text);
    const auto authorLines = wrapped(authorFace.face, codePoints(card.author), maxWidth);
    if (!authorLines.empty())
        drawLine(pixels, authorFace.face, authorLines.front(), side / 2.0, side - 65 * unit, text);
    return encoded(pixels);
}

} // namespace corvane
