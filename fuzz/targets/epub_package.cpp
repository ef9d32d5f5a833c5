// fuzz-deps: corvane_reader_book
// What an ePub book brings to be read: its package document, its NCX or
// navigation contents and its media-overlay files. The first byte picks the
// file the rest of the input becomes; the other files of the small book stay
// valid. Every path the book keeps must lie inside its folder.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <unistd.h>

#include "reader/book/QBEpubParser.h"

namespace {

namespace fs = std::filesystem;

// The ids tie the book together: the spine names c1, whose media-overlay names o1, the SMIL file.
// The hrefs must match the file names written under OPS on each run.
const char* kOPF =
    "<?xml version=\"1.0\"?><package version=\"3.0\" unique-identifier=\"id\"><metadata>"
    "<dc:identifier id=\"id\">x</dc:identifier><dc:title>T</dc:title><meta name=\"cover\" content=\"c1\"/>"
    "<meta property=\"media:duration\" refines=\"#o1\">0:00:01</meta></metadata><manifest>"
    "<item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>"
    "<item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" properties=\"nav\"/>"
    "<item id=\"o1\" href=\"c1.smil\" media-type=\"application/smil+xml\"/>"
    "<item id=\"c1\" href=\"c1.xhtml\" media-type=\"application/xhtml+xml\" media-overlay=\"o1\"/></manifest>"
    "<spine><itemref idref=\"c1\"/></spine></package>";
// The target "c1.xhtml#a" exists: it is the paragraph with id "a" that BookFolder writes.
const char* kNCX = "<ncx><navMap><navPoint><navLabel><text>A</text></navLabel><content src=\"c1.xhtml#a\"/>"
                   "</navPoint></navMap></ncx>";
const char* kSMIL = "<smil><body><seq><par><text src=\"c1.xhtml#a\"/><audio src=\"a.mp3\" clipBegin=\"0\"/>"
                    "</par></seq></body></smil>";

// The stream is a temporary, so it is flushed and closed by the end of the statement and the
// parser later reads a complete file.
void put(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(text.data(), static_cast<std::streamsize>(text.size()));
}

// The book's folder for the run, removed when the process ends.
struct BookFolder {
    // The process id keeps fuzzers running side by side out of each other's folders. This member
    // must stay ahead of the next, which is initialised from it.
    fs::path base = fs::temp_directory_path() / ("corvane-fuzz-epub-" + std::to_string(::getpid()));
    fs::path book = base / "book.epub";
    BookFolder() {
        // These two files are written once because no mode replaces them.
        put(book / "META-INF" / "container.xml",
            "<container><rootfiles><rootfile full-path=\"OPS/package.opf\"/></rootfiles></container>");
        put(book / "OPS" / "c1.xhtml", "<html><body><p id=\"a\">a</p></body></html>");
    }
    ~BookFolder() {
        // With the error code, a failed removal is ignored instead of throwing out of a
        // destructor, which would end the process.
        std::error_code ec;
        fs::remove_all(base, ec);
    }
};

const fs::path& bookFolder() {
    // Destroyed at normal exit only; after an abort the folder stays on disk.
    static const BookFolder folder;
    return folder.book;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const fs::path& book = bookFolder();
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const int which = data[0] % 4;
    // All four files are rewritten on each run, so the previous input's file cannot linger. A
    // first byte of 5 gives 1: the input becomes toc.ncx and the rest get their defaults.
    put(book / "OPS" / "package.opf", which == 0 ? rest : std::string_view(kOPF));
    put(book / "OPS" / "toc.ncx", which == 1 ? rest : std::string_view(kNCX));
    put(book / "OPS" / "nav.xhtml", which == 2 ? rest : std::string_view("<html/>"));
    put(book / "OPS" / "c1.smil", which == 3 ? rest : std::string_view(kSMIL));

    corvane::QBEpubParser parser(book.parent_path());
    auto parsed = parser.parseBookFolder(book);
    // Refusing the book is an acceptable result; the checks below apply to parsed books.
    if (!parsed) return 0;
    // The closing slash stops a sibling such as "book.epub2" from matching as a prefix. The path
    // is canonical, so the parser's full paths must have symbolic links in the temporary folder
    // resolved too.
    const std::string root = fs::weakly_canonical(book).string() + "/";
    for (const auto& [href, resource] : (*parsed)->resources.resources) {
        // A resource with no full path fails as well, and is tested first so that the optional is
        // not read while empty.
        if (!resource->fullHref || resource->fullHref->rfind(root, 0) != 0) std::abort();
    }
    for (const auto& entry : *(*parsed)->flatTableOfContents) {
        (void)entry->title;
    }
    for (const auto& [href, file] : (*parsed)->smils.smils) {
        (void)corvane::QBSmilFile::parElementAfterTextSource(std::nullopt, file.data);
    }
    return 0;
}
