/*
 * Writes whole ePub files into a temporary folder, parses them with QBEpubParser and checks the
 * resulting book together with the files on disk. One test has pandoc make its books, the other
 * builds them from entries spelled out in the code. In both, the parse result is asserted before
 * it is dereferenced, and the spine is asserted before it is indexed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "reader/EpubFixtures.h"
#include "reader/book/QBEpubParser.h"
#include "support/TempDir.h"

// Books as the publishing tools and publishers make them open at their
// first chapter with their contents.

namespace corvane {
namespace {

namespace fs = std::filesystem;

// Needs a book whose flat table of contents is present, as it is dereferenced at once. An entry
// without a title becomes an empty string, so the list keeps one title per entry.
std::vector<std::string> tocTitles(const QBBook& book) {
    std::vector<std::string> titles;
    for (const auto& entry : *book.flatTableOfContents) titles.push_back(entry->title.value_or(""));
    return titles;
}

// Made by pandoc, in both of its ePub versions, from a small manual with a
// link between its chapters.
TEST(PublisherBooksTest, BooksMadeByPandoc) {
    // The shell returns a non-zero status when it cannot find the command, so machines without
    // pandoc skip this test instead of failing it.
    if (std::system("pandoc --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "pandoc is not installed";
    testsupport::TempDir tmp;
    // The two % lines are pandoc's title block and become the title and author checked below.
    // {#fire} fixes the id of the second heading, which the link in the first chapter points to.
    testsupport::writeFile(tmp / "book.md", "% Cabin Safety\n% Training Department\n\n# Evacuation\n\n"
                                            "Commands are shouted. See [fire](#fire).\n\n# Fire {#fire}\n\n"
                                            "Use the extinguisher.\n");
    for (const std::string format : {"epub3", "epub2"}) {
        const fs::path epub = tmp / (format + ".epub");
        // The cd happens in the child shell, so book.md is found without changing the working
        // directory of the test itself. The single quotes keep a path with spaces in one piece.
        const std::string command = "cd '" + tmp.str() + "' && pandoc book.md --metadata lang=en -t " + format +
                                    " -o '" + epub.string() + "' 2>/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0) << format;
        // Does not fail when the folder already exists, so the second format can pass through here
        // too.
        fs::create_directories(tmp / "books");
        QBEpubParser parser(tmp.path());
        auto parsed = parser.parseBook(epub.string(), false, (tmp / "books").string());
        ASSERT_TRUE(parsed.ok()) << format << ": " << parsed.error().debugDescription();
        // The first star opens the result, the second the pointer inside it. The reference depends
        // on parsed, which must stay in scope while book is used.
        const QBBook& book = **parsed;
        EXPECT_EQ(book.bookTitle(), "Cabin Safety") << format;
        EXPECT_EQ(book.leadAuthorName(), "Training Department") << format;
        EXPECT_EQ(book.version, format == "epub3" ? 3.0 : 2.0) << format;
        // The title page and one document per top-level heading make three, so index 2 below is
        // the Fire chapter. The assertion also guards that index.
        ASSERT_EQ(book.spine.spineReferences.size(), 3u) << format;
        EXPECT_TRUE(book.spine.spineReferences[0].resource->href->ends_with("title_page.xhtml")) << format;
        const auto titles = tocTitles(book);
        // Only a lower bound, and the titles are searched for below rather than compared by
        // position, so further entries in the contents do no harm.
        ASSERT_GE(titles.size(), 2u) << format;
        EXPECT_NE(std::find(titles.begin(), titles.end(), "Evacuation"), titles.end()) << format;
        EXPECT_NE(std::find(titles.begin(), titles.end(), "Fire"), titles.end()) << format;
        for (const auto& entry : *book.flatTableOfContents) {
            if (entry->title == "Fire") {
                ASSERT_TRUE(entry->resource) << format;
                // The contents and the spine must lead to the same resource for a chapter.
                EXPECT_EQ(entry->resource, book.spine.spineReferences[2].resource) << format;
            }
        }
        for (const auto& spine : book.spine.spineReferences) EXPECT_TRUE(fs::is_regular_file(*spine.resource->fullHref));
    }
}

// Shapes of publishers' books: vertical writing, fixed layout, embedded and
// obfuscated fonts, an SVG as a chapter of its own, a package one folder
// down and hrefs that climb out of its folder and back into the book.
TEST(PublisherBooksTest, PublishersShapesOpenAtTheirFirstChapter) {
    // Puts a package document together around the parts that differ between cases. spineAttributes
    // lands directly behind "<spine", so it has to begin with a space, as the
    // page-progression-direction argument does.
    const auto package = [](const std::string& meta, const std::string& items, const std::string& spine,
                            const std::string& spineAttributes = "") {
        return "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" "
               "unique-identifier=\"id\"><metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
               "<dc:identifier id=\"id\">x</dc:identifier><dc:title>T</dc:title><dc:language>ja</dc:language>" +
               meta + "</metadata><manifest>" + items + "</manifest><spine" + spineAttributes + ">" + spine +
               "</spine></package>";
    };
    const std::string chapter = "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>c</title></head>"
                                "<body><p>text</p></body></html>";
    // firstChapter is the href as the manifest writes it, relative to the package, not the path in
    // the archive: item/xhtml/p-001.xhtml is expected as "xhtml/p-001.xhtml".
    struct Case {
        const char* what;
        fixtures::EpubEntries entries;
        std::string firstChapter;
    };
    // Each book lists mimetype first, as the ePub container format asks. The packages lie at
    // different depths, so hrefs must be resolved from the package's folder: "../images/cover.svg"
    // seen from OPS/pkg is OPS/images/cover.svg. The fonts are filler bytes, because that case is
    // only about the book opening with such files and an encryption.xml present.
    const std::vector<Case> cases = {
        {"vertical writing, right to left",
         {{"mimetype", "application/epub+zip"},
          {"META-INF/container.xml", fixtures::containerXML("item/standard.opf")},
          {"item/standard.opf",
           package("", "<item id=\"css\" href=\"style/vertical.css\" media-type=\"text/css\"/>"
                       "<item id=\"p1\" href=\"xhtml/p-001.xhtml\" media-type=\"application/xhtml+xml\"/>",
                   "<itemref idref=\"p1\"/>", " page-progression-direction=\"rtl\"")},
          {"item/style/vertical.css", "html { writing-mode: vertical-rl; -epub-writing-mode: vertical-rl; }"},
          {"item/xhtml/p-001.xhtml", chapter}},
         "xhtml/p-001.xhtml"},
        {"fixed layout",
         {{"mimetype", "application/epub+zip"},
          {"META-INF/container.xml", fixtures::containerXML("OEBPS/content.opf")},
          {"OEBPS/content.opf",
           package("<meta property=\"rendition:layout\">pre-paginated</meta>"
                   "<meta property=\"rendition:spread\">landscape</meta>",
                   "<item id=\"page1\" href=\"page1.xhtml\" media-type=\"application/xhtml+xml\" "
                   "properties=\"rendition:page-spread-right\"/>",
                   "<itemref idref=\"page1\" properties=\"page-spread-right\"/>")},
          {"OEBPS/page1.xhtml", "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><meta name=\"viewport\" "
                                "content=\"width=1200, height=1600\"/></head><body><img src=\"p.png\"/></body></html>"}},
         "page1.xhtml"},
        {"embedded and obfuscated fonts",
         {{"mimetype", "application/epub+zip"},
          {"META-INF/container.xml", fixtures::containerXML("OEBPS/content.opf")},
          {"META-INF/encryption.xml",
           "<encryption xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\" "
           "xmlns:enc=\"http://www.w3.org/2001/04/xmlenc#\"><enc:EncryptedData><enc:EncryptionMethod "
           "Algorithm=\"http://www.idpf.org/2008/embedding\"/><enc:CipherData><enc:CipherReference "
           "URI=\"OEBPS/fonts/obfuscated.otf\"/></enc:CipherData></enc:EncryptedData></encryption>"},
          {"OEBPS/content.opf",
           package("", "<item id=\"f1\" href=\"fonts/plain.ttf\" media-type=\"application/x-font-ttf\"/>"
                       "<item id=\"f2\" href=\"fonts/obfuscated.otf\" media-type=\"application/vnd.ms-opentype\"/>"
                       "<item id=\"c1\" href=\"text/c1.xhtml\" media-type=\"application/xhtml+xml\"/>",
                   "<itemref idref=\"c1\"/>")},
          {"OEBPS/fonts/plain.ttf", std::string(256, '\x01')},
          {"OEBPS/fonts/obfuscated.otf", std::string(256, '\x7f')},
          {"OEBPS/text/c1.xhtml", chapter}},
         "text/c1.xhtml"},
        {"an SVG first in the reading order, hrefs climbing back into the book",
         {{"mimetype", "application/epub+zip"},
          {"META-INF/container.xml", fixtures::containerXML("OPS/pkg/book.opf")},
          {"OPS/pkg/book.opf",
           package("", "<item id=\"cover\" href=\"../images/cover.svg\" media-type=\"image/svg+xml\"/>"
                       "<item id=\"c1\" href=\"../text/c1.xhtml\" media-type=\"application/xhtml+xml\"/>",
                   "<itemref idref=\"cover\"/><itemref idref=\"c1\"/>")},
          {"OPS/images/cover.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>"},
          {"OPS/text/c1.xhtml", chapter}},
         "../images/cover.svg"},
    };
    testsupport::TempDir tmp;
    // Numbers the files book0.epub to book3.epub, which keeps the books apart in the one temporary
    // folder they share.
    int n = 0;
    for (const Case& c : cases) {
        const fs::path epub = tmp / ("book" + std::to_string(n++) + ".epub");
        // An ASSERT returns from the test function, so a book that cannot be written or parsed
        // also ends the run for the cases after it; the EXPECT checks let them go on.
        ASSERT_TRUE(fixtures::writeEpub(epub, c.entries).ok()) << c.what;
        QBEpubParser parser(tmp.path());
        auto parsed = parser.parseBook(epub.string(), false, tmp.str());
        ASSERT_TRUE(parsed.ok()) << c.what << ": " << parsed.error().debugDescription();
        const QBBook& book = **parsed;
        ASSERT_FALSE(book.spine.spineReferences.empty()) << c.what;
        // The href keeps its climbing form "../images/cover.svg" in the last case; only fullHref,
        // checked next, has to name a real file.
        EXPECT_EQ(book.spine.spineReferences[0].resource->href, c.firstChapter) << c.what;
        EXPECT_TRUE(fs::is_regular_file(*book.spine.spineReferences[0].resource->fullHref)) << c.what;
        for (const auto& [href, resource] : book.resources.resources) {
            // Compares text, so both sides need the same form: weakly_canonical resolves symbolic
            // links, as a temporary folder may contain, and does not require the whole path to
            // exist. For the last book each path must begin with the temporary folder followed by
            // book3.epub, even where the href starts with "../".
            EXPECT_TRUE(resource->fullHref->starts_with(fs::weakly_canonical(tmp / epub.filename()).string()))
                << c.what << ": " << href;
        }
    }
}

} // namespace
} // namespace corvane
