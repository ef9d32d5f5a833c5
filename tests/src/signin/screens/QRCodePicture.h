/*
 * Makes the QR code pictures for the scanner and settings tests. ZXing encodes the text into a bit
 * matrix, a set bit becomes a black byte and a clear one a white byte, and libpng writes the bytes
 * as an 8-bit grey PNG.
 */
#pragma once

#include <png.h>

#include <cstring>
#include <string>
#include <vector>

#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>

namespace corvane::testing {

// Writes `text` as a QR code into a grey PNG of `side` pixels; true on success.
inline bool writeQRCodePNG(const std::string& text, const std::string& path, int side = 240) {
    auto matrix = ZXing::MultiFormatWriter(ZXing::BarcodeFormat::QRCode).setMargin(4).encode(text, side, side);
    // Sized from the matrix and not from `side`, so the buffer matches what the encoder returned.
    std::vector<unsigned char> pixels(std::size_t(matrix.width()) * std::size_t(matrix.height()));
    for (int y = 0; y < matrix.height(); ++y)
        for (int x = 0; x < matrix.width(); ++x)
            pixels[std::size_t(y) * std::size_t(matrix.width()) + std::size_t(x)] = matrix.get(x, y) ? 0 : 255;
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(matrix.width());
    image.height = png_uint_32(matrix.height());
    image.format = PNG_FORMAT_GRAY;
    return png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr) != 0;
}

} // namespace corvane::testing
