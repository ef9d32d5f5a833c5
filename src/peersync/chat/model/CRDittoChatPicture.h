#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/Result.h"

// A picture as 8-bit RGB rows, the bitmap every image message is made from
// and every received one is read into.
struct CRDittoChatPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb; // width * height * 3

    bool empty() const { return width <= 0 || height <= 0; }
    // Bytes per row times height: what the "filesize" metadata carries.
    std::int64_t sizeInBytes() const { return empty() ? 0 : std::int64_t(width) * 3 * height; }
};

namespace CRDittoChatJpeg {

// Bounds on what a peer's bytes may make us allocate: a picture larger than
// this is refused before any pixel is decoded.
inline constexpr std::size_t kMaxInputBytes = 64 * 1024 * 1024;
inline constexpr std::int64_t kMaxPixels = 50'000'000;

base::Result<CRDittoChatPicture> decode(std::string_view bytes);
// Quality 1..100; the chat sends at 100.
base::Result<std::string> encode(const CRDittoChatPicture& picture, int quality = 100);

} // namespace CRDittoChatJpeg

namespace CRDittoChatThumbnail {

// The box a thumbnail fits in: 376 x 282 for a picture wider than high,
// 282 x 376 otherwise (a square one too).
struct Size {
    int width;
    int height;
};
Size targetSize(const CRDittoChatPicture& picture);
// Scaled down by averaging to fit the box, keeping the aspect; a picture
// already inside the box is kept as it is. Empty for an empty picture.
CRDittoChatPicture make(const CRDittoChatPicture& picture);

} // namespace CRDittoChatThumbnail
