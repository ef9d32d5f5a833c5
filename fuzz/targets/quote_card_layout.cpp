// fuzz-deps: corvane_reader_share
// A passage the crew share as a quote card, with the book's title and author:
// the first byte gives the card's side (64 to 319 pixels), the rest the three
// texts, one a line. Whatever the passage holds (broken UTF-8, tags, words
// wider than the card, text beyond what it holds), the card is drawn in
// bounded time as a PNG of that side.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "reader/share/QuirebookQuoteCardImage.h"
#include "reader/share/QuirebookQuoteShare.h"

namespace {

std::uint32_t bigEndian(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

std::string_view nextLine(std::string_view& rest) {
    const auto cut = rest.find('\n');
    const std::string_view line = rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    return line;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static const std::filesystem::path folder = std::filesystem::path(CORVANE_RESOURCES_DIR) / "reader/fonts";
    static const corvane::QuirebookQuoteCardFonts fonts{folder / "EBGaramond12-Regular.otf", folder / "Lato-Bold.ttf",
                                                        folder / "Lato-Regular.ttf"};
    const int side = 64 + data[0];
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    corvane::QuirebookQuoteCard card;
    card.quote = corvane::QuirebookQuoteShare::cleanedQuote(nextLine(rest));
    card.title = std::string(nextLine(rest));
    card.author = std::string(rest);
    const auto white = ui::Color::whiteColor();
    card.background = corvane::QuoteImage::withColor(ui::Color::rgb(0.2, 0.3, 0.6), 0.8, white, white);

    auto png = corvane::renderQuoteCardPNG(card, fonts, side);
    if (!png) std::abort();
    const auto* bytes = reinterpret_cast<const unsigned char*>(png->data());
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (png->size() < 24 || std::memcmp(bytes, signature, 8) != 0 || std::memcmp(bytes + 12, "IHDR", 4) != 0) std::abort();
    if (bigEndian(bytes + 16) != static_cast<std::uint32_t>(side) || bigEndian(bytes + 20) != static_cast<std::uint32_t>(side))
        std::abort();
    return 0;
}
