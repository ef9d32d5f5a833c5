/*
 * Turns lists of placed texts and pictures into a new PDF built with qpdf. A picture is first
 * loaded into shared, constant data: JPEG bytes stay encoded, PNG pixels are decoded and split
 * into colour and alpha. Writing then goes page by page, building a content stream and the
 * resources it names, while fonts and picture streams are shared across pages. Measuring and
 * drawing pass text through the same conversion to single bytes, so a measured width belongs to
 * the characters drawn. The finished document goes to the atomic writer last, so an earlier
 * failure does not touch the target.
 */
#include "pdf/PageWriter.h"

#include <png.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "pdf/PdfError.h"
#include "pdf/QpdfSupport.h"

namespace pdf {

// Filled by one of the two readers and constant from then on, since a Picture holds it through a
// pointer to const. Its address also identifies the picture: copies of a Picture share it, and
// write() relies on that to store the image once. With an empty `filter`, `bytes` holds three
// bytes per pixel, row after row.
struct PageWriter::Picture::Data {
    std::string bytes;       // the stream's data, encoded by `filter` when set
    std::string filter;      // "" or "/DCTDecode"
    std::string colorSpace;  // "/DeviceRGB" or "/DeviceGray"
    std::string alpha;       // one byte per pixel when the picture has transparency
};

namespace {

// Advance widths of the standard faces for the characters 32 to 126, in
// thousandths of the font size.
constexpr short kHelvetica[95] = {
    278, 278, 355, 556, 556, 889, 667, 191, 333, 333, 389, 584, 278, 333, 278, 278, 556, 556, 556, 556,
    556, 556, 556, 556, 556, 556, 278, 278, 584, 584, 584, 556, 1015, 667, 667, 722, 722, 667, 611, 778,
    722, 278, 500, 667, 556, 833, 722, 778, 667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 278,
    278, 278, 469, 556, 333, 556, 556, 500, 556, 556, 278, 556, 556, 222, 222, 500, 222, 833, 556, 556,
    556, 556, 333, 500, 278, 556, 500, 722, 500, 500, 500, 334, 260, 334, 584};
constexpr short kHelveticaBold[95] = {
    278, 333, 474, 556, 556, 889, 722, 238, 333, 333, 389, 584, 278, 333, 278, 278, 556, 556, 556, 556,
    556, 556, 556, 556, 556, 556, 333, 333, 584, 584, 584, 611, 975, 722, 722, 722, 722, 667, 611, 778,
    722, 278, 556, 722, 611, 833, 722, 778, 667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 333,
    278, 333, 584, 556, 333, 556, 611, 556, 611, 556, 333, 611, 611, 278, 278, 556, 278, 889, 611, 611,
    611, 611, 389, 556, 333, 611, 556, 778, 556, 556, 500, 389, 280, 389, 584};
// Both are fractions of the font size. The ascender also places the baseline in write(), so line
// height and text position must be changed together.
constexpr double kAscender = 0.718;
constexpr double kDescender = 0.207;
constexpr unsigned char kEllipsis = 0x85; // in WinAnsiEncoding

// UTF-8 to the single-byte WinAnsi text the fonts are written with.
std::string toWinAnsi(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        unsigned int cp = 0;
        // The leading bits of the first byte give the sequence length; 0 marks a byte that cannot
        // start a character, such as a stray continuation byte.
        std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        // The length is checked against the end of the text before the inner loop reads the
        // following bytes. One "?" replaces one bad byte, and decoding resumes at the next.
        if (length == 0 || i + length > text.size()) {
            out.push_back('?');
            ++i;
            continue;
        }
        // The mask drops the length bits and keeps the payload. For C3 A9 the length is 2, so C3 &
        // 1F gives 3, and the loop makes (3 << 6) | 29 hex = E9, the letter é.
        cp = length == 1 ? c : c & (0xFF >> (length + 1));
        bool valid = true;
        for (std::size_t k = 1; k < length; ++k) {
            unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) valid = false;
            cp = (cp << 6) | (next & 0x3F);
        }
        // After a bad sequence only its first byte is skipped, so a valid character right behind
        // it is still found.
        i += valid ? length : 1;
        if (!valid) out.push_back('?');
        else if (cp == 0x2026) out.push_back(static_cast<char>(kEllipsis));
        else if ((cp >= 0x20 && cp < 0x7F) || (cp >= 0xA0 && cp <= 0xFF)) out.push_back(static_cast<char>(cp));
        else if (cp == '\t' || cp == '\n' || cp == '\r') out.push_back(' ');
        else out.push_back('?');
    }
    return out;
}

// Sums the table entries and scales them from thousandths to points. "Hi" in the regular face at
// size 10 is (722 + 222) * 10 / 1000 = 9.44. Takes text already converted by toWinAnsi; raw UTF-8
// would count a multi-byte character several times.
double widthOfEncoded(const std::string& encoded, PageWriter::Font font, double size) {
    const short* table = font == PageWriter::Font::Bold ? kHelveticaBold : kHelvetica;
    double total = 0;
    for (unsigned char c : encoded) {
        if (c >= 32 && c <= 126) total += table[c - 32];
        else if (c == kEllipsis) total += 1000;
        else total += 556; // Latin-1 letters are close to the digits' width
    }
    return total * size / 1000.0;
}

std::string pdfString(const std::string& encoded) {
    std::string out = "(";
    for (unsigned char c : encoded) {
        // An unescaped parenthesis or backslash would change where the PDF string ends or how it
        // reads.
        if (c == '(' || c == ')' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c < 32 || c > 126) {
            char octal[5];
            // Three digits are written even for small values, so a digit that follows in the text
            // is not taken as part of the escape: E9 hex becomes \351. The buffer fits the
            // backslash, three digits and the terminating zero.
            std::snprintf(octal, sizeof octal, "\\%03o", c);
            out += octal;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out + ")";
}

base::Error pictureError(const std::filesystem::path& path, const std::string& why) {
    return pdfError(kPDFWriteError, "The picture cannot be read", path.string()).setFailureReason(why);
}

// Big-endian, as JPEG stores its numbers: 01 2C gives 300. The caller must make sure that `at + 1`
// lies inside the string.
std::uint16_t be16(const std::string& s, std::size_t at) {
    return static_cast<std::uint16_t>((static_cast<unsigned char>(s[at]) << 8) | static_cast<unsigned char>(s[at + 1]));
}

// Width, height and components from a JPEG's frame header; the data is kept as it is.
base::Result<PageWriter::Picture> readJPEG(const std::filesystem::path& path, std::string bytes) {
    // Starts behind the two-byte start-of-image marker that readPicture has already checked.
    std::size_t at = 2;
    // Four bytes must remain, for the marker and the length behind it, so be16 below stays inside
    // the data.
    while (at + 4 <= bytes.size()) {
        if (static_cast<unsigned char>(bytes[at]) != 0xFF) return pictureError(path, "broken JPEG marker");
        unsigned char marker = static_cast<unsigned char>(bytes[at + 1]);
        // FF may be repeated as padding before a marker, so move on one byte and look again.
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        // These markers stand alone; reading a length after them would take the next marker's
        // bytes for a size.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        // At the end of the image or the start of the scan data the walk stops, as no frame header
        // came before it.
        if (marker == 0xD9 || marker == 0xDA) break;
        const std::size_t length = be16(bytes, at + 2);
        // The length counts its own two bytes but not the marker. This check also bounds the reads
        // in the frame header below.
        if (length < 2 || at + 2 + length > bytes.size()) return pictureError(path, "truncated JPEG segment");
        // C4, C8 and CC fall in the range of the frame markers but do not start a frame.
        const bool frame = (marker >= 0xC0 && marker <= 0xCF) && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            // The last byte read is at + 9, and a length of 8 puts the segment's end at at + 10,
            // so it is just covered.
            if (length < 8) return pictureError(path, "short JPEG frame header");
            const int height = be16(bytes, at + 5);
            const int width = be16(bytes, at + 7);
            const int components = static_cast<unsigned char>(bytes[at + 9]);
            if (width <= 0 || height <= 0) return pictureError(path, "JPEG without size");
            // Both sides can reach 65535, whose product does not fit a 32-bit int, so the
            // multiplication is done in long long.
            if (static_cast<long long>(width) * height > PageWriter::kMaxPicturePixels) {
                return pictureError(path, "picture too large");
            }
            if (components != 1 && components != 3) return pictureError(path, "JPEG colours other than grey or RGB");
            auto data = std::make_shared<PageWriter::Picture::Data>();
            // The bytes are given away here, so size and component count had to be read before.
            data->bytes = std::move(bytes);
            data->filter = "/DCTDecode";
            data->colorSpace = components == 1 ? "/DeviceGray" : "/DeviceRGB";
            return PageWriter::Picture(std::move(data), width, height);
        }
        at += 2 + length;
    }
    return pictureError(path, "JPEG without frame header");
}

// Uses libpng's simplified interface, which takes two steps: the first reads the header, so the
// size can be refused before memory for the pixels is set aside, the second decodes. Whatever the
// PNG's own colour type, the result is 8-bit RGBA.
base::Result<PageWriter::Picture> readPNG(const std::filesystem::path& path, const std::string& bytes) {
    png_image image;
    // libpng requires a zeroed structure with the version set before the first call.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
        // The message lives inside `image`, so it is copied before the structure is released.
        std::string why = image.message;
        png_image_free(&image);
        return pictureError(path, why);
    }
    if (image.width == 0 || image.height == 0 ||
        static_cast<long long>(image.width) * image.height > PageWriter::kMaxPicturePixels) {
        png_image_free(&image);
        return pictureError(path, "picture too large or empty");
    }
    // The format must be chosen before the buffer is made, since PNG_IMAGE_SIZE depends on it:
    // four bytes per pixel here.
    image.format = PNG_FORMAT_RGBA;
    std::string rgba(PNG_IMAGE_SIZE(image), '\0');
    // A row stride of 0 means rows without padding, which the loop below relies on when it indexes
    // pixels in one run.
    if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) {
        std::string why = image.message;
        png_image_free(&image);
        return pictureError(path, why);
    }
    const std::size_t pixels = static_cast<std::size_t>(image.width) * image.height;
    auto data = std::make_shared<PageWriter::Picture::Data>();
    data->colorSpace = "/DeviceRGB";
    data->bytes.resize(pixels * 3);
    std::string alpha(pixels, '\0');
    bool transparent = false;
    // PDF keeps transparency in a separate image, so the four-byte pixels are split: pixel 2 is
    // read from bytes 8 to 11, its colour goes to bytes 6 to 8 and its alpha to byte 2 of the
    // other string.
    for (std::size_t i = 0; i < pixels; ++i) {
        std::memcpy(&data->bytes[i * 3], &rgba[i * 4], 3);
        alpha[i] = rgba[i * 4 + 3];
        transparent = transparent || static_cast<unsigned char>(alpha[i]) != 0xFF;
    }
    // A fully opaque picture leaves `alpha` empty, which tells write() to make no soft mask.
    if (transparent) data->alpha = std::move(alpha);
    return PageWriter::Picture(std::move(data), static_cast<int>(image.width), static_cast<int>(image.height));
}

QPDFObjectHandle pageBox(std::initializer_list<double> values) {
    auto array = QPDFObjectHandle::newArray();
    for (double v : values) array.appendItem(QPDFObjectHandle::newReal(v, 4));
    return array;
}

QPDFObjectHandle standardFont(QPDF& pdf, const char* baseFont) {
    auto dict = QPDFObjectHandle::newDictionary();
    dict.replaceKey("/Type", QPDFObjectHandle::newName("/Font"));
    dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Type1"));
    dict.replaceKey("/BaseFont", QPDFObjectHandle::newName(baseFont));
    dict.replaceKey("/Encoding", QPDFObjectHandle::newName("/WinAnsiEncoding"));
    // Being an indirect object, the font is stored once and the pages refer to it.
    return pdf.makeIndirectObject(dict);
}

QPDFObjectHandle imageStream(QPDF& pdf, const std::string& bytes, const std::string& filter,
                             const std::string& colorSpace, int width, int height) {
    auto stream = QPDFObjectHandle::newStream(&pdf);
    // A null filter declares the bytes to be raw samples; a named one says they are already
    // encoded.
    stream.replaceStreamData(bytes, filter.empty() ? QPDFObjectHandle::newNull() : QPDFObjectHandle::newName(filter),
                             QPDFObjectHandle::newNull());
    auto dict = stream.getDict();
    dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
    dict.replaceKey("/Width", QPDFObjectHandle::newInteger(width));
    dict.replaceKey("/Height", QPDFObjectHandle::newInteger(height));
    dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName(colorSpace));
    dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
    return stream;
}

} // namespace

base::Result<PageWriter::Picture> PageWriter::readPicture(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return pictureError(path, "no such file");
    // The size is checked before the content is read, so an oversized file is not loaded into
    // memory.
    const auto size = std::filesystem::file_size(path, ec);
    if (ec || size > kMaxPictureFileBytes) return pictureError(path, "file too large");
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The type is decided by the leading bytes, not by the file's extension.
    if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xD8) {
        return readJPEG(path, std::move(bytes));
    }
    if (bytes.size() >= 8 && std::memcmp(bytes.data(), "\x89PNG\r\n\x1a\n", 8) == 0) return readPNG(path, bytes);
    return pictureError(path, "neither PNG nor JPEG");
}

// Characters that cannot be encoded are measured as the "?" that write() will draw in their place.
double PageWriter::textWidth(std::string_view text, Font font, double size) {
    return widthOfEncoded(toWinAnsi(text), font, size);
}

// Both faces share the same metrics, so the font is ignored: size 14 gives 0.925 * 14 = 12.95.
double PageWriter::lineHeight(Font, double size) { return (kAscender + kDescender) * size; }

// Text that fits comes back unchanged, without an ellipsis. Otherwise shorter and shorter cuts are
// measured until one fits. "HHi" in the regular face at size 10 is 16.66 wide; for 15 the start
// kept is "HH" (14.44), while `keepEnd` gives the ellipsis and "i" (12.22). The result may be
// empty.
std::string PageWriter::fitText(const std::string& text, Font font, double size, double maxWidth, bool keepEnd) {
    if (textWidth(text, font, size) <= maxWidth) return text;
    // Cut at character starts only, so the result stays UTF-8.
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
    }
    if (keepEnd) {
        const std::string ellipsis = "\xE2\x80\xA6";
        // Ascending starts drop characters from the front one by one, so the first candidate that
        // fits is the longest.
        for (std::size_t start : starts) {
            std::string candidate = ellipsis + text.substr(start);
            if (textWidth(candidate, font, size) <= maxWidth) return candidate;
        }
        // With no room for a single character the ellipsis stands alone, or nothing when even that
        // is too wide.
        return textWidth(ellipsis, font, size) <= maxWidth ? ellipsis : std::string();
    }
    // Going backwards tries the longest start first; the cut at 0 leaves an empty string.
    for (auto it = starts.rbegin(); it != starts.rend(); ++it) {
        std::string candidate = text.substr(0, *it);
        if (textWidth(candidate, font, size) <= maxWidth) return candidate;
    }
    return {};
}

base::Result<void> PageWriter::write(const std::vector<Page>& pages, const std::filesystem::path& target) {
    if (pages.empty()) return pdfError(kPDFWriteError, "No page to write", target.string());
    QPDF out;
    out.setSuppressWarnings(true);
    try {
        out.emptyPDF();
        auto fonts = QPDFObjectHandle::newDictionary();
        fonts.replaceKey("/F1", standardFont(out, "/Helvetica"));
        fonts.replaceKey("/F2", standardFont(out, "/Helvetica-Bold"));
        // Keyed by the data's address, so a picture placed several times, even on different pages,
        // becomes one stream. The addresses stay valid because `pages` holds the pictures during
        // the whole call.
        std::map<const Picture::Data*, QPDFObjectHandle> images;
        QPDFPageDocumentHelper helper(out);
        for (const auto& page : pages) {
            const double h = page.height;
            std::string content = "0 g\n";
            auto xobjects = QPDFObjectHandle::newDictionary();
            int pictureNumber = 0;
            char line[256];
            for (const auto& placed : page.pictures) {
                const auto* data = placed.picture.data().get();
                if (!data || placed.picture.width() <= 0 || placed.picture.height() <= 0) continue;
                auto found = images.find(data);
                if (found == images.end()) {
                    auto image = imageStream(out, data->bytes, data->filter, data->colorSpace, placed.picture.width(),
                                             placed.picture.height());
                    if (!data->alpha.empty()) {
                        // The soft mask is a grey image of the same size, one alpha byte per
                        // pixel.
                        image.getDict().replaceKey("/SMask", imageStream(out, data->alpha, {}, "/DeviceGray",
                                                                         placed.picture.width(),
                                                                         placed.picture.height()));
                    }
                    found = images.emplace(data, image).first;
                }
                // Names need to be unique only within a page's resources, so numbering starts
                // again on each page.
                const std::string name = "/Im" + std::to_string(++pictureNumber);
                xobjects.replaceKey(name, found->second);
                // An image fills a unit square, which the matrix scales to its size and moves to
                // its lower left corner. On a page 842 high, a picture 50 high at y = 20 lands at
                // 842 - 20 - 50 = 772. The q and Q keep the matrix from affecting what follows.
                std::snprintf(line, sizeof line, "q %d 0 0 %d %.4f %.4f cm %s Do Q\n", placed.picture.width(),
                              placed.picture.height(), placed.x, h - placed.y - placed.picture.height(), name.c_str());
                content += line;
            }
            // Texts are added after the pictures, so they are painted over them.
            for (const auto& text : page.texts) {
                const auto encoded = toWinAnsi(text.text);
                if (encoded.empty()) continue;
                // Td sets the baseline, not the top of the line: on a page 842 high, y = 20 at
                // size 10 gives 842 - 20 - 7.18 = 814.82.
                std::snprintf(line, sizeof line, "BT /%s %.2f Tf %.4f %.4f Td ", text.font == Font::Bold ? "F2" : "F1",
                              text.size, text.x, h - text.y - kAscender * text.size);
                content += line + pdfString(encoded) + " Tj ET\n";
            }
            auto resources = QPDFObjectHandle::newDictionary();
            resources.replaceKey("/Font", fonts);
            resources.replaceKey("/XObject", xobjects);
            auto dict = QPDFObjectHandle::newDictionary();
            dict.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
            dict.replaceKey("/MediaBox", pageBox({0, 0, page.width, page.height}));
            dict.replaceKey("/Resources", resources);
            dict.replaceKey("/Contents", QPDFObjectHandle::newStream(&out, content));
            // The false appends the page at the end, which keeps the order of `pages`.
            helper.addPage(QPDFPageObjectHelper(out.makeIndirectObject(dict)), false);
        }
    } catch (const std::exception& e) {
        return pdfError(kPDFWriteError, "The PDF pages could not be made", target.string()).setFailureReason(e.what());
    }
    return detail::writeQPDFAtomically(out, target);
}

} // namespace pdf
