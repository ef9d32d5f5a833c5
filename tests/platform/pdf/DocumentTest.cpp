/*
 * Tests pdf::Document on small PDF files that makePdf writes into a folder of the test's own. A
 * test describes pages, outline or password, opens the result by path or from its bytes, and then
 * asks for text, sizes, outline, search hits or pictures. Answers come as results that hold a
 * value or an error, so success is asserted before a value is used where a failure would otherwise
 * be hard to read. The later tests feed in damaged, oversized and locked files, where the kind of
 * error matters as much as the refusal.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "PdfFixtures.h"
#include "base/FileManager.h"
#include "pdf/Document.h"
#include "pdf/PdfError.h"
#include "support/TempDir.h"

using pdf::Document;
using pdf::OutlineItem;
using pdftest::FixtureOptions;
using pdftest::FixturePage;
using pdftest::OutlineDest;
using pdftest::OutlineLoop;
using pdftest::makePdf;

namespace {

class DocumentTest : public ::testing::Test {
protected:
    testsupport::TempDir dir;

    // Always writes the same file name, so a second call in one test replaces the first file. The
    // search test relies on these texts: "beta" occurs twice and on the middle page only, "page"
    // once on each.
    std::filesystem::path threePages(const FixtureOptions& options = {}) {
        auto path = dir / "three.pdf";
        makePdf(path, {{.text = "Alpha page"}, {.text = "Beta page, beta again"}, {.text = "Gamma page"}}, options);
        return path;
    }
};

TEST_F(DocumentTest, ReadsPageCountAndTextOfEveryPage) {
    auto doc = Document::open(threePages());
    ASSERT_TRUE(doc.ok()) << doc.error().debugDescription();
    EXPECT_EQ((*doc)->pageCount(), 3);
    EXPECT_FALSE((*doc)->isEncrypted());
    // Dropping the caches after every page must not lose or mix up text.
    const char* expected[] = {"Alpha page", "Beta page, beta again", "Gamma page"};
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE((*doc)->dropCaches(true).ok());
        auto text = (*doc)->pageText(i);
        ASSERT_TRUE(text.ok());
        EXPECT_NE(text->find(expected[i]), std::string::npos) << *text;
        // This word is in none of the texts above; makePdf puts it on each page itself.
        EXPECT_NE(text->find("Footnote"), std::string::npos);
    }
    // Pages count from 0, so 3 is the first index past the end.
    auto outside = (*doc)->pageText(3);
    ASSERT_FALSE(outside.ok());
    EXPECT_TRUE(outside.error().is(pdf::kPDFErrorDomain, pdf::kPDFPageRangeError));
    EXPECT_FALSE((*doc)->pageText(-1).ok());
}

TEST_F(DocumentTest, ReadsTheSameFromBytes) {
    auto bytes = makePdf(dir / "a.pdf", {{.text = "From memory"}});
    auto doc = Document::openData(base::byteView(bytes));
    ASSERT_TRUE(doc.ok());
    EXPECT_TRUE((*doc)->path().empty());
    EXPECT_NE((*doc)->pageText(0)->find("From memory"), std::string::npos);
    // There is no path to read from again, so the document must still reach its bytes after the
    // caches are dropped.
    EXPECT_TRUE((*doc)->dropCaches().ok());
    EXPECT_NE((*doc)->pageText(0)->find("From memory"), std::string::npos);
}

TEST_F(DocumentTest, PageSizeAndRotation) {
    auto path = dir / "sizes.pdf";
    makePdf(path, {{.text = "a", .width = 400, .height = 300}, {.text = "b", .width = 200, .height = 500, .rotate = 90}});
    auto doc = Document::open(path);
    ASSERT_TRUE(doc.ok());
    auto first = (*doc)->pageInfo(0);
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(first->mediaBox, (pdf::Rect{0, 0, 400, 300}));
    EXPECT_EQ(first->rotation, 0);
    auto second = (*doc)->pageInfo(1);
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second->rotation, 90);
    // The page is 200 wide and 500 high before its quarter turn, so the displayed sides are
    // swapped.
    EXPECT_EQ(second->displayWidth(), 500);
    EXPECT_EQ(second->displayHeight(), 200);
    EXPECT_FALSE((*doc)->pageInfo(2).ok());
}

TEST_F(DocumentTest, OutlineWithPagesChildrenAndDepthLimit) {
    FixtureOptions options;
    // Each entry is a title, a page index and its children. Intro, Scope and Deep form one chain
    // of three levels, and End stands beside Intro.
    options.outline = {{"Intro", 0, {{"Scope", 1, {{"Deep", 2, {}}}}}}, {"End", 2, {}}};
    auto doc = Document::open(threePages(options));
    ASSERT_TRUE(doc.ok());
    auto outline = (*doc)->outline();
    ASSERT_TRUE(outline.ok()) << outline.error().debugDescription();
    ASSERT_EQ(outline->size(), 2u);
    EXPECT_EQ((*outline)[0].title, "Intro");
    EXPECT_EQ((*outline)[0].pageIndex, 0);
    ASSERT_EQ((*outline)[0].children.size(), 1u);
    EXPECT_EQ((*outline)[0].children[0].title, "Scope");
    EXPECT_EQ((*outline)[0].children[0].pageIndex, 1);
    EXPECT_EQ((*outline)[0].children[0].children.at(0).pageIndex, 2);
    EXPECT_EQ((*outline)[1].title, "End");
    EXPECT_EQ((*outline)[1].pageIndex, 2);

    // The limit counts levels from the top: 2 keeps Intro and Scope and drops Deep. A limit of 0
    // gives an empty list, not an error.
    auto shallow = (*doc)->outline(2);
    ASSERT_TRUE(shallow.ok());
    EXPECT_EQ((*shallow)[0].children.size(), 1u);
    EXPECT_TRUE((*shallow)[0].children[0].children.empty());
    EXPECT_TRUE((*doc)->outline(0)->empty());
}

TEST_F(DocumentTest, OutlineEntriesFindTheirPageHoweverTheyNameIt) {
    FixtureOptions options;
    // The two name-tree entries lead to different pages, so a lookup that always found the same
    // name would be noticed. The last entry has a destination that cannot be resolved: it must
    // stay in the list, without a page index.
    options.outline = {{"Array", 1, {}, OutlineDest::Array},
                       {"GoTo", 2, {}, OutlineDest::GoTo},
                       {"Name", 1, {}, OutlineDest::Name},
                       {"TreeA", 2, {}, OutlineDest::NameTree},
                       {"TreeB", 0, {}, OutlineDest::NameTree},
                       {"Unknown", 1, {}, OutlineDest::Unknown}};
    auto doc = Document::open(threePages(options));
    ASSERT_TRUE(doc.ok());
    auto outline = (*doc)->outline();
    ASSERT_TRUE(outline.ok()) << outline.error().debugDescription();
    std::vector<std::pair<std::string, std::optional<int>>> pages;
    for (const auto& item : *outline) {
        pages.emplace_back(item.title, item.pageIndex);
    }
    const std::vector<std::pair<std::string, std::optional<int>>> expected = {
        {"Array", 1}, {"GoTo", 2}, {"Name", 1}, {"TreeA", 2}, {"TreeB", 0}, {"Unknown", std::nullopt}};
    EXPECT_EQ(pages, expected);
}

TEST_F(DocumentTest, DamagedOutlineLinksListEachEntryOnce) {
    // Entries as the outline lists them, depth first: title and nesting level.
    const struct {
        OutlineLoop loop;
        // End is missing from the second list because an entry that is its own /Next no longer
        // links to the one after it. What cannot be reached is left out, and the rest is still
        // listed.
        std::vector<std::pair<std::string, int>> entries;
    } cases[] = {
        {OutlineLoop::ChildListsParent, {{"Loop", 0}, {"Back", 1}, {"End", 0}}},
        // An entry that is its own /Next once hung the reader until memory ran out.
        {OutlineLoop::NextIsSelf, {{"Loop", 0}, {"Back", 1}}},
        {OutlineLoop::SharedChild, {{"Loop", 0}, {"Back", 1}, {"End", 0}}},
    };
    for (const auto& c : cases) {
        // Adds the kind of loop to failure messages, which would otherwise not tell the cases
        // apart.
        SCOPED_TRACE(static_cast<int>(c.loop));
        FixtureOptions options;
        options.outline = {{"Loop", 0, {{"Back", 1, {}}}}, {"End", 2, {}}};
        options.outlineLoop = c.loop;
        auto doc = Document::open(threePages(options));
        ASSERT_TRUE(doc.ok());
        auto outline = (*doc)->outline();
        ASSERT_TRUE(outline.ok()) << outline.error().debugDescription();
        std::vector<std::pair<std::string, int>> listed;
        // Visits an entry before its children, as the expected lists are written. It is a
        // std::function because the lambda has to call itself by name.
        std::function<void(const std::vector<OutlineItem>&, int)> walk = [&](const auto& items, int level) {
            for (const auto& item : items) {
                listed.emplace_back(item.title, level);
                walk(item.children, level + 1);
            }
        };
        walk(*outline, 0);
        EXPECT_EQ(listed, c.entries);
        // The damaged links must not cost the child its own page.
        EXPECT_EQ((*outline)[0].children.at(0).pageIndex, 1);
    }
}

TEST_F(DocumentTest, NoOutlineIsAnEmptyList) {
    auto doc = Document::open(threePages());
    ASSERT_TRUE(doc.ok());
    auto outline = (*doc)->outline();
    // A document without an outline is a normal case and must not be reported as an error.
    ASSERT_TRUE(outline.ok());
    EXPECT_TRUE(outline->empty());
}

TEST_F(DocumentTest, SearchFindsEveryPlaceWithItsPage) {
    auto doc = Document::open(threePages());
    ASSERT_TRUE(doc.ok());
    // Case is ignored unless the second argument asks for an exact match, which is why the same
    // word finds nothing further down. The third argument caps the number of hits.
    auto hits = (*doc)->search("BETA");
    ASSERT_TRUE(hits.ok());
    ASSERT_EQ(hits->size(), 2u);
    for (const auto& hit : *hits) {
        EXPECT_EQ(hit.pageIndex, 1);
        // The line is 100 points below the top of a 792-point page.
        EXPECT_GT(hit.rect.width, 0);
        // Hit rectangles are measured from the top of the page downwards, so the lower edge lies
        // near 100. Measured from the bottom, as PDF itself does, the line would be at about 692.
        EXPECT_NEAR(hit.rect.y + hit.rect.height, 100, 12);
    }
    // Both hits are on one line, and the left one has to come first.
    EXPECT_LT((*hits)[0].rect.x, (*hits)[1].rect.x);
    EXPECT_TRUE((*doc)->search("BETA", true)->empty());
    EXPECT_EQ((*doc)->search("page", false, 2)->size(), 2u);
    EXPECT_EQ((*doc)->search("page")->size(), 3u);
    // An empty search text is an error, which sets it apart from a search without hits.
    EXPECT_FALSE((*doc)->search("").ok());
}

TEST_F(DocumentTest, RendersPagesAndThumbnailsAtTheirSize) {
    auto path = dir / "render.pdf";
    makePdf(path, {{.text = "Drawn"}, {.text = "Turned", .width = 200, .height = 400, .rotate = 90}});
    auto doc = Document::open(path);
    ASSERT_TRUE(doc.ok());
    // At scale 1 a point is one pixel, so a page of 612 by 792 points at 0.5 gives 306 by 396.
    auto image = (*doc)->renderPage(0, 0.5);
    ASSERT_TRUE(image.ok()) << image.error().debugDescription();
    EXPECT_EQ(image->width, 306);
    EXPECT_EQ(image->height, 396);
    // Four bytes per pixel and no padding at the end of a row.
    ASSERT_EQ(image->rgba.size(), 306u * 396u * 4u);
    // White paper, opaque, with some dark text pixels.
    EXPECT_EQ(image->rgba[0], 255);
    EXPECT_EQ(image->rgba[3], 255);
    bool dark = false;
    for (std::size_t i = 0; i < image->rgba.size(); i += 4) {
        // Steps from pixel to pixel and looks at the red byte only, which is enough to tell dark
        // text from white paper.
        dark = dark || image->rgba[i] < 100;
    }
    EXPECT_TRUE(dark);

    auto turned = (*doc)->renderPage(1, 1.0);
    ASSERT_TRUE(turned.ok());
    // The page is 200 by 400 with a quarter turn, and the picture has to show it turned.
    EXPECT_EQ(turned->width, 400);
    EXPECT_EQ(turned->height, 200);

    auto thumb = (*doc)->thumbnail(0, 100);
    ASSERT_TRUE(thumb.ok());
    // The given size is that of the longer side. The other keeps the proportion: 100 * 612 / 792
    // is about 77.3.
    EXPECT_EQ(thumb->height, 100);
    EXPECT_NEAR(thumb->width, 77, 1);

    auto png = (*doc)->renderPagePNG(0, 0.25);
    ASSERT_TRUE(png.ok());
    ASSERT_GT(png->size(), 8u);
    // A PNG file starts with a byte outside ASCII followed by these three letters, so the
    // comparison begins at the second byte.
    EXPECT_EQ(std::string(png->begin() + 1, png->begin() + 4), "PNG");
}

TEST_F(DocumentTest, RefusesPicturesThatCannotBeMade) {
    auto doc = Document::open(threePages());
    ASSERT_TRUE(doc.ok());
    // NaN needs a case of its own, because a test such as "scale <= 0" is false for it. A scale of
    // 1000 is a proper number, but the picture would be 612,000 by 792,000 pixels, so the failure
    // is one of rendering and not of the argument.
    struct Case {
        int page;
        double scale;
        long code;
    } cases[] = {
        {0, 0, pdf::kPDFInvalidArgumentError},       {0, -1, pdf::kPDFInvalidArgumentError},
        {0, std::nan(""), pdf::kPDFInvalidArgumentError}, {0, 1000, pdf::kPDFRenderError},
        {5, 1, pdf::kPDFPageRangeError},
    };
    for (const auto& c : cases) {
        auto image = (*doc)->renderPage(c.page, c.scale);
        ASSERT_FALSE(image.ok()) << c.scale;
        EXPECT_EQ(image.error().code(), c.code) << c.scale;
    }
    EXPECT_FALSE((*doc)->thumbnail(0, 0).ok());
}

TEST_F(DocumentTest, BrokenFilesGiveErrors) {
    // A sound file to cut pieces from: PDF keeps its cross-reference data at the end, so both
    // shortened versions below lose it.
    auto good = makePdf(dir / "good.pdf", {{.text = "Alpha"}, {.text = "Beta"}});
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"text", "this is not a PDF at all\n"},
        {"header only", "%PDF-1.7\n"},
        {"first half", good.substr(0, good.size() / 2)},
        {"first tenth", good.substr(0, good.size() / 10)},
        {"garbage after header", "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n" + std::string(500, '\xff')},
    };
    for (const auto& c : cases) {
        auto path = dir / "broken.pdf";
        testsupport::writeFile(path, c.bytes);
        auto doc = Document::open(path);
        ASSERT_FALSE(doc.ok()) << c.name;
        EXPECT_TRUE(doc.error().is(pdf::kPDFErrorDomain, pdf::kPDFDamagedError)) << c.name;
        // The message has to name the file, so that a user with several documents can tell which
        // one is broken.
        EXPECT_NE(doc.error().localizedDescription().find("broken.pdf"), std::string::npos);
        // The same bytes must be refused without a file behind them.
        EXPECT_FALSE(Document::openData(base::byteView(c.bytes)).ok()) << c.name;
    }
    auto missing = Document::open(dir / "missing.pdf");
    ASSERT_FALSE(missing.ok());
    // A file that is not there is a file system error and must not be taken for a damaged PDF.
    EXPECT_EQ(missing.error().domain(), base::kCocoaErrorDomain);
}

// A few bytes that name a huge object number would make the parser build,
// and copy for every page, a table of millions of entries.
TEST_F(DocumentTest, RefusesFilesNamingFarMoreObjectsThanTheyHold) {
    // A one-page document in three objects, shared by the cases so that they differ only in what
    // follows it.
    const std::string page = "1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
                             "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
                             "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >> endobj\n";
    // The huge number sits in a different place each time: in an object's header, in the trailer's
    // /Size and in the entry count of a cross-reference section. A check of just one of them would
    // let the others through.
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"object header", "%PDF-1.4\n" + page + "9265358 0 obj << /Title (End) >> endobj\n%%EOF\n"},
        {"trailer size", "%PDF-1.4\n" + page + "trailer << /Size 50000000 /Root 1 0 R >>\n%%EOF\n"},
        {"cross-reference section", "%PDF-1.4\n" + page + "xref\n0 40000000\n0000000000 65535 f \n%%EOF\n"},
    };
    for (const auto& c : cases) {
        auto path = dir / "huge.pdf";
        testsupport::writeFile(path, c.bytes);
        auto fromFile = Document::open(path);
        auto fromBytes = Document::openData(base::byteView(c.bytes));
        // Both ways of opening need the check, so each case goes through the two of them.
        for (auto* doc : {&fromFile, &fromBytes}) {
            ASSERT_FALSE(doc->ok()) << c.name;
            EXPECT_TRUE(doc->error().is(pdf::kPDFErrorDomain, pdf::kPDFDamagedError)) << c.name;
        }
    }
    // A large document and a small one whose numbering has gaps still open.
    std::vector<FixturePage> many(400, FixturePage{.text = "Page"});
    // Here the many objects are really in the file, so their number alone must not lead to a
    // refusal.
    auto large = makePdf(dir / "large.pdf", many);
    EXPECT_TRUE(Document::open(dir / "large.pdf").ok());
    EXPECT_TRUE(Document::openData(base::byteView(large)).ok());
    // Four objects with the highest numbered 900000, and /Size one more than that as the format
    // asks. Gaps of this extent are accepted, while the 9265358 above, in a file about as small,
    // is not.
    const std::string gaps = "%PDF-1.4\n" + page + "900000 0 obj << /Title (End) >> endobj\ntrailer << /Size 900001 /Root 1 0 R >>\n%%EOF\n";
    EXPECT_TRUE(Document::openData(base::byteView(gaps)).ok());
}

TEST_F(DocumentTest, EncryptedFilesNeedTheirPassword) {
    FixtureOptions options;
    options.userPassword = "crew-secret";
    auto path = dir / "locked.pdf";
    auto bytes = makePdf(path, {{.text = "Sealed text"}}, options);

    auto none = Document::open(path);
    ASSERT_FALSE(none.ok());
    // A missing password and a wrong one have different codes, so a caller can tell whether to ask
    // for the first time or again.
    EXPECT_TRUE(none.error().is(pdf::kPDFErrorDomain, pdf::kPDFPasswordRequiredError));
    auto wrong = Document::open(path, "guess");
    ASSERT_FALSE(wrong.ok());
    EXPECT_TRUE(wrong.error().is(pdf::kPDFErrorDomain, pdf::kPDFWrongPasswordError));
    // Reading from memory is no way around the password.
    EXPECT_FALSE(Document::openData(base::byteView(bytes)).ok());

    auto right = Document::open(path, "crew-secret");
    ASSERT_TRUE(right.ok()) << right.error().debugDescription();
    EXPECT_TRUE((*right)->isEncrypted());
    // Opening alone would not prove much; the text shows that the content was really decrypted.
    EXPECT_NE((*right)->pageText(0)->find("Sealed text"), std::string::npos);
    // The outline is read through the other library, with the same password.
    EXPECT_TRUE((*right)->outline().ok());
}

} // namespace
