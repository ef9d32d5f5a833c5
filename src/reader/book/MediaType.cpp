/*
 * Keeps one ordered table of media types and answers questions against it: by fixed position, by
 * type name or by file extension. The named accessors return references into that table, so they
 * stay valid for the rest of the program, while the two lookups hand out copies. Lookups walk the
 * table from the front and stop at the first match, so the order of entries is part of the
 * behaviour.
 */
#include "reader/book/MediaType.h"

namespace corvane {

const std::vector<MediaType>& MediaType::knownTypes() {
    // Built once; function-local statics start safely from any thread.
    static const std::vector<MediaType> table = {
        {"application/xhtml+xml", "xhtml", {"htm", "html", "xhtml", "xml"}},
        {"application/epub+zip", "epub", {}},
        {"application/x-dtbncx+xml", "ncx", {}},
        {"application/oebps-package+xml", "opf", {}},
        {"image/jpeg", "jpg", {"jpg", "jpeg"}},
        {"image/png", "png", {}},
        {"image/gif", "gif", {}},
        {"text/javascript", "js", {}},
        {"text/css", "css", {}},
        {"image/svg+xml", "svg", {}},
        {"application/x-font-ttf", "ttf", {}},
        {"application/x-font-truetype", "ttf", {}},
        {"application/x-truetype-font", "ttf", {}},
        {"application/vnd.ms-opentype", "otf", {}},
        {"application/font-woff", "woff", {}},
        {"audio/mpeg", "mp3", {}},
        {"audio/mp4", "mp4", {}},
        {"audio/ogg", "ogg", {}},
        {"application/smil+xml", "smil", {}},
        {"application/adobe-page-template+xml", "xpgt", {}},
        {"application/pls+xml", "pls", {}},
    };
    return table;
}

// Each accessor picks its entry by position, so a type inserted in the middle of the table shifts
// those after it; add new ones at the end. Positions 11 and 12 are further names for ttf without
// an accessor, which is why otf is 13.
const MediaType& MediaType::xhtml() { return knownTypes()[0]; }
const MediaType& MediaType::epub() { return knownTypes()[1]; }
const MediaType& MediaType::ncx() { return knownTypes()[2]; }
const MediaType& MediaType::opf() { return knownTypes()[3]; }
const MediaType& MediaType::jpg() { return knownTypes()[4]; }
const MediaType& MediaType::png() { return knownTypes()[5]; }
const MediaType& MediaType::gif() { return knownTypes()[6]; }
const MediaType& MediaType::javascript() { return knownTypes()[7]; }
const MediaType& MediaType::css() { return knownTypes()[8]; }
const MediaType& MediaType::svg() { return knownTypes()[9]; }
const MediaType& MediaType::ttf() { return knownTypes()[10]; }
const MediaType& MediaType::otf() { return knownTypes()[13]; }
const MediaType& MediaType::woff() { return knownTypes()[14]; }
const MediaType& MediaType::mp3() { return knownTypes()[15]; }
const MediaType& MediaType::mp4() { return knownTypes()[16]; }
const MediaType& MediaType::ogg() { return knownTypes()[17]; }
const MediaType& MediaType::smil() { return knownTypes()[18]; }

std::string MediaType::pathExtension(std::string_view fileName) {
    const auto slash = fileName.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? fileName : fileName.substr(slash + 1);
    // Searching after the last slash keeps a dot in a folder name out: "a.b/c" gives empty text,
    // "x/ch.1.html" gives "html".
    const auto dot = last.rfind('.');
    // A leading dot names a hidden file, not an extension.
    if (dot == std::string_view::npos || dot == 0) return {};
    return std::string(last.substr(dot + 1));
}

MediaType MediaType::forName(std::string_view name, std::optional<std::string_view> fileName) {
    for (const MediaType& type : knownTypes()) {
        if (type.name == name) return type;
    }
    // An unknown "font/x" with "a.otf" becomes {"font/x", "otf", {}}, which does not compare equal
    // to otf() although the extension agrees.
    return MediaType{std::string(name), fileName ? pathExtension(*fileName) : std::string(), {}};
}

std::optional<MediaType> MediaType::forFileName(std::string_view fileName) {
    const std::string extension = pathExtension(fileName);
    // "cover.jpeg" yields "jpeg", which the jpg entry's list holds, so that entry is returned.
    for (const MediaType& type : knownTypes()) {
        for (const std::string& candidate : type.extensions) {
            if (candidate == extension) return type;
        }
    }
    return std::nullopt;
}

} // namespace corvane
