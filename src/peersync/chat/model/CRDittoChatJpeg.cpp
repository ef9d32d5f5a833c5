/*
 * Reads JPEG bytes into RGB bitmaps, writes bitmaps as JPEG and shrinks a bitmap to thumbnail
 * size. decode and encode check their input and own the buffers, then call decodeInto and
 * encodeInto, which drive libjpeg behind a setjmp point. A fatal libjpeg error jumps back there
 * and leaves as a return code, with its text in the ErrorManager, and the outer function makes an
 * error result of it. The thumbnail code works on the bitmap alone and does not use libjpeg.
 */
#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

#include "peersync/chat/model/CRDittoChatPicture.h"

// libjpeg reports fatal errors through a callback that must not return; the
// one place that sets the jump point holds no C++ object with a destructor,
// so the jump skips nothing.
namespace {

// base must stay the first member: libjpeg keeps only a pointer to it, and onError casts that
// pointer back to the whole struct.
struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// The text is formatted before the jump, because decode and encode read err.message once the
// failed call has returned.
void onError(j_common_ptr info) {
    auto* err = reinterpret_cast<ErrorManager*>(info->err);
    (*info->err->format_message)(info, err->message);
    std::longjmp(err->jump, 1);
}
// Damage that libjpeg can work around, such as data cut off early, is reported here too, so
// decoding goes on and such a picture can still succeed.
void onMessage(j_common_ptr, int) {} // warnings stay quiet

base::Error jpegError(const char* what) {
    return base::Error("CRDittoChatJpegErrorDomain", 1, "The picture could not be read.", what);
}

// 0 on success; 1 on a libjpeg error (message in err), 2 when too large.
int decodeInto(const unsigned char* data, unsigned long size, std::vector<std::uint8_t>& out, int& width,
               int& height, ErrorManager& err) {
    jpeg_decompress_struct info;
    info.err = jpeg_std_error(&err.base);
    err.base.error_exit = onError;
    err.base.emit_message = onMessage;
    // setjmp gives 0 when first called and 1 when onError jumps back. It must be set before the
    // first libjpeg call that can fail.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&info);
        return 1;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, size);
    jpeg_read_header(&info, TRUE);
    // Set after jpeg_read_header, which fills in its own choice, and before decompression starts.
    // It makes each pixel three bytes, for a grey file too, and the stride below relies on that.
    info.out_color_space = JCS_RGB;
    // Tested before the bitmap is allocated from the header's numbers. The product is taken in 64
    // bits so that it cannot wrap; 10000 x 5000 is exactly the limit and still passes.
    if (std::int64_t(info.image_width) * info.image_height > CRDittoChatJpeg::kMaxPixels || info.image_width == 0 ||
        info.image_height == 0) {
        jpeg_destroy_decompress(&info);
        return 2;
    }
    jpeg_start_decompress(&info);
    width = int(info.output_width);
    height = int(info.output_height);
    const std::size_t stride = std::size_t(width) * 3;
    out.assign(stride * std::size_t(height), 0);
    // libjpeg advances output_scanline itself, and that count picks where the next row lands in
    // out.
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = out.data() + stride * info.output_scanline;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return 0;
}

// Relies on encode having matched the bitmap's length to its sides and brought quality into
// 1..100.
int encodeInto(const CRDittoChatPicture& picture, int quality, unsigned char** buffer, unsigned long* size,
               ErrorManager& err) {
    jpeg_compress_struct info;
    info.err = jpeg_std_error(&err.base);
    err.base.error_exit = onError;
    err.base.emit_message = onMessage;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&info);
        return 1;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, buffer, size);
    info.image_width = JDIMENSION(picture.width);
    info.image_height = JDIMENSION(picture.height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // Needs in_color_space to be set, and resets the quality, so it has to come between the two.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    const std::size_t stride = std::size_t(picture.width) * 3;
    while (info.next_scanline < info.image_height) {
        // libjpeg's row type is not const although compression only reads the row, hence the cast.
        JSAMPROW row = const_cast<JSAMPROW>(picture.rgb.data() + stride * info.next_scanline);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return 0;
}

} // namespace

namespace CRDittoChatJpeg {

base::Result<CRDittoChatPicture> decode(std::string_view bytes) {
    if (bytes.size() > kMaxInputBytes) return jpegError("larger than a picture may be");
    if (bytes.size() < 4) return jpegError("not JPEG data");
    CRDittoChatPicture p;
    ErrorManager err{};
    int rc = decodeInto(reinterpret_cast<const unsigned char*>(bytes.data()), (unsigned long)bytes.size(), p.rgb,
                        p.width, p.height, err);
    // Tested first because libjpeg raised no error in this case and err.message is still empty.
    if (rc == 2) return jpegError("more pixels than a picture may have");
    if (rc != 0) return jpegError(err.message);
    return p;
}

base::Result<std::string> encode(const CRDittoChatPicture& picture, int quality) {
    // Rows are read straight out of rgb by stride, so a shorter vector would be read past its end.
    // A 2 x 2 picture needs exactly 12 bytes.
    if (picture.empty() || picture.rgb.size() != std::size_t(picture.width) * 3 * std::size_t(picture.height))
        return jpegError("no bitmap");
    // Null and size 0 make jpeg_mem_dest allocate the output itself with malloc, which is why it
    // is released with free.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    ErrorManager err{};
    int rc = encodeInto(picture, quality < 1 ? 1 : quality > 100 ? 100 : quality, &buffer, &size, err);
    std::string out;
    if (rc == 0 && buffer) out.assign(reinterpret_cast<const char*>(buffer), size);
    std::free(buffer);
    if (rc != 0) return jpegError(err.message);
    return out;
}

} // namespace CRDittoChatJpeg

namespace CRDittoChatThumbnail {

Size targetSize(const CRDittoChatPicture& picture) {
    if (picture.width > picture.height) return {376, 282};
    return {282, 376};
}

CRDittoChatPicture make(const CRDittoChatPicture& picture) {
    // Also keeps the ratios below from dividing by zero.
    if (picture.empty()) return {};
    const Size box = targetSize(picture);
    // The smaller ratio makes both sides fit, and 1.0 prevents enlarging. For 4000 x 1000 the
    // ratios are 0.094 and 0.282, so 0.094 is taken and the result is 376 x 94.
    const double scale = std::min({1.0, double(box.width) / picture.width, double(box.height) / picture.height});
    if (scale >= 1.0) return picture;
    CRDittoChatPicture out;
    // Rounded to the nearest pixel but at least 1: a 4000 x 2 picture would otherwise get a height
    // of 0.188, rounded to no rows.
    out.width = std::max(1, int(picture.width * scale + 0.5));
    out.height = std::max(1, int(picture.height * scale + 0.5));
    out.rgb.assign(std::size_t(out.width) * 3 * out.height, 0);
    // Area averaging: each output pixel is the mean of the source pixels it
    // covers, which keeps detail without the aliasing of point sampling.
    for (int y = 0; y < out.height; ++y) {
        // Each range ends where the next begins, so no source row is skipped or counted twice: 5
        // rows into 2 give rows 0-1 and 2-4. The max below keeps at least one row in each range,
        // so n is not 0.
        const int y0 = int(std::int64_t(y) * picture.height / out.height);
        const int y1 = std::max(y0 + 1, int(std::int64_t(y + 1) * picture.height / out.height));
        for (int x = 0; x < out.width; ++x) {
            const int x0 = int(std::int64_t(x) * picture.width / out.width);
            const int x1 = std::max(x0 + 1, int(std::int64_t(x + 1) * picture.width / out.width));
            std::uint64_t sum[3] = {0, 0, 0};
            for (int sy = y0; sy < y1; ++sy) {
                const std::uint8_t* row = picture.rgb.data() + (std::size_t(sy) * picture.width + x0) * 3;
                for (int sx = x0; sx < x1; ++sx, row += 3) {
                    sum[0] += row[0];
                    sum[1] += row[1];
                    sum[2] += row[2];
                }
            }
            const std::uint64_t n = std::uint64_t(y1 - y0) * std::uint64_t(x1 - x0);
            std::uint8_t* dst = out.rgb.data() + (std::size_t(y) * out.width + x) * 3;
            // Integer division drops the fraction: 10 and 13 average to 11.
            for (int c = 0; c < 3; ++c) dst[c] = std::uint8_t(sum[c] / n);
        }
    }
    return out;
}

} // namespace CRDittoChatThumbnail
