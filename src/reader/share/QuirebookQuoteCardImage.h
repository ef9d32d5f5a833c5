#pragma once

#include <filesystem>
#include <string>

#include "base/Data.h"
#include "base/Result.h"
#include "reader/share/QuirebookQuoteShare.h"

namespace corvane {

// The font files a quote card is drawn with.
struct QuirebookQuoteCardFonts {
    std::filesystem::path quote;
    std::filesystem::path title;
    std::filesystem::path author;
};

// Draws the quote card as the crew send it: a square of `side` pixels with
// the card's background (its colour, gradient or picture), the passage
// wrapped and shrunk to fit, and the title and author under it. Gives PNG
// bytes. A passage too long for the card at the smallest size is cut with an
// ellipsis; a background picture that cannot be read leaves the background
// colour. An error for a side outside 64 to 4096 or a font that cannot be read.
base::Result<base::Data> renderQuoteCardPNG(const QuirebookQuoteCard& card, const QuirebookQuoteCardFonts& fonts,
                                            int side = 1080);

} // namespace corvane
