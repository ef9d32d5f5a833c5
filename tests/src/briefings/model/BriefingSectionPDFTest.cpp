#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "briefings/model/ArincDocument.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDocument.h"
#include "briefings/model/BriefingSection.h"
#include "pdf/Document.h"
#include "platform/pdf/PdfFixtures.h"
#include "src/app/model/ModelTestSupport.h"

using namespace corvane;
namespace fs = std::filesystem;

namespace {

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class SectionPDF : public modeltest::StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        briefing = Briefing::insertNewObjectInContext(*context);
        briefing->setPackageHash(std::string("00112233445566778899aabbccddeeff"));
        folder = *briefing->temporaryFolderPath(paths);
        fs::create_directories(folder);
        section = BriefingSection::insertNewObjectInContext(*context);
        section->setBriefing(briefing);
    }
    BriefingDocument* add(const std::string& file, const std::string& title = "Doc",
                          std::optional<base::Date> updated = std::nullopt) {
        auto* arinc = context->insertNewObject<ArincDocument>(ArincDocument::kEntityName);
        arinc->setFile(file);
        arinc->setTitle(title);
        if (updated) arinc->setUpdateDateTime(*updated);
        auto* document = context->insertNewObject<BriefingDocument>(BriefingDocument::kEntityName);
        document->setArincDocument(arinc);
        document->setSection(section);
        return document;
    }
    fs::path in(const std::string& name) const { return fs::path(folder) / name; }
    void writePNG(const std::string& name, int width, int height) {
        pdf::Image image{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
        for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
            image.rgba[i] = 0;
            image.rgba[i + 1] = 0;
            image.rgba[i + 2] = 255;
            image.rgba[i + 3] = 255;
        }
        auto png = pdf::encodePNG(image);
        ASSERT_TRUE(png.ok());
        std::ofstream(in(name), std::ios::binary).write(reinterpret_cast<const char*>(png->data()),
                                                         static_cast<std::streamsize>(png->size()));
    }

    Briefing* briefing = nullptr;
    BriefingSection* section = nullptr;
    std::string folder;
};

} // namespace

// Documents are joined in file-name order as vector pages whose text stays
// extractable; a rotated page keeps its unrotated box; missing files and
// files that are no PDF add nothing; the file is made once.
TEST_F(SectionPDF, PDFDocumentsAreJoinedInFileNameOrder) {
    pdftest::makePdf(in("b-route.pdf"), {{.text = "Route page one"}, {.text = "Route turned", .width = 300, .height = 500, .rotate = 90}});
    pdftest::makePdf(in("A-weather.PDF"), {{.text = "Weather page"}});
    std::ofstream(in("c-notes.pdf")) << "no pdf at all";
    add("b-route.pdf");
    add("d-missing.pdf");
    add("c-notes.pdf");
    add("a-weather.pdf");  // found by name ignoring case

    const auto target = in("Section.pdf").string();
    ASSERT_EQ(section->createPDFFile(paths, target), target);
    auto doc = pdf::Document::open(target);
    ASSERT_TRUE(doc.ok());
    ASSERT_EQ((*doc)->pageCount(), 3);
    const char* texts[] = {"Weather page", "Route page one", "Route turned"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_NE((*doc)->pageText(i)->find(texts[i]), std::string::npos) << i << ": " << *(*doc)->pageText(i);
    }
    EXPECT_EQ((*doc)->pageInfo(2)->rotation, 0);
    EXPECT_EQ((*doc)->pageInfo(2)->mediaBox, (pdf::Rect{0, 0, 300, 500}));

    // Made once: a later call leaves the file as it is, even when the documents changed.
    std::ofstream(target, std::ios::binary) << "kept";
    pdftest::makePdf(in("e-more.pdf"), {{.text = "More"}});
    add("e-more.pdf");
    EXPECT_EQ(section->createPDFFile(paths, target), target);
    EXPECT_EQ(readAll(target), "kept");

    // Nothing to join: no file and no path.
    auto* empty = BriefingSection::insertNewObjectInContext(*context);
    empty->setBriefing(briefing);
    section = empty;
    add("d-missing.pdf");
    add("c-notes.pdf");
    EXPECT_FALSE(section->createPDFFile(paths, in("Empty.pdf").string()));
    EXPECT_FALSE(fs::exists(in("Empty.pdf")));
}

TEST_F(SectionPDF, OneDocumentIsCopiedAsItIs) {
    const std::string bytes = pdftest::makePdf(in("ofp.pdf"), {{.text = "Flight plan"}});
    add("ofp.pdf");
    const auto target = in("Single.pdf").string();
    ASSERT_EQ(section->createPDFFile(paths, target), target);
    EXPECT_EQ(readAll(target), bytes);
    EXPECT_EQ(fs::directory_iterator(folder) == fs::directory_iterator(), false);
    for (const auto& entry : fs::directory_iterator(folder)) {
        EXPECT_EQ(entry.path().extension(), ".pdf") << entry.path();  // no temporary copy left behind
    }
    auto* other = BriefingSection::insertNewObjectInContext(*context);
    other->setBriefing(briefing);
    section = other;
    add("gone.pdf");
    EXPECT_FALSE(section->createPDFFile(paths, in("Gone.pdf").string()));
    EXPECT_FALSE(fs::exists(in("Gone.pdf")));
}

// One page per picture: (w + 20) x (h + 40) with the picture at (10, 30) from
// the top left, the title, "Page: N" and "Updated: ..." along the top; a
// picture that cannot be read still gives its small page and counts.
TEST_F(SectionPDF, PicturesGetAPageEachWithTheirLabels) {
    writePNG("a-chart.png", 400, 300);
    std::ofstream(in("b-broken.png")) << "not a picture";
    writePNG("c-narrow.png", 200, 100);
    const auto updated = base::Date::fromTimeIntervalSince1970(1709638200.0); // 2024-03-05 11:30 UTC
    add("c-narrow.png", "A title far too long for half of this narrow picture", updated);
    add("b-broken.png", "Wind Chart", updated);
    add("a-chart.png", "Significant Weather Chart", updated);

    const auto target = in("Charts.pdf").string();
    ASSERT_EQ(section->createPDFImagesFile(paths, target), target);
    auto doc = pdf::Document::open(target);
    ASSERT_TRUE(doc.ok());
    ASSERT_EQ((*doc)->pageCount(), 3);
    EXPECT_EQ((*doc)->pageInfo(0)->mediaBox, (pdf::Rect{0, 0, 420, 340}));
    EXPECT_EQ((*doc)->pageInfo(1)->mediaBox, (pdf::Rect{0, 0, 20, 40}));
    EXPECT_EQ((*doc)->pageInfo(2)->mediaBox, (pdf::Rect{0, 0, 220, 140}));

    const auto text = *(*doc)->pageText(0);
    for (const char* expected : {"Significant Weather Chart", "Page: 1", "Updated: 2024-03-05 11:30"}) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected << " in " << text;
    }
    auto drawn = (*doc)->renderPage(0, 1.0);
    ASSERT_TRUE(drawn.ok());
    auto at = [&](int x, int y) { return &drawn->rgba[(static_cast<std::size_t>(y) * drawn->width + x) * 4]; };
    EXPECT_EQ(at(11, 31)[2], 255);  // the picture's top-left corner
    EXPECT_EQ(at(11, 31)[0], 0);
    EXPECT_EQ(at(408, 328)[0], 0);  // and its bottom-right one
    EXPECT_EQ(at(411, 331)[0], 255); // past it: the page
    EXPECT_EQ(at(5, 335)[0], 255);

    // The small page of the unreadable picture lies under its labels, and
    // the counter went on past it.
    auto contents = pdftest::pageContents(target);
    ASSERT_EQ(contents.size(), 3u);
    EXPECT_NE(contents[1].find("(Wind Chart)"), std::string::npos) << contents[1];
    EXPECT_NE(contents[1].find("(Updated: 2024-03-05 11:30)"), std::string::npos);
    EXPECT_EQ(contents[1].find("Page:"), std::string::npos);
    EXPECT_EQ(contents[1].find(" Do "), std::string::npos);
    // A title longer than half the picture is cut to fit; the update label keeps its end.
    EXPECT_NE(contents[2].find("(Page: 3)"), std::string::npos) << contents[2];
    EXPECT_NE(contents[2].find("(A title"), std::string::npos);
    EXPECT_EQ(contents[2].find("narrow picture)"), std::string::npos);
    EXPECT_NE(contents[2].find("11:30)"), std::string::npos);

    // Made once.
    const auto before = readAll(target);
    fs::remove(in("a-chart.png"));
    EXPECT_EQ(section->createPDFImagesFile(paths, target), target);
    EXPECT_EQ(readAll(target), before);
}
