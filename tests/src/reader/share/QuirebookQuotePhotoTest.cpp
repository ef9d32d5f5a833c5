/*
 * Checks how the bytes of a chosen file become a photo for the card: editedPhoto gets generated
 * pictures and broken or oversized files, and its result is read back with pixelsOf or its error
 * compared by domain and code. The inputs are built here. Three coloured stripes show which part
 * of a picture was kept, and small valid files with patched headers claim huge sizes without
 * needing huge pictures in memory.
 */
#include "reader/share/QuirebookQuotePhoto.h"

#include <gtest/gtest.h>
#include <png.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/Error.h"

namespace corvane {
namespace {

using Code = QuirebookQuotePhoto::ErrorCode;

// A picture whose left third is red, middle green and right blue.
QuirebookQuoteBitmap thirds(int width, int height) {
    QuirebookQuoteBitmap b{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
    // x * 3 / width gives the channel to set: at width 1800, columns 0 to 599 give 0 (red), 600 to
    // 1199 give 1 (green) and the rest give 2 (blue). The other two channels stay at the zero the
    // vector starts with.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) b.rgb[(static_cast<std::size_t>(y) * width + x) * 3 + x * 3 / width] = 255;
    return b;
}

base::Data png(const QuirebookQuoteBitmap& b) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(b.width);
    image.height = static_cast<png_uint_32>(b.height);
    image.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    // With a null buffer this call only works out the size; the second call writes the bytes. The
    // resize then cuts the buffer to the length really written.
    png_image_write_to_memory(&image, nullptr, &size, 0, b.rgb.data(), 0, nullptr);
    base::Data out(size);
    png_image_write_to_memory(&image, out.data(), &size, 0, b.rgb.data(), 0, nullptr);
    out.resize(size);
    return out;
}

// The CRC-32 that PNG chunks carry, computed bit by bit: it starts from all ones and is inverted
// at the end.
std::uint32_t crc32(const std::uint8_t* p, std::size_t n) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        c ^= p[i];
        // 0 - (c & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
        // mixed in only when a 1 is shifted out.
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

// PNG stores its integers with the highest byte first: 100000 becomes 00 01 86 A0.
void put32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

// A valid PNG whose header claims `width` x `height`: the IHDR chunk
// follows the signature, its data at 16 and its CRC at 29.
base::Data pngClaiming(std::uint32_t width, std::uint32_t height) {
    auto bytes = png(thirds(3, 3));
    put32(&bytes[16], width);
    put32(&bytes[20], height);
    // The CRC covers 17 bytes from offset 12, the four of the chunk type and the 13 of its data,
    // so it must be computed after both sizes are in place. With the old CRC the header would
    // count as damaged.
    put32(&bytes[29], crc32(&bytes[12], 17));
    return bytes;
}

// A valid JPEG whose frame header claims `width` x `height`.
base::Data jpegClaiming(std::uint16_t width, std::uint16_t height) {
    auto bytes = *QuirebookQuotePhoto::encodeJpeg(thirds(16, 16));
    // Starts behind the two-byte start marker and patches the first baseline (C0) or progressive
    // (C2) frame header. Two length bytes and one precision byte follow the marker, then the
    // height and, after it, the width. The loop bound keeps i + 8 inside the data.
    for (std::size_t i = 2; i + 9 < bytes.size(); ++i) {
        if (bytes[i] == 0xFF && (bytes[i + 1] == 0xC0 || bytes[i + 1] == 0xC2)) {
            bytes[i + 5] = static_cast<std::uint8_t>(height >> 8);
            bytes[i + 6] = static_cast<std::uint8_t>(height);
            bytes[i + 7] = static_cast<std::uint8_t>(width >> 8);
            bytes[i + 8] = static_cast<std::uint8_t>(width);
            break;
        }
    }
    return bytes;
}

std::array<int, 3> at(const QuirebookQuoteBitmap& b, int x, int y) {
    const auto* p = &b.rgb[(static_cast<std::size_t>(y) * b.width + x) * 3];
    return {p[0], p[1], p[2]};
}

// Allows 24 on each channel, since JPEG does not give colours back exactly.
bool near(std::array<int, 3> a, std::array<int, 3> b) {
    for (int i = 0; i < 3; ++i)
        if (std::abs(a[i] - b[i]) > 24) return false;
    return true;
}

TEST(QuirebookQuotePhoto, AChosenPictureIsItsMiddleSquareKeptAsAJpegThePageDraws) {
    for (const bool asJpeg : {false, true}) {
        // The middle square of 1800 x 600 is columns 600 to 1199, exactly the green stripe. A crop
        // shifted by more than a few columns would show red at column 2 or blue at 597.
        const auto picture = thirds(1800, 600);
        const auto bytes = asJpeg ? *QuirebookQuotePhoto::encodeJpeg(picture, 95) : png(picture);
        auto photo = QuirebookQuotePhoto::editedPhoto(bytes);
        ASSERT_TRUE(photo) << photo.error().debugDescription();
        EXPECT_EQ(photo->source(), ui::Image::Source::File);
        EXPECT_TRUE(photo->name().starts_with("data:image/jpeg;base64,")) << "the page draws only this form";
        EXPECT_EQ(photo->size(), (ui::Size{600, 600})) << "never scaled up";
        auto pixels = QuirebookQuotePhoto::pixelsOf(*photo);
        ASSERT_TRUE(pixels);
        ASSERT_EQ(pixels->width, 600);
        ASSERT_EQ(pixels->height, 600);
        // The middle third of the wide picture: green edge to edge.
        for (int x : {2, 300, 597}) EXPECT_TRUE(near(at(*pixels, x, 300), {0, 255, 0})) << asJpeg << " " << x;
    }
    // A large photo is kept at the edited side.
    auto big = QuirebookQuotePhoto::editedPhoto(*QuirebookQuotePhoto::encodeJpeg(thirds(3000, 2400)));
    ASSERT_TRUE(big);
    // The middle square is 2400 a side and is scaled down to 800, whereas the 600 square above
    // kept its size.
    EXPECT_EQ(big->size(), (ui::Size{800, 800}));

    const auto background = QuirebookQuotePhoto::background(*big);
    EXPECT_EQ(background.image, *big);
    EXPECT_EQ(background.alpha, 0.6);
    EXPECT_EQ(background.textColor, ui::Color::whiteColor());
    EXPECT_EQ(background.backgroundColor, ui::Color::black());
    EXPECT_FALSE(background.fillColor || background.gradient);
}

TEST(QuirebookQuotePhoto, AFileThatIsNoPictureOrTooLargeIsAClearError) {
    auto truncated = png(thirds(40, 40));
    // Half the file still has the signature and the header, so it is recognised as a PNG and fails
    // only when its pixels are read.
    truncated.resize(truncated.size() / 2);
    // 40000 x 10 is only 400,000 pixels, far fewer than the 3000 x 2400 accepted above, so one
    // long side is enough for a refusal. The bytes over the limit are all 0xFF and match no
    // picture signature; tooLarge, not notAPicture, shows that the length is judged first.
    const struct {
        const char* what;
        base::Data bytes;
        Code code;
    } cases[] = {
        {"empty", {}, Code::empty},
        {"text", base::dataFromString("just some text, not a picture"), Code::notAPicture},
        {"a PNG signature alone", base::Data{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}, Code::unreadable},
        {"a cut PNG", truncated, Code::unreadable},
        {"a JPEG start alone", base::Data{0xFF, 0xD8, 0xFF}, Code::unreadable},
        {"a PNG of 100000 x 100000", pngClaiming(100000, 100000), Code::tooLarge},
        {"a PNG of 12000 x 12000", pngClaiming(12000, 12000), Code::tooLarge},
        {"a PNG of 8000 x 6000", pngClaiming(8000, 6000), Code::tooLarge},
        {"a JPEG of 65000 x 65000", jpegClaiming(65000, 65000), Code::tooLarge},
        {"a JPEG of 40000 x 10", jpegClaiming(40000, 10), Code::tooLarge},
        {"more than the byte limit", base::Data(QuirebookQuotePhoto::kMaxBytes + 1, 0xFF), Code::tooLarge},
    };
    for (const auto& c : cases) {
        auto photo = QuirebookQuotePhoto::editedPhoto(c.bytes);
        ASSERT_FALSE(photo) << c.what;
        EXPECT_EQ(photo.error().domain(), QuirebookQuotePhoto::kErrorDomain) << c.what;
        EXPECT_EQ(photo.error().code(), static_cast<long>(c.code)) << c.what;
        EXPECT_FALSE(photo.error().localizedDescription().empty()) << c.what;
    }
    // Neither a named icon nor a data URL with invalid base64 yields pixels.
    EXPECT_FALSE(QuirebookQuotePhoto::pixelsOf(ui::Image::named("icon-camera")));
    EXPECT_FALSE(QuirebookQuotePhoto::pixelsOf(ui::Image::contentsOfFile("data:image/jpeg;base64,!!")));
}

} // namespace
} // namespace corvane
