/*
 * Takes pictures made here through reading, layout with text and writing, then opens and renders
 * the PDF to see where things landed. Reading is also tried on malformed or unsupported pictures,
 * and the text measuring calls are held to limits. Layout positions count from the top-left, and
 * rendering at scale 1.0 makes them pixel positions too.
 */
#include <gtest/gtest.h>

#include "base/FileManager.h"
#include "pdf/Document.h"
#include "pdf/PageWriter.h"
#include "support/TempDir.h"

using pdf::PageWriter;

namespace {

// A PNG of one colour, with a transparent left half when asked.
std::filesystem::path writePNG(const std::filesystem::path& path, int width, int height, std::uint8_t red,
                               bool transparentHalf = false) {
    pdf::Image image{width, height, {}};
    image.rgba.resize(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Four bytes per pixel, row after row: with width 40, x 2 and y 1 start at (40 + 2) *
            // 4 = 168.
            auto* p = &image.rgba[(static_cast<std::size_t>(y) * width + x) * 4];
            p[0] = red;
            p[1] = 0;
            p[2] = 0;
            // For width 40, x 0 to 19 gets alpha 0 and 20 to 39 gets 255. The clear pixels keep
            // their red value, so drawing that ignored alpha would show up.
            p[3] = transparentHalf && x < width / 2 ? 0 : 255;
        }
    }
    auto png = pdf::encodePNG(image);
    EXPECT_TRUE(png.ok());
    testsupport::writeFile(path, std::string(png->begin(), png->end()));
    return path;
}

// The result points into the image's own buffer, so the image must outlive it, and x and y must
// lie inside the image.
const std::uint8_t* pixel(const pdf::Image& image, int x, int y) {
    return &image.rgba[(static_cast<std::size_t>(y) * image.width + x) * 4];
}

} // namespace

// Pictures land where their top-left corner is given, text stays text, and
// every page keeps its own size.
TEST(PageWriterTest, PlacesPicturesAndTextFromTheTopLeft) {
    testsupport::TempDir dir;
    auto red = PageWriter::readPicture(writePNG(dir / "red.png", 40, 20, 255));
    auto half = PageWriter::readPicture(writePNG(dir / "half.png", 40, 20, 200, true));
    ASSERT_TRUE(red.ok()) << red.error().debugDescription();
    ASSERT_TRUE(half.ok());
    EXPECT_EQ(red->width(), 40);
    EXPECT_EQ(red->height(), 20);

    std::vector<PageWriter::Page> pages(2);
    // The red picture covers x 10 to 50 and y 30 to 50; the other covers x 50 to 90 and is opaque
    // from 70. Parentheses and backslash are special inside a PDF string, yet must read back
    // unchanged.
    pages[0] = {300, 80, {{"Weather (METAR) \\ Zürich", PageWriter::Font::Bold, 14, 5, 2}}, {{*red, 10, 30}, {*half, 50, 30}}};
    pages[1] = {200, 40, {{"Updated: 2024-03-05 11:30", PageWriter::Font::Regular, 14, 0, 10}}, {}};
    const auto target = dir / "out.pdf";
    ASSERT_TRUE(PageWriter::write(pages, target).ok());

    auto doc = pdf::Document::open(target);
    ASSERT_TRUE(doc.ok());
    ASSERT_EQ((*doc)->pageCount(), 2);
    EXPECT_EQ((*doc)->pageInfo(0)->mediaBox, (pdf::Rect{0, 0, 300, 80}));
    EXPECT_EQ((*doc)->pageInfo(1)->mediaBox, (pdf::Rect{0, 0, 200, 40}));
    EXPECT_NE((*doc)->pageText(0)->find("Weather (METAR) \\ Zürich"), std::string::npos) << *(*doc)->pageText(0);
    EXPECT_NE((*doc)->pageText(1)->find("Updated: 2024-03-05 11:30"), std::string::npos);

    auto drawn = (*doc)->renderPage(0, 1.0);
    ASSERT_TRUE(drawn.ok());
    EXPECT_EQ(pixel(*drawn, 30, 40)[0], 255);  // inside the red picture
    // White also has 255 in red, so the green value is what tells the picture from the bare page.
    EXPECT_EQ(pixel(*drawn, 30, 40)[1], 0);
    EXPECT_EQ(pixel(*drawn, 30, 60)[1], 255);  // below it: white page
    EXPECT_EQ(pixel(*drawn, 55, 40)[1], 255);  // the transparent half shows the page
    EXPECT_EQ(pixel(*drawn, 80, 40)[0], 200);  // the opaque half
    EXPECT_EQ(pixel(*drawn, 80, 40)[1], 0);

    EXPECT_FALSE(PageWriter::write({}, dir / "none.pdf").ok());
    EXPECT_FALSE(base::FileManager::fileExists(dir / "none.pdf"));
}

TEST(PageWriterTest, ReadsOnlyPNGAndJPEGItCanPlace) {
    testsupport::TempDir dir;
    // A JPEG's size comes from its frame header; its data goes into the file as it is.
    const char header[] = "\xFF\xD8"
                          "\xFF\xE0\x00\x04\x00\x00"                             // an application segment
                          "\xFF\xC2\x00\x0B\x08\x01\x2C\x01\x90\x03\x01\x11\x00" // progressive, 400 x 300, RGB
                          "\xFF\xD9";
    // The bytes contain zeros, so the length is passed explicitly; the minus 1 drops the literal's
    // closing zero.
    const std::string jpeg(header, sizeof header - 1);
    testsupport::writeFile(dir / "p.jpg", jpeg);
    auto picture = PageWriter::readPicture(dir / "p.jpg");
    ASSERT_TRUE(picture.ok()) << picture.error().debugDescription();
    EXPECT_EQ(picture->width(), 400);
    EXPECT_EQ(picture->height(), 300);

    // The JPEG cases are a segment that ends before its stated length, four colour components,
    // sides of 65535, and a scan with no frame header before it to give a size. The last PNG has a
    // valid signature but stops inside its first chunk.
    const std::vector<std::pair<const char*, std::string>> refused = {
        {"truncated.jpg", std::string("\xFF\xD8\xFF\xC0\x00\x20\x08", 7)},
        {"cmyk.jpg", std::string("\xFF\xD8\xFF\xC0\x00\x0B\x08\x00\x10\x00\x10\x04\x01\x11\x00", 15)},
        {"huge.jpg", std::string("\xFF\xD8\xFF\xC0\x00\x0B\x08\xFF\xFF\xFF\xFF\x03\x01\x11\x00", 15)},
        {"scan-first.jpg", std::string("\xFF\xD8\xFF\xDA\x00\x02", 6)},
        {"text.png", "not a picture"},
        {"broken.png", std::string("\x89PNG\r\n\x1a\n\x00\x00\x00\x0DIHDR", 16)},
    };
    for (const auto& [name, bytes] : refused) {
        testsupport::writeFile(dir / name, bytes);
        EXPECT_FALSE(PageWriter::readPicture(dir / name).ok()) << name;
    }
    EXPECT_FALSE(PageWriter::readPicture(dir / "missing.png").ok());
}

TEST(PageWriterTest, MeasuresAndFitsText) {
    const double full = PageWriter::textWidth("Updated: 2024-03-05 11:30", PageWriter::Font::Regular, 14);
    EXPECT_GT(full, 150);
    EXPECT_LT(full, 200);
    EXPECT_GT(PageWriter::textWidth("Mm", PageWriter::Font::Bold, 14), PageWriter::textWidth("Mm", PageWriter::Font::Regular, 14));
    EXPECT_NEAR(PageWriter::lineHeight(PageWriter::Font::Regular, 14), 12.95, 0.01);

    EXPECT_EQ(PageWriter::fitText("short", PageWriter::Font::Regular, 14, 200, false), "short");
    auto head = PageWriter::fitText("Operational Flight Plan", PageWriter::Font::Bold, 14, 60, false);
    // Being found at position 0 makes head a plain prefix: with the last argument false the end is
    // cut and no ellipsis is added.
    EXPECT_EQ(std::string("Operational Flight Plan").rfind(head, 0), 0u);
    EXPECT_LE(PageWriter::textWidth(head, PageWriter::Font::Bold, 14), 60);
    EXPECT_GT(head.size(), 2u);
    auto tail = PageWriter::fitText("Updated: 2024-03-05 11:30", PageWriter::Font::Regular, 14, 80, true);
    // With true the start is cut instead, and these three bytes are the UTF-8 ellipsis that
    // replaces it.
    EXPECT_EQ(tail.rfind("\xE2\x80\xA6", 0), 0u);
    EXPECT_EQ(tail.substr(tail.size() - 5), "11:30");
    EXPECT_LE(PageWriter::textWidth(tail, PageWriter::Font::Regular, 14), 80);
    // Cuts fall between characters, never inside one.
    auto accented = PageWriter::fitText("ééééééé", PageWriter::Font::Regular, 14, 20, false);
    // Each é takes two bytes in UTF-8, so an odd length would mean half a character.
    EXPECT_EQ(accented.size() % 2, 0u);
    EXPECT_EQ(PageWriter::fitText("anything", PageWriter::Font::Regular, 14, 0, true), "");
}
