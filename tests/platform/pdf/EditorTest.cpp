/*
 * Runs the PDF editor on small files built on the spot: annotations are written and read back,
 * layers removed, and pages of several files joined. A test makes its sources in a temporary
 * folder, calls the editor, then reopens the result through the reader, so the saved file is
 * checked and not just the returned status. Failure cases also look at the folder, because a
 * refused edit must leave neither a changed source nor a new file.
 */
#include <gtest/gtest.h>

#include "PdfFixtures.h"
#include "base/FileManager.h"
#include "pdf/Document.h"
#include "pdf/Editor.h"
#include "pdf/PdfError.h"
#include "support/TempDir.h"

using pdf::Annotation;
using pdf::Document;
using pdf::Editor;
using pdftest::FixturePage;
using pdftest::makePdf;

namespace {

// Joins the text of all pages, with a form feed after each, so one search covers the whole
// document. A file that won't open fails the test and gives an empty string; a page whose text
// can't be read adds "<error>" and the loop goes on.
std::string allText(const std::filesystem::path& path) {
    auto doc = Document::open(path);
    EXPECT_TRUE(doc.ok());
    if (!doc.ok()) {
        return {};
    }
    std::string text;
    for (int i = 0; i < (*doc)->pageCount(); ++i) {
        text += (*doc)->pageText(i).valueOr("<error>") + "\f";
    }
    return text;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// An unreadable folder counts as 0 entries, so a check for exactly one entry fails instead of
// passing by accident.
std::size_t entriesIn(const std::filesystem::path& folder) {
    return base::FileManager::contentsOfDirectory(folder).valueOr({}).size();
}

TEST(EditorTest, AnnotationsAreSavedIntoTheFileAndReadBack) {
    testsupport::TempDir dir;
    auto path = dir / "notes.pdf";
    makePdf(path, {{.text = "One"}, {.text = "Two"}});
    std::vector<Annotation> added = {
        {Annotation::Kind::Text, 0, {50, 700, 20, 20}, "Check fuel figures", "Captain Ünal", {1, 1, 0}},
        {Annotation::Kind::Highlight, 1, {72, 680, 120, 14}, "", "FO", {0, 1, 0}},
    };
    // Written over the source itself: the temporary file is renamed over it.
    auto written = Editor::addAnnotations(path, path, added);
    ASSERT_TRUE(written.ok()) << written.error().debugDescription();
    // One entry means that only notes.pdf is left and the temporary file is gone.
    EXPECT_EQ(entriesIn(dir.path()), 1u);

    auto read = Editor::annotations(path);
    ASSERT_TRUE(read.ok());
    ASSERT_EQ(read->size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ((*read)[i].kind, added[i].kind);
        EXPECT_EQ((*read)[i].pageIndex, added[i].pageIndex);
        EXPECT_EQ((*read)[i].rect, added[i].rect);
        EXPECT_EQ((*read)[i].contents, added[i].contents);
        EXPECT_EQ((*read)[i].author, added[i].author);
        EXPECT_EQ((*read)[i].color, added[i].color);
    }
    // Still a good PDF for the reader, and a second round adds to the first.
    EXPECT_TRUE(contains(allText(path), "Two"));
    ASSERT_TRUE(Editor::addAnnotations(path, path, {added[0]}).ok());
    // Two from the first round plus one. The new note equals an existing one, so this also shows
    // that duplicates are not merged.
    EXPECT_EQ(Editor::annotations(path)->size(), 3u);
}

TEST(EditorTest, AFailedWriteLeavesTheFileAsItWas) {
    testsupport::TempDir dir;
    auto path = dir / "keep.pdf";
    auto before = makePdf(path, {{.text = "Only page"}});
    // Page indexes start at 0, so index 1 is the first one past the end of this one-page file.
    Annotation outside{Annotation::Kind::Text, 1, {0, 0, 10, 10}, "x", "", {}};
    auto result = Editor::addAnnotations(path, path, {outside});
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().is(pdf::kPDFErrorDomain, pdf::kPDFPageRangeError));
    Annotation badRect{Annotation::Kind::Text, 0, {0, 0, -5, 10}, "x", "", {}};
    EXPECT_FALSE(Editor::addAnnotations(path, path, {badRect}).ok());
    // makePdf returned the bytes it wrote, so this compares the whole file after both refused
    // edits.
    EXPECT_EQ(testsupport::readFile(path), before);

    // A target in a folder that does not exist: an error and no stray files.
    auto unwritable = Editor::addAnnotations(path, dir / "no" / "such" / "out.pdf",
                                             {{Annotation::Kind::Text, 0, {0, 0, 10, 10}, "x", "", {}}});
    EXPECT_FALSE(unwritable.ok());
    EXPECT_EQ(entriesIn(dir.path()), 1u);

    testsupport::writeFile(dir / "junk.pdf", "not a pdf");
    EXPECT_FALSE(Editor::addAnnotations(dir / "junk.pdf", dir / "out.pdf", {}).ok());
    EXPECT_FALSE(base::FileManager::fileExists(dir / "out.pdf"));
}

TEST(EditorTest, RemovesWatermarkAndBackgroundLayersOnly) {
    testsupport::TempDir dir;
    auto source = dir / "marked.pdf";
    makePdf(source, {{.text = "Body one", .watermarkLayer = true, .watermarkArtifact = true, .backgroundXObject = true},
                     {.text = "Body two", .watermarkLayer = true}});
    auto before = allText(source);
    // The marks must be found before the removal, or their absence afterwards would prove nothing.
    for (const char* mark : {"WMLAYER", "WMARTIFACT", "BGFORM"}) {
        ASSERT_TRUE(contains(before, mark)) << mark;
    }

    auto target = dir / "clean.pdf";
    auto removed = Editor::removeLayers(source, target);
    ASSERT_TRUE(removed.ok()) << removed.error().debugDescription();
    // Page one: the layer section, the artifact and the form; page two: its layer section.
    EXPECT_EQ(*removed, 4);
    auto after = allText(target);
    for (const char* mark : {"WMLAYER", "WMARTIFACT", "BGFORM"}) {
        EXPECT_FALSE(contains(after, mark)) << mark;
    }
    // "Footnote" sits in the fixture's "Notes" layer, so its survival shows that layers are chosen
    // by name and not dropped wholesale.
    for (const char* kept : {"Body one", "Body two", "Footnote"}) {
        EXPECT_TRUE(contains(after, kept)) << kept;
    }
    EXPECT_EQ(Document::open(target).value()->pageCount(), 2);

    // Nothing left to remove: nothing written.
    auto again = Editor::removeLayers(target, dir / "again.pdf");
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, 0);
    EXPECT_FALSE(base::FileManager::fileExists(dir / "again.pdf"));

    // Other names are the caller's choice.
    auto notes = Editor::removeLayers(target, target, {"NOTES"});
    ASSERT_TRUE(notes.ok());
    EXPECT_EQ(*notes, 2);
    EXPECT_FALSE(contains(allText(target), "Footnote"));
}

TEST(EditorTest, JoinsPagesTurningRotatedOnesBack) {
    testsupport::TempDir dir;
    makePdf(dir / "a.pdf", {{.text = "First A"}, {.text = "Second A"}});
    makePdf(dir / "b.pdf", {{.text = "Turned B", .width = 300, .height = 500, .rotate = 90}});
    testsupport::writeFile(dir / "c.pdf", "not a pdf");
    auto target = dir / "joined.pdf";
    // A missing file or one that is not a PDF does not stop the join. The good files give 2 + 1
    // pages, and skipped lists the others in the order they were passed.
    auto joined = Editor::joinPages({dir / "a.pdf", dir / "missing.pdf", dir / "b.pdf", dir / "c.pdf"}, target);
    ASSERT_TRUE(joined.ok()) << joined.error().debugDescription();
    EXPECT_EQ(joined->pageCount, 3);
    EXPECT_EQ(joined->skipped, (std::vector<std::filesystem::path>{dir / "missing.pdf", dir / "c.pdf"}));

    auto doc = Document::open(target);
    ASSERT_TRUE(doc.ok());
    ASSERT_EQ((*doc)->pageCount(), 3);
    const char* texts[] = {"First A", "Second A", "Turned B"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(contains((*doc)->pageText(i).valueOr(""), texts[i])) << i;
    }
    auto turned = (*doc)->pageInfo(2);
    ASSERT_TRUE(turned.ok());
    EXPECT_EQ(turned->rotation, 0);
    // The box stays 300 by 500 while the rotation drops to 0, so the turn has to be undone in the
    // drawing and not by swapping the sides.
    EXPECT_EQ(turned->mediaBox, (pdf::Rect{0, 0, 300, 500}));
    // The text line, drawn turned back by 90 degrees, now runs down the page.
    auto hits = (*doc)->search("Turned B");
    ASSERT_EQ(hits->size(), 1u);
    EXPECT_GT(hits->at(0).rect.height, hits->at(0).rect.width);

    auto nothing = Editor::joinPages({dir / "missing.pdf", dir / "c.pdf"}, dir / "none.pdf");
    ASSERT_FALSE(nothing.ok());
    EXPECT_FALSE(base::FileManager::fileExists(dir / "none.pdf"));
}

} // namespace
