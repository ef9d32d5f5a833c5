/*
 * Turns the bytes of a PNG or JPEG into RGB pixels and back into a square JPEG stored inside an
 * image's name as a data URL. An edited photo passes through decoding, cropping with averaging,
 * encoding and Base64; reading its pixels later takes the reverse path through the same decoder
 * and its limits. The libjpeg work sits in two plain functions that return status codes, because
 * fatal errors leave them by a long jump; their callers own the buffers and turn the codes into
 * errors.
 */
#include "reader/share/QuirebookQuotePhoto.h"

#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/Base64.h"
#include "base/Error.h"
#include "base/Localization.h"

namespace corvane::QuirebookQuotePhoto {

namespace {

// `editedPhoto` writes this prefix and `pixelsOf` requires it, so a change here makes images
// already holding the old one unreadable.
constexpr std::string_view kDataURLPrefix = "data:image/jpeg;base64,";
// A progressive JPEG may carry any number of scans, each a pass over the
// whole picture; a camera's hold a dozen.
constexpr int kMaxScans = 100;
// What libjpeg may hold at once; a progressive picture keeps its whole
// coefficients however small it is read.
constexpr long kMaxJpegMemory = 512L * 1024 * 1024;

// Only `message` is localized; `debug` carries the library's own text or a short technical reason
// unchanged.
base::Error photoError(ErrorCode code, std::string_view message, std::string debug = {}) {
    return base::Error(kErrorDomain, static_cast<long>(code), base::localized(message), std::move(debug));
}

base::Error tooLarge() {
    return photoError(ErrorCode::tooLarge, "The picture is too large to use as a background.");
}

// Zero sides are refused as well. The 64-bit parameters keep the product of two 32-bit sides from
// wrapping round and passing the pixel limit.
bool dimensionsFit(std::uint64_t width, std::uint64_t height) {
    return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide && width * height <= kMaxPixels;
}

// libjpeg reports fatal errors through a callback that must not return; the
// functions that set the jump point hold no C++ object with a destructor
// across it, so the jump skips nothing.
struct JpegErrors {
    // Must stay the first member: libjpeg knows only the address of this part, and the callbacks
    // cast it back to the whole `JpegErrors`.
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// Installed as `error_exit`. It formats the message before jumping, since the library object it is
// made from is destroyed at the landing point.
void jpegFail(j_common_ptr info) {
    auto* errors = reinterpret_cast<JpegErrors*>(info->err);
    (*info->err->format_message)(info, errors->message);
    std::longjmp(errors->jump, 1);
}

// Replaces libjpeg's printing of warnings and traces; a warning does not stop the reading or
// writing.
void jpegQuiet(j_common_ptr, int) {}

// libjpeg calls this while it works through the picture. Scan 101 ends the read by the same jump
// as a fatal error, so it has to write the message itself, as `jpegFail` does not run.
void jpegProgress(j_common_ptr info) {
    auto* d = reinterpret_cast<j_decompress_ptr>(info);
    if (d->input_scan_number > kMaxScans) {
        std::snprintf(reinterpret_cast<JpegErrors*>(info->err)->message, JMSG_LENGTH_MAX, "more than %d scans",
                      kMaxScans);
        std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1);
    }
}

// 0 read; 1 a libjpeg error (its message in `errors`); 2 too large.
int readJpeg(const unsigned char* data, unsigned long size, int atLeastSide, std::vector<std::uint8_t>& out,
             int& width, int& height, JpegErrors& errors) {
    jpeg_decompress_struct info;
    jpeg_progress_mgr progress;
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = jpegFail;
    errors.base.emit_message = jpegQuiet;
    errors.message[0] = '\0';
    // Both callbacks that jump arrive here with a non-zero value. The jump point has to exist
    // before the first libjpeg call that can fail.
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        return 1;
    }
    jpeg_create_decompress(&info);
    // The memory manager exists only after jpeg_create_decompress, which also clears the
    // structure, so the limit and the progress monitor must be set after it.
    info.mem->max_memory_to_use = kMaxJpegMemory;
    progress.progress_monitor = jpegProgress;
    info.progress = &progress;
    jpeg_mem_src(&info, data, size);
    jpeg_read_header(&info, TRUE);
    // Checked on the header alone, before the decoder allocates its working memory or `out` grows.
    if (!dimensionsFit(info.image_width, info.image_height)) {
        jpeg_destroy_decompress(&info);
        return 2;
    }
    // Asks for three bytes per pixel even from a grayscale file, which the row arithmetic below
    // depends on.
    info.out_color_space = JCS_RGB;
    // The smallest of libjpeg's scales (1/8 to 1) that still covers the side asked for.
    const unsigned shorter = std::min(info.image_width, info.image_height);
    // For a 4000 x 3000 picture and a side of 1000: 3000 / 2 = 1500 still covers it, 3000 / 4 =
    // 750 does not, so it is read at 1/2 as 2000 x 1500. With a side of 0 or less it is read in
    // full.
    unsigned denom = 1;
    while (atLeastSide > 0 && denom < 8 && shorter / (denom * 2) >= static_cast<unsigned>(atLeastSide)) denom *= 2;
    info.scale_num = 1;
    info.scale_denom = denom;
    jpeg_start_decompress(&info);
    // The scaled size is taken from libjpeg once decompression has started, so that its own
    // rounding is followed.
    width = static_cast<int>(info.output_width);
    height = static_cast<int>(info.output_height);
    out.assign(static_cast<std::size_t>(width) * height * 3, 0);
    // jpeg_read_scanlines advances `output_scanline`, which both ends the loop and picks the next
    // row of `out`.
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = out.data() + static_cast<std::size_t>(info.output_scanline) * width * 3;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return 0;
}

base::Result<QuirebookQuoteBitmap> decodePng(base::ByteView bytes) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
        return photoError(ErrorCode::unreadable, "The picture cannot be read.", image.message);
    }
    // PNG has a pixel limit of its own on top of the common one, because it is decoded at full
    // size here, with no reduced read as for JPEG.
    if (!dimensionsFit(image.width, image.height) ||
        static_cast<std::uint64_t>(image.width) * image.height > kMaxPngPixels) {
        png_image_free(&image);
        return tooLarge();
    }
    // A transparent picture shows over black, as the photo's own background.
    image.format = PNG_FORMAT_RGB;
    png_color black{0, 0, 0};
    QuirebookQuoteBitmap out{static_cast<int>(image.width), static_cast<int>(image.height), {}};
    out.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, &black, out.rgb.data(), 0, nullptr)) {
        const std::string message = image.message;
        png_image_free(&image);
        return photoError(ErrorCode::unreadable, "The picture cannot be read.", message);
    }
    return out;
}

// Returns 0 when written and 1 on a libjpeg error. libjpeg allocates `*buffer` and grows it as
// needed; the caller has to free it.
int writeJpeg(const QuirebookQuoteBitmap& picture, int quality, unsigned char** buffer, unsigned long* size,
              JpegErrors& errors) {
    jpeg_compress_struct info;
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = jpegFail;
    errors.base.emit_message = jpegQuiet;
    errors.message[0] = '\0';
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&info);
        return 1;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, buffer, size);
    info.image_width = static_cast<JDIMENSION>(picture.width);
    info.image_height = static_cast<JDIMENSION>(picture.height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // The defaults depend on the input colour space, so that is set before; they also reset the
    // quality, so that is set after.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        // libjpeg's interface takes non-const rows, though it only reads them when compressing.
        auto* row = const_cast<JSAMPROW>(picture.rgb.data() + static_cast<std::size_t>(info.next_scanline) *
                                                                   picture.width * 3);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return 0;
}

} // namespace

// The format is chosen by the leading bytes, not by a file name. `atLeastSide` affects only JPEG,
// where the result may be smaller than the original but its shorter side does not fall below that
// value through scaling.
base::Result<QuirebookQuoteBitmap> decode(base::ByteView bytes, int atLeastSide) {
    if (bytes.empty()) return photoError(ErrorCode::empty, "The file is empty.");
    if (bytes.size() > kMaxBytes) return tooLarge();
    static constexpr unsigned char kPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (bytes.size() >= sizeof kPng && std::memcmp(bytes.data(), kPng, sizeof kPng) == 0) return decodePng(bytes);
    if (bytes.size() < 3 || bytes[0] != 0xFF || bytes[1] != 0xD8 || bytes[2] != 0xFF) {
        return photoError(ErrorCode::notAPicture, "The file is not a picture (PNG or JPEG).");
    }
    QuirebookQuoteBitmap out;
    JpegErrors errors;
    const int read = readJpeg(bytes.data(), static_cast<unsigned long>(bytes.size()), atLeastSide, out.rgb,
                              out.width, out.height, errors);
    if (read == 2) return tooLarge();
    if (read != 0) return photoError(ErrorCode::unreadable, "The picture cannot be read.", errors.message);
    return out;
}

// Cuts the centred square and shrinks it to `side`; a smaller picture keeps its size and is not
// enlarged. A 2000 x 1500 picture loses 250 columns on each side. Input without enough pixels
// gives an empty bitmap, which `encodeJpeg` then refuses.
QuirebookQuoteBitmap squared(const QuirebookQuoteBitmap& picture, int side) {
    const int whole = std::min(picture.width, picture.height);
    if (whole <= 0 || side <= 0 || picture.rgb.size() < static_cast<std::size_t>(picture.width) * picture.height * 3)
        return {};
    const int left = (picture.width - whole) / 2;
    const int top = (picture.height - whole) / 2;
    const int out = std::min(side, whole);
    QuirebookQuoteBitmap result{out, out, std::vector<std::uint8_t>(static_cast<std::size_t>(out) * out * 3)};
    // Each pixel the mean of the source pixels its square covers.
    for (int y = 0; y < out; ++y) {
        // Neighbouring cells share their borders, so no source row is skipped or counted twice: 5
        // rows shrunk to 2 give rows 0 to 1 and rows 2 to 4. The product is taken in `long long`
        // because it can exceed an int.
        const int y0 = top + static_cast<int>(static_cast<long long>(y) * whole / out);
        const int y1 = std::max(y0 + 1, top + static_cast<int>(static_cast<long long>(y + 1) * whole / out));
        for (int x = 0; x < out; ++x) {
            const int x0 = left + static_cast<int>(static_cast<long long>(x) * whole / out);
            const int x1 = std::max(x0 + 1, left + static_cast<int>(static_cast<long long>(x + 1) * whole / out));
            unsigned long sum[3] = {0, 0, 0};
            for (int sy = y0; sy < y1; ++sy) {
                const auto* p = &picture.rgb[(static_cast<std::size_t>(sy) * picture.width + x0) * 3];
                for (int sx = x0; sx < x1; ++sx, p += 3) {
                    sum[0] += p[0];
                    sum[1] += p[1];
                    sum[2] += p[2];
                }
            }
            const unsigned long count = static_cast<unsigned long>(y1 - y0) * static_cast<unsigned long>(x1 - x0);
            auto* q = &result.rgb[(static_cast<std::size_t>(y) * out + x) * 3];
            // Adding half the count rounds to the nearest value instead of down: a sum of 7 over 2
            // pixels gives 4.
            for (int c = 0; c < 3; ++c) q[c] = static_cast<std::uint8_t>((sum[c] + count / 2) / count);
        }
    }
    return result;
}

base::Result<base::Data> encodeJpeg(const QuirebookQuoteBitmap& picture, int quality) {
    // The pixel count must match exactly, since `writeJpeg` walks the rows by width and height
    // without checking the vector.
    if (picture.width <= 0 || picture.height <= 0 ||
        picture.rgb.size() != static_cast<std::size_t>(picture.width) * picture.height * 3) {
        return photoError(ErrorCode::unreadable, "The picture cannot be read.", "no pixels to encode");
    }
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    JpegErrors errors;
    const int written = writeJpeg(picture, std::clamp(quality, 1, 100), &buffer, &size, errors);
    base::Data out;
    if (written == 0 && buffer) out.assign(buffer, buffer + size);
    // The buffer comes from libjpeg's malloc, so it is released with `free` after the copy; a null
    // pointer is accepted.
    std::free(buffer);
    if (written != 0) return photoError(ErrorCode::unreadable, "The picture cannot be read.", errors.message);
    return out;
}

base::Result<ui::Image> editedPhoto(base::ByteView bytes) {
    auto picture = decode(bytes, kEditedSide);
    if (!picture) return picture.error();
    auto jpeg = encodeJpeg(squared(*picture, kEditedSide));
    if (!jpeg) return jpeg.error();
    // Repeats the size `squared` arrives at, so the image's stated size matches the encoded pixels
    // even for a photo smaller than `kEditedSide`.
    const int side = std::min({picture->width, picture->height, kEditedSide});
    return ui::Image::contentsOfFile(std::string(kDataURLPrefix) + base::Base64::encode(base::ByteView(*jpeg)))
        .withSize(ui::Size{static_cast<double>(side), static_cast<double>(side)});
}

// Accepts only images made by `editedPhoto`, known by the prefix; an ordinary file path is refused
// without touching the disk.
base::Result<QuirebookQuoteBitmap> pixelsOf(const ui::Image& photo) {
    const auto& name = photo.name();
    if (photo.source() != ui::Image::Source::File || !name.starts_with(kDataURLPrefix)) {
        return photoError(ErrorCode::notAPicture, "The file is not a picture (PNG or JPEG).", "not an edited photo");
    }
    auto bytes = base::Base64::decode(std::string_view(name).substr(kDataURLPrefix.size()));
    if (!bytes) return photoError(ErrorCode::unreadable, "The picture cannot be read.", "bad Base64");
    return decode(*bytes);
}

QuoteImage background(ui::Image photo) {
    return QuoteImage::withImage(std::move(photo), 0.6, ui::Color::whiteColor(), ui::Color::black());
}

} // namespace corvane::QuirebookQuotePhoto
