/*
 * Opens PDF files or in-memory bytes with poppler and answers with page geometry, text, search
 * hits and pictures, while the outline is read through qpdf. Opening goes through Impl::load,
 * which scans the raw bytes for object numbers before poppler parses them; dropCaches runs load
 * again to replace the poppler document and release what the old one had cached. The page count
 * taken at opening bounds later page indexes. Poppler pages depend on the document that made them,
 * so they must be gone before a reopen. Pictures flow from pageInfo through renderPage to
 * encodePNG, with thumbnail merely choosing the scale.
 */
#include "pdf/Document.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <png.h>
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include "base/FileManager.h"
#include "pdf/PdfError.h"
#include "pdf/QpdfSupport.h"

namespace pdf {

namespace {

// The error handler is shared by the whole process, so it is installed once, before the first
// load.
void quietPoppler() {
    // The parser reports every repaired fault on stderr; damaged files are
    // answered with errors of our own instead.
    static std::once_flag once;
    std::call_once(once, [] { poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr); });
}

// The parser sizes its cross-reference table by the largest object number a
// file names (an object header, a /Size, a cross-reference section) and copies
// that table for every page it reads or draws, so a few bytes naming object
// 9,000,000 cost hundreds of megabytes and many seconds. No real file names
// more objects than this for its size; a file that does is refused unread.
constexpr std::uint64_t kObjectsAlwaysAllowed = 1u << 20;
constexpr std::uint64_t kBytesPerObject = 16;

// The six characters PDF counts as white space, the zero byte among them.
bool isPdfSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads the digits ending just before `end`; `start` receives where they begin.
std::optional<std::uint64_t> digitsBefore(std::string_view bytes, std::size_t end, std::size_t& start) {
    // At most 19 digits are taken, because the largest such number, just under 10^19, still fits
    // in 64 bits. A longer run is cut to its last 19 digits.
    start = end;
    while (start > 0 && isDigit(bytes[start - 1]) && end - start < 19) --start;
    if (start == end) return std::nullopt;
    std::uint64_t value = 0;
    for (std::size_t i = start; i < end; ++i) value = value * 10 + std::uint64_t(bytes[i] - '0');
    return value;
}

// Reads the digits starting at `pos`; `pos` moves past them.
std::optional<std::uint64_t> digitsAt(std::string_view bytes, std::size_t& pos) {
    // The same limit of 19 digits keeps the sum from overflowing; further digits are left unread
    // at `pos`.
    const std::size_t begin = pos;
    std::uint64_t value = 0;
    while (pos < bytes.size() && isDigit(bytes[pos]) && pos - begin < 19) value = value * 10 + std::uint64_t(bytes[pos++] - '0');
    if (pos == begin) return std::nullopt;
    return value;
}

void skipSpaces(std::string_view bytes, std::size_t& pos) {
    while (pos < bytes.size() && isPdfSpace(bytes[pos])) ++pos;
}

// The largest object number the bytes name, as the parser would read it.
std::uint64_t largestObjectNumber(std::string_view bytes) {
    std::uint64_t largest = 0;
    // "N G obj"
    for (std::size_t at = bytes.find("obj"); at != std::string_view::npos; at = bytes.find("obj", at + 3)) {
        // Walks backwards from the keyword: for "12 0 obj" it steps over the space, reads the
        // generation 0, steps over the next space and reads 12. The "obj" inside "endobj" falls
        // out at once, as no white space stands before it.
        std::size_t pos = at;
        if (pos == 0 || !isPdfSpace(bytes[pos - 1])) continue;
        while (pos > 0 && isPdfSpace(bytes[pos - 1])) --pos;
        std::size_t start = 0;
        if (!digitsBefore(bytes, pos, start)) continue;
        pos = start;
        if (pos == 0 || !isPdfSpace(bytes[pos - 1])) continue;
        while (pos > 0 && isPdfSpace(bytes[pos - 1])) --pos;
        if (auto number = digitsBefore(bytes, pos, start)) largest = std::max(largest, *number);
    }
    // "/Size N" of a trailer or a cross-reference stream
    for (std::size_t at = bytes.find("/Size"); at != std::string_view::npos; at = bytes.find("/Size", at + 5)) {
        std::size_t pos = at + 5;
        skipSpaces(bytes, pos);
        if (auto size = digitsAt(bytes, pos)) largest = std::max(largest, *size);
    }
    // "xref" followed by sections of "FIRST COUNT" and COUNT lines of 20 bytes
    for (std::size_t at = bytes.find("xref"); at != std::string_view::npos; at = bytes.find("xref", at + 4)) {
        std::size_t pos = at + 4;
        // The number of sections is capped so that a crafted table cannot hold the scan for long
        // at one keyword.
        for (int section = 0; section < 1024; ++section) {
            skipSpaces(bytes, pos);
            auto first = digitsAt(bytes, pos);
            // A plain space must follow the first number. This also drops the match inside
            // "startxref", whose single offset is followed by a line end.
            if (!first || pos >= bytes.size() || bytes[pos] != ' ') break;
            skipSpaces(bytes, pos);
            auto count = digitsAt(bytes, pos);
            if (!count) break;
            // A section "5 3" covers objects 5 to 7 and gives 8, the table size it calls for. It
            // is noted before the length check below, so a count the file has no room for still
            // weighs in.
            largest = std::max(largest, *first + *count);
            // Dividing the remaining length, not multiplying the count, avoids an overflow with a
            // huge count.
            if (*count > (bytes.size() - pos) / 20) break;
            // `pos` still stands before the line end that follows the count, so the jump lands in
            // the line end of the last entry, and skipSpaces then reaches the next section.
            pos += std::size_t(*count) * 20;
        }
    }
    return largest;
}

// Up to 16 MiB the fixed allowance of 1,048,576 decides; beyond that the size does, so a file of
// 32 MiB may name up to 2,097,152.
bool namesTooManyObjects(std::string_view bytes) {
    return largestObjectNumber(bytes) > std::max<std::uint64_t>(kObjectsAlwaysAllowed, bytes.size() / kBytesPerObject);
}

// Scans a file through a read-only mapping, so that a large manual is not copied.
bool fileNamesTooManyObjects(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false; // the parser reports the file it cannot read
    struct stat info {};
    bool tooMany = false;
    // An empty file is not mapped, since mmap refuses a length of zero.
    if (::fstat(fd, &info) == 0 && info.st_size > 0) {
        const auto size = static_cast<std::size_t>(info.st_size);
        void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (mapped != MAP_FAILED) {
            tooMany = namesTooManyObjects(std::string_view(static_cast<const char*>(mapped), size));
            ::munmap(mapped, size);
        }
    }
    ::close(fd);
    return tooMany;
}

// The byte array carries no terminating zero, so the string is built from its bounds.
std::string utf8(const poppler::ustring& text) {
    poppler::byte_array bytes = text.to_utf8();
    return std::string(bytes.begin(), bytes.end());
}

// Turns poppler's orientation into degrees; portrait falls to the default of 0.
int rotationOf(poppler::page::orientation_enum orientation) {
    switch (orientation) {
    case poppler::page::landscape: return 90;
    case poppler::page::upside_down: return 180;
    case poppler::page::seascape: return 270;
    default: return 0;
    }
}

} // namespace

// What is needed to open the document again stays here with the open one. An empty `data` means
// that the document is read from `path`. Poppler reads the buffer in place without copying it, so
// `data` must stay unchanged while `doc` lives; being declared earlier, it is also destroyed
// later.
struct Document::Impl {
    std::filesystem::path path;
    std::vector<char> data; // the bytes of a document opened from memory
    std::string password;
    std::unique_ptr<poppler::document> doc;
    bool encrypted = false;
    int pages = 0;

    // Builds a new poppler document and leaves `doc` alone, so that dropCaches can keep the old
    // one when this fails. The object scan has to come first, since parsing is the costly step it
    // guards.
    base::Result<std::unique_ptr<poppler::document>> load() const {
        quietPoppler();
        if (data.empty() ? fileNamesTooManyObjects(path)
                         : namesTooManyObjects(std::string_view(data.data(), data.size()))) {
            return pdfError(kPDFDamagedError, "The PDF document names more objects than its size can hold",
                            path.string());
        }
        // The password is given as both owner and user password, so either kind opens the
        // document. The cast to int holds because openData refuses anything above INT_MAX.
        std::unique_ptr<poppler::document> loaded(
            data.empty() ? poppler::document::load_from_file(path.string(), password, password)
                         : poppler::document::load_from_raw_data(data.data(), static_cast<int>(data.size()),
                                                                 password, password));
        const std::string name = path.string();
        if (!loaded) {
            return pdfError(kPDFDamagedError, "The file is not a readable PDF document", name);
        }
        // Poppler also returns a document it could not unlock. Without a password that means one
        // is needed; with one, that it was wrong.
        if (loaded->is_locked()) {
            return password.empty()
                       ? pdfError(kPDFPasswordRequiredError, "The PDF document is protected by a password", name)
                       : pdfError(kPDFWrongPasswordError, "The password does not open the PDF document", name);
        }
        if (loaded->pages() <= 0) {
            return pdfError(kPDFDamagedError, "The PDF document has no readable pages", name);
        }
        return loaded;
    }

    // Loads the document and keeps what never changes while it is open.
    base::Result<void> open() {
        auto loaded = load();
        if (!loaded) {
            return loaded.error();
        }
        doc = std::move(loaded).value();
        encrypted = doc->is_encrypted();
        pages = doc->pages();
        return {};
    }

    // The caller owns the page, which is null when poppler cannot build it, and must let go of it
    // before `doc` is replaced.
    std::unique_ptr<poppler::page> page(int index) const { return std::unique_ptr<poppler::page>(doc->create_page(index)); }
};

Document::Document(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
// Defined here because Impl must be a complete type where it is deleted.
Document::~Document() = default;

base::Result<std::unique_ptr<Document>> Document::open(const std::filesystem::path& path, const std::string& password) {
    // Checked up front so that a missing file gives a file error and not the damaged-document
    // error load() gives when poppler returns nothing.
    if (!base::FileManager::fileExists(path)) {
        return base::FileManager::fileError(ENOENT, path, false, "open");
    }
    auto impl = std::make_unique<Impl>();
    impl->path = path;
    impl->password = password;
    if (auto opened = impl->open(); !opened) {
        return opened.error();
    }
    return std::unique_ptr<Document>(new Document(std::move(impl)));
}

base::Result<std::unique_ptr<Document>> Document::openData(base::ByteView data, const std::string& password) {
    // Empty data has to be refused here, since Impl would take it for a document read from a path.
    // Poppler takes the length as an int, hence the upper limit.
    if (data.empty() || data.size() > static_cast<std::size_t>(INT_MAX)) {
        return pdfError(kPDFDamagedError, "The data is not a readable PDF document");
    }
    auto impl = std::make_unique<Impl>();
    // The bytes are copied because poppler goes on reading them after this call, and a reopen
    // needs them again.
    impl->data.assign(data.begin(), data.end());
    impl->password = password;
    if (auto opened = impl->open(); !opened) {
        return opened.error();
    }
    return std::unique_ptr<Document>(new Document(std::move(impl)));
}

const std::filesystem::path& Document::path() const { return m_impl->path; }
bool Document::isEncrypted() const { return m_impl->encrypted; }
int Document::pageCount() const { return m_impl->pages; }

// Page indexes start at 0: a document of 3 pages takes 0 to 2.
base::Result<void> Document::checkPage(int pageIndex) const {
    if (pageIndex < 0 || pageIndex >= m_impl->pages) {
        return pdfError(kPDFPageRangeError,
                        "Page " + std::to_string(pageIndex) + " is outside the document of " +
                            std::to_string(m_impl->pages) + " pages",
                        m_impl->path.string());
    }
    return {};
}

base::Result<PageInfo> Document::pageInfo(int pageIndex) const {
    if (auto ok = checkPage(pageIndex); !ok) {
        return ok.error();
    }
    auto page = m_impl->page(pageIndex);
    if (!page) {
        return pdfError(kPDFDamagedError, "Page " + std::to_string(pageIndex) + " cannot be read", m_impl->path.string());
    }
    poppler::rectf box = page->page_rect(poppler::media_box);
    PageInfo info;
    info.mediaBox = Rect{box.x(), box.y(), box.width(), box.height()};
    info.rotation = rotationOf(page->orientation());
    return info;
}

base::Result<std::string> Document::pageText(int pageIndex) {
    if (auto ok = checkPage(pageIndex); !ok) {
        return ok.error();
    }
    std::string text;
    {
        auto page = m_impl->page(pageIndex);
        if (!page) {
            return pdfError(kPDFDamagedError, "Page " + std::to_string(pageIndex) + " cannot be read",
                            m_impl->path.string());
        }
        // An empty rectangle stands for the whole page.
        text = utf8(page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout));
    }
    // The page is only counted here; the caller decides when to call dropCaches.
    ++m_pagesSinceDrop;
    return text;
}

// Reopens the document once enough pages were read since the last time, or at once with `force`.
// Dividing the page count by kMaxReopens makes the interval grow with the document, so a long one
// is not parsed again and again.
base::Result<void> Document::dropCaches(bool force) {
    if (!force && m_pagesSinceDrop < std::max(kMinPagesPerReopen, m_impl->pages / kMaxReopens)) {
        return {};
    }
    // Reset before loading, so that a failed reopen is not tried again on the very next call.
    m_pagesSinceDrop = 0;
    auto loaded = m_impl->load();
    if (!loaded) {
        return loaded.error();
    }
    // Destroys the old poppler document together with its caches; no page made from it may still
    // be in use.
    m_impl->doc = std::move(loaded).value();
    return {};
}

// Opens the source a second time with qpdf, independently of the poppler document, and closes it
// again on return.
base::Result<std::vector<OutlineItem>> Document::outline(int maxDepth) const {
    auto qpdf = m_impl->data.empty()
                    ? detail::openQPDF(m_impl->path, m_impl->password)
                    : detail::openQPDFData(m_impl->data.data(), m_impl->data.size(), m_impl->password);
    if (!qpdf) {
        return qpdf.error();
    }
    return detail::readOutline(**qpdf, maxDepth, kMaxOutlineItems, m_impl->path.string());
}

base::Result<std::vector<SearchHit>> Document::search(const std::string& text, bool caseSensitive,
                                                      std::size_t maxHits) {
    if (text.empty()) {
        return pdfError(kPDFInvalidArgumentError, "The search text is empty");
    }
    const poppler::ustring needle = poppler::ustring::from_utf8(text.data(), static_cast<int>(text.size()));
    const auto sensitivity = caseSensitive ? poppler::case_sensitive : poppler::case_insensitive;
    std::vector<SearchHit> hits;
    // Both loops test the limit, so a search can end in the middle of a page, and a limit of 0
    // opens no page at all. Hits come in page order.
    for (int index = 0; index < m_impl->pages && hits.size() < maxHits; ++index) {
        auto page = m_impl->page(index);
        if (!page) {
            continue;
        }
        // Lives across the inner loop because poppler continues from the previous hit, which it
        // finds in this rectangle.
        poppler::rectf found;
        auto direction = poppler::page::search_from_top;
        while (hits.size() < maxHits && page->search(needle, found, direction, sensitivity)) {
            hits.push_back(SearchHit{index, Rect{found.x(), found.y(), found.width(), found.height()}});
            direction = poppler::page::search_next_result;
        }
        ++m_pagesSinceDrop;
        // Asks for a reopen after the pages with index 4, 9, 14 and so on. The page is released
        // first, since it belongs to the document that dropCaches may replace.
        if (index % 5 == 4) {
            page.reset();
            // A failed reopen keeps the open document.
            (void)dropCaches();
        }
    }
    return hits;
}

base::Result<Image> Document::renderPage(int pageIndex, double scale) {
    auto info = pageInfo(pageIndex);
    if (!info) {
        return info.error();
    }
    // The negated comparison also turns away NaN, which a plain "scale <= 0" would let through.
    if (!(scale > 0) || !std::isfinite(scale)) {
        return pdfError(kPDFInvalidArgumentError, "The scale of a page picture must be above zero");
    }
    // The size is worked out before drawing, so a huge picture is refused before its memory is
    // taken. Doubles cannot wrap around as an integer product could. A page shown as 612 by 792 at
    // scale 2 gives 1224 * 1584 = 1,938,816 pixels.
    const double pixels = std::ceil(info->displayWidth() * scale) * std::ceil(info->displayHeight() * scale);
    if (!(pixels <= static_cast<double>(kMaxRenderPixels))) {
        return pdfError(kPDFRenderError, "The page picture would be too large", m_impl->path.string());
    }
    auto page = m_impl->page(pageIndex);
    if (!page) {
        return pdfError(kPDFDamagedError, "Page " + std::to_string(pageIndex) + " cannot be read", m_impl->path.string());
    }
    poppler::page_renderer renderer;
    renderer.set_render_hints(poppler::page_renderer::antialiasing | poppler::page_renderer::text_antialiasing);
    renderer.set_image_format(poppler::image::format_argb32);
    // A PDF unit is 1/72 inch, so 72 dpi draws one pixel per unit at scale 1, and scale 2 means
    // 144 dpi.
    poppler::image drawn = renderer.render_page(page.get(), 72.0 * scale, 72.0 * scale);
    if (!drawn.is_valid() || drawn.width() <= 0 || drawn.height() <= 0) {
        return pdfError(kPDFRenderError, "The page cannot be drawn", m_impl->path.string());
    }
    Image image;
    // The size comes from the drawn picture, not from the estimate above, so the buffer matches
    // what is copied.
    image.width = drawn.width();
    image.height = drawn.height();
    image.rgba.resize(static_cast<std::size_t>(image.width) * image.height * 4);
    const char* rows = drawn.const_data();
    for (int y = 0; y < image.height; ++y) {
        // Source rows may be padded, so they are stepped by bytes_per_row, while the output rows
        // are packed at 4 bytes a pixel.
        const auto* row = reinterpret_cast<const std::uint8_t*>(rows + static_cast<std::size_t>(y) * drawn.bytes_per_row());
        std::uint8_t* out = image.rgba.data() + static_cast<std::size_t>(y) * image.width * 4;
        for (int x = 0; x < image.width; ++x) {
            std::uint32_t argb;
            // Read as one 32-bit value, the pixel has alpha in its top byte on any byte order, and
            // the shifts then pick the channels: 0xFF102030 is written as 10 20 30 FF.
            std::memcpy(&argb, row + x * 4, 4);
            out[x * 4 + 0] = static_cast<std::uint8_t>(argb >> 16);
            out[x * 4 + 1] = static_cast<std::uint8_t>(argb >> 8);
            out[x * 4 + 2] = static_cast<std::uint8_t>(argb);
            out[x * 4 + 3] = static_cast<std::uint8_t>(argb >> 24);
        }
    }
    return image;
}

base::Result<base::Data> Document::renderPagePNG(int pageIndex, double scale) {
    auto image = renderPage(pageIndex, scale);
    if (!image) {
        return image.error();
    }
    return encodePNG(*image);
}

base::Result<Image> Document::thumbnail(int pageIndex, int maxSide) {
    auto info = pageInfo(pageIndex);
    if (!info) {
        return info.error();
    }
    const double longer = std::max(info->displayWidth(), info->displayHeight());
    // A page without extent is refused here, before its longer side is used as a divisor.
    if (maxSide <= 0 || !(longer > 0)) {
        return pdfError(kPDFInvalidArgumentError, "A thumbnail needs a size above zero");
    }
    // Fits the longer side to maxSide and keeps the proportions: a page shown as 612 by 792 with
    // maxSide 198 gets scale 0.25 and becomes 153 by 198.
    return renderPage(pageIndex, maxSide / longer);
}

namespace {

// libpng delivers the file in pieces; each is appended to the buffer registered with
// png_set_write_fn.
void pngWrite(png_structp png, png_bytep bytes, png_size_t length) {
    auto* out = static_cast<base::Data*>(png_get_io_ptr(png));
    out->insert(out->end(), bytes, bytes + length);
}

// Does nothing but must be passed: given a null flush function, libpng may fall back to its own,
// which takes the pointer for a FILE.
void pngFlush(png_structp) {}

} // namespace

base::Result<base::Data> encodePNG(const Image& image) {
    // The exact size is required because the row pointers below are computed from width and height
    // alone.
    if (image.width <= 0 || image.height <= 0 ||
        image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
        return pdfError(kPDFInvalidArgumentError, "The picture has no pixels or the wrong number of them");
    }
    base::Data out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, &info);
        return pdfError(kPDFRenderError, "The picture cannot be encoded");
    }
    // libpng reports errors by jumping back to this point, where setjmp then returns non-zero. It
    // must be set before the calls below, as the default handler would otherwise have nowhere to
    // return to.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return pdfError(kPDFRenderError, "The picture cannot be encoded");
    }
    png_set_write_fn(png, &out, pngWrite, pngFlush);
    // Eight bits for each of four channels match the 4 bytes a pixel of `rgba`, so rows can be
    // handed over without conversion.
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
                 PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < image.height; ++y) {
        png_write_row(png, image.rgba.data() + static_cast<std::size_t>(y) * image.width * 4);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

} // namespace pdf
