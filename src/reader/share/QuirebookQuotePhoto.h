#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/Data.h"
#include "base/Result.h"
#include "reader/config/QuoteImage.h"
#include "ui/Image.h"

namespace corvane {

// A picture the crew chose for a quote card's background, as 8-bit RGB rows.
struct QuirebookQuoteBitmap {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb; // width * height * 3
};

namespace QuirebookQuotePhoto {

// A file larger than this is refused unread; so is a picture whose header
// says more pixels, or a side longer, than these.
inline constexpr std::size_t kMaxBytes = 32 * 1024 * 1024;
inline constexpr std::uint64_t kMaxPixels = 100'000'000;
inline constexpr std::uint32_t kMaxSide = 30'000;
// A PNG is read whole (a JPEG at a smaller scale), so it may hold fewer.
inline constexpr std::uint64_t kMaxPngPixels = 40'000'000;
// The side of the square a photo is kept at: enough for the card as it is
// shared, small enough to travel to the page with every redraw.
inline constexpr int kEditedSide = 800;

enum class ErrorCode { empty = 1, tooLarge = 2, notAPicture = 3, unreadable = 4 };
inline constexpr const char* kErrorDomain = "QuirebookQuotePhoto";

// A PNG or JPEG file's pixels. A JPEG is read at the smallest of its scales
// that still covers `atLeastSide` on its shorter side; 0 reads it whole.
base::Result<QuirebookQuoteBitmap> decode(base::ByteView bytes, int atLeastSide = 0);
// The middle square of the picture, scaled down (never up) to `side`.
QuirebookQuoteBitmap squared(const QuirebookQuoteBitmap& picture, int side = kEditedSide);
// JPEG bytes of the picture, quality 1..100.
base::Result<base::Data> encodeJpeg(const QuirebookQuoteBitmap& picture, int quality = 90);

// The chosen file as the edited photo: squared and kept as a JPEG the page
// draws by itself (a data URL), since the app serves no file for it.
base::Result<ui::Image> editedPhoto(base::ByteView bytes);
// The pixels of a photo made by editedPhoto; an error for any other image.
base::Result<QuirebookQuoteBitmap> pixelsOf(const ui::Image& photo);
// A background made from the crew's photo: shown at 0.6 over black, with white text.
QuoteImage background(ui::Image photo);

} // namespace QuirebookQuotePhoto

} // namespace corvane
