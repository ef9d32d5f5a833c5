/*
 * Builds briefing sections from hand-made store records and checks the XML file, style sheet and
 * HTML page they leave in the briefing's temporary folder. The fixture makes the briefing and its
 * folder, and its helpers add a mapping section, ARINC documents and files on disk, which
 * section() joins into the object under test. Most tests then ask for the section's file and parse
 * it back or look for it on disk. The last two cover neighbouring records: favourites carried
 * through an XML element, and the folder a document gets from its viewer type. Helpers that write
 * files need the folder that SetUp creates, because a failed stream write goes unnoticed.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/XMLDocument.h"
#include "briefings/model/ArincDocument.h"
#include "briefings/model/ArincMappingSection.h"
#include "briefings/model/ArincMappingSectionFile.h"
#include "briefings/model/ArincMappingTopic.h"
#include "briefings/model/ArincTopic.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDocument.h"
#include "briefings/model/BriefingDocumentFavorite.h"
#include "briefings/model/BriefingSection.h"
#include "src/app/model/ModelTestSupport.h"

using namespace corvane;
namespace fs = std::filesystem;

namespace {

// Binary mode hands the bytes back unchanged, so line feeds can be compared exactly. A file that
// cannot be opened reads as an empty string, not as an error.
std::string readSectionFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Prints one heading per topic and one "title|text" paragraph per document, the shape the
// rendering check searches for. The head holds a title so that there is something for the app's
// includes to be placed in front of.
constexpr const char* kStyleSheet =
    "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
    "<xsl:output method=\"html\"/>"
    "<xsl:template match=\"/\"><html><head><title>t</title></head><body>"
    "<xsl:for-each select=\"/Corvane/Topics/Topic\"><h1><xsl:value-of select=\"@name\"/></h1>"
    "<xsl:for-each select=\"BriefingDocument\"><p><xsl:value-of select=\"Document/@title\"/>|"
    "<xsl:value-of select=\"Document/Text\"/></p></xsl:for-each></xsl:for-each>"
    "</body></html></xsl:template></xsl:stylesheet>";

class Sections : public modeltest::StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        briefing = Briefing::insertNewObjectInContext(*context);
        // The hash has to be set before the folder path is asked for, as the optional path below
        // is dereferenced without a check.
        briefing->setPackageHash(std::string("0123456789abcdef0123456789abcdef"));
        folder = *briefing->temporaryFolderPath(paths);
        fs::create_directories(folder);
    }

    // Makes one topic per mask, in the order given, which the expected topic order of the text
    // section depends on. Without a sheet, both the file record and wx.xsl on disk are left out.
    ArincMappingSection* mapping(const std::string& type, std::vector<std::string> masks, bool withSheet = true) {
        auto* m = context->insertNewObject<ArincMappingSection>(ArincMappingSection::kEntityName);
        m->setSectionID(7);
        m->setName(std::string("Weather"));
        m->setFilename(std::string("wx"));
        m->setType(type);
        m->setCrViewer(std::string("Web"));
        std::vector<store::ManagedObject*> topics;
        for (const auto& mask : masks) {
            auto* t = context->insertNewObject<ArincMappingTopic>(ArincMappingTopic::kEntityName);
            t->setName(mask);
            topics.push_back(t);
        }
        m->setToMany("topics", topics);
        if (withSheet) {
            auto* f = context->insertNewObject<ArincMappingSectionFile>(ArincMappingSectionFile::kEntityName);
            f->setName(std::string("wx.xsl"));
            f->setType(std::string(ArincMappingSection::kStylesheetType));
            m->setToMany("files", {f});
            // The stream is a temporary, so the file is flushed and closed by the end of this
            // statement, before a section can read it.
            std::ofstream(fs::path(folder) / "wx.xsl") << kStyleSheet;
        }
        return m;
    }

    // Creates records and no file; a test that needs the content calls write() itself. Two calls
    // with the same topic name make two topic records, so such documents share the name but not
    // the record.
    ArincDocument* arinc(const std::string& title, const std::string& file, const std::string& topic,
                         const std::string& type = "text/plain") {
        auto* d = context->insertNewObject<ArincDocument>(ArincDocument::kEntityName);
        d->setId("id-" + title);
        d->setTitle(title);
        d->setFile(file);
        d->setType(type);
        auto* t = context->insertNewObject<ArincTopic>(ArincTopic::kEntityName);
        t->setName(topic);
        d->setTopic(t);
        return d;
    }

    BriefingSection* section(ArincMappingSection* m, const std::vector<ArincDocument*>& docs) {
        auto* s = BriefingSection::insertNewObjectWithMappingSectionArincDocumentsInContext(m, docs, *context);
        s->setBriefing(briefing);
        return s;
    }

    // Binary mode keeps bytes such as a form feed or a lone 0xE9 exactly as the test gives them.
    void write(const std::string& name, const std::string& bytes) {
        std::ofstream(fs::path(folder) / name, std::ios::binary) << bytes;
    }

    Briefing* briefing = nullptr;
    std::string folder;
};

} // namespace

// The text section's XML: topics in mapping order, documents by title, each
// with its text; a file found only by case is used, a missing one leaves its
// document out, a wrong type gets the error text, a form feed is a line feed
// and a byte that is no UTF-8 is read as one character.
TEST_F(Sections, TextSectionFileHoldsEachDocumentsText) {
    // Masks are patterns: "WX/.*" also covers "WX/METAR", so the metar document is expected under
    // two topics.
    auto* m = mapping("text/plain", {"WX/METAR", "WX/.*", "NOTAM"});
    auto* metar = arinc("B metar", "metar.txt", "WX/METAR");
    auto* taf = arinc("A taf", "taf.txt", "WX/TAF");
    // This file is not written, which is why the second topic ends up with three of its four
    // matching documents.
    auto* gone = arinc("C gone", "gone.txt", "WX/TAF");
    auto* chart = arinc("D chart", "chart.png", "WX/CHART", "image/png");
    auto* s = section(m, {metar, taf, gone, chart});
    // The record says "metar.txt" while the disk has upper case, so an exact lookup on a
    // case-sensitive file system would miss it.
    write("METAR.TXT", "EDDF 121220Z\fnext page");
    // The length 8 covers "TAF caf" and the single byte 0xE9. That byte starts a UTF-8 sequence
    // that nothing completes; it is expected back as U+00E9, in UTF-8 the two bytes C3 A9.
    write("taf.txt", std::string("TAF caf\xE9", 8));
    // The file does exist, so the error text expected for this document comes from its type and
    // not from a failed read.
    write("chart.png", "png");

    auto path = s->createFileInWorkingFolder(paths, folder);
    ASSERT_TRUE(path);
    // The name is the mapping's file name "wx" with the extension added.
    EXPECT_EQ(*path, folder + "/wx.xml");
    auto doc = base::XMLDocument::parseFile(*path);
    ASSERT_TRUE(doc.ok());
    EXPECT_EQ(doc->xsltHref(), "wx.xsl");
    auto root = doc->rootElement();
    EXPECT_EQ(root.name(), "Corvane");
    auto ms = root.firstChildElement("MappingSection");
    EXPECT_EQ(ms.attributes(), (std::vector<std::pair<std::string, std::string>>{
                                   {"id", "7"}, {"name", "Weather"}, {"crViewer", "Web"}}));
    auto topics = root.firstChildElement("Topics").children();
    ASSERT_EQ(topics.size(), 2u); // "NOTAM" has no document
    EXPECT_EQ(topics[0].attribute("name"), "WX/METAR");
    EXPECT_EQ(topics[1].attribute("name"), "WX/.*");
    // Collects titles in file order, so comparing the vectors checks the sorting as well as the
    // contents.
    auto titles = [](const base::XMLElement& topic) {
        std::vector<std::string> out;
        for (const auto& d : topic.children()) out.push_back(*d.firstChildElement("Document").attribute("title"));
        return out;
    };
    EXPECT_EQ(titles(topics[0]), std::vector<std::string>{"B metar"});
    // Under both masks; by title; the missing file left out.
    EXPECT_EQ(titles(topics[1]), (std::vector<std::string>{"A taf", "B metar", "D chart"}));
    auto text = [&](int topic, int index) {
        return topics[topic].children()[index].firstChildElement("Document").firstChildElement("Text").stringValue();
    };
    EXPECT_EQ(text(0, 0), "EDDF 121220Z\nnext page");
    EXPECT_EQ(text(1, 0), "TAF caf\xC3\xA9");
    EXPECT_EQ(text(1, 2), "Error occured while reading file D chart. Wrong mime type, image/png instead of text/plain");
    auto first = topics[1].children()[0];
    // The anchors element is written even though this document has no anchors, and it comes before
    // the document.
    EXPECT_EQ(first.childNodes().size(), 2u);
    EXPECT_EQ(first.childNodes()[0].name(), "FavoriteAnchors");
    EXPECT_EQ(first.childNodes()[1].name(), "Document");

    // The style sheet got the app's includes once, in front of what its head had.
    s->createFileInWorkingFolder(paths, folder);
    const std::string sheet = readSectionFile(fs::path(folder) / "wx.xsl");
    // Equal first and last positions rule out a second include after two runs. They would also be
    // equal if there were none, which the check on the rendered page excludes.
    EXPECT_EQ(sheet.find("corvane.css"), sheet.rfind("corvane.css"));
    // A missing script would give npos, the largest value, and so fail the comparison.
    EXPECT_LT(sheet.find("corvane_Handler.js"), sheet.find("<title>"));

    // Rendered through the style sheet.
    auto html = s->createHTMLFileInWorkingFolder(paths, folder);
    ASSERT_TRUE(html);
    const std::string page = readSectionFile(*html);
    // The line break after the heading is not in the style sheet but comes from the HTML output;
    // the one inside the paragraph is the converted form feed.
    EXPECT_NE(page.find("<h1>WX/METAR</h1>\n<p>B metar|EDDF 121220Z\nnext page</p>"), std::string::npos) << page;
    EXPECT_NE(page.find("corvane.css"), std::string::npos);
}

// XML sections read no file; the marks of each document are in its element.
TEST_F(Sections, XmlSectionCarriesTheDocumentsMarks) {
    auto* m = mapping("application/xml", {"OFP"});
    auto* ofp = arinc("OFP", "ofp.xml", "OFP", "application/xml");
    auto* s = section(m, {ofp});
    auto* d = s->documents().front();
    d->documentFavorite()->setIsFavorite(true);
    d->documentFavorite()->setNote(std::string("check fuel"));
    // Inserted as B, then A, and expected as A, then B: the anchors are written by name and not in
    // order of creation.
    for (const char* name : {"B", "A"}) {
        auto* anchor = BriefingDocumentFavorite::insertNewObjectInContext(*context);
        anchor->setName(std::string(name));
        anchor->setBriefingDocument(d);
    }
    auto path = s->createFileInWorkingFolder(paths, folder);
    ASSERT_TRUE(path);
    auto doc = base::XMLDocument::parseFile(*path);
    ASSERT_TRUE(doc.ok());
    auto element = doc->nodesForXPath("//BriefingDocument");
    ASSERT_TRUE(element.ok());
    ASSERT_EQ(element->size(), 1u);
    auto e = element->front();
    // The id is the briefing document's own, not the "id-OFP" of the ARINC record behind it.
    EXPECT_EQ(e.attribute("id"), d->crUIID());
    EXPECT_EQ(e.attribute("isFavorite"), "true");
    EXPECT_EQ(e.attribute("isDirty"), "false");
    EXPECT_EQ(e.attribute("note"), "check fuel");
    // A date that was never set is still written, as an empty attribute.
    EXPECT_EQ(e.attribute("lastOpenDate"), "");
    auto anchors = e.firstChildElement("FavoriteAnchors").children();
    ASSERT_EQ(anchors.size(), 2u);
    EXPECT_EQ(anchors[0].attribute("id"), "A");
    EXPECT_EQ(anchors[1].attribute("isFavorite"), "false");
    EXPECT_EQ(e.firstChildElement("Document").attribute("file"), "ofp.xml");
    // No ofp.xml was put on disk, yet the document is listed: unlike in a text section, a missing
    // file does not drop it, and there is no Text element.
    EXPECT_TRUE(e.firstChildElement("Document").firstChildElement("Text").isNull());
}

// No file is claimed that was not written: no style sheet, a type outside
// the table, or a file name that would leave the folder.
TEST_F(Sections, NoPathWithoutAFile) {
    auto* doc = arinc("OFP", "ofp.xml", "OFP");
    auto* noSheet = section(mapping("text/xml", {"OFP"}, false), {doc});
    EXPECT_FALSE(noSheet->createFileInWorkingFolder(paths, folder));
    // Without a style sheet the XML must not be left behind either.
    EXPECT_FALSE(fs::exists(fs::path(folder) / "wx.xml"));

    // Here the style sheet is present, so the refusal comes from the type alone.
    auto* unknown = section(mapping("video/mp4", {"OFP"}), {doc});
    EXPECT_FALSE(unknown->documentFile());
    EXPECT_FALSE(unknown->createFileInWorkingFolder(paths, folder));

    auto* m = mapping("text/xml", {"OFP"});
    // Joined to the folder, this name would give "escape.xml" in the parent folder, the place the
    // last check looks at.
    m->setFilename(std::string("../escape"));
    auto* escaping = section(m, {doc});
    EXPECT_FALSE(escaping->documentFile());
    EXPECT_FALSE(escaping->createFileInWorkingFolder(paths, folder));
    EXPECT_FALSE(fs::exists(fs::path(folder).parent_path() / "escape.xml"));
}

TEST_F(Sections, DeletingASectionRemovesItsFile) {
    auto* s = section(mapping("application/xml", {"OFP"}), {arinc("OFP", "ofp.xml", "OFP")});
    auto path = s->createFileInWorkingFolder(paths, folder);
    ASSERT_TRUE(path && fs::exists(*path));
    ASSERT_TRUE(context->deleteObject(s).ok());
    // The file is looked for after the pending changes have run, so the test leaves open whether
    // it goes at the deletion or in this step.
    context->processPendingChanges();
    EXPECT_FALSE(fs::exists(*path));
}

// A favourite written and read back keeps its values; empty texts read as none.
TEST_F(Sections, FavouriteElementRoundTrip) {
    auto* d = BriefingDocument::insertNewObjectInContext(*context);
    // A new document already has a favourite for itself. It counts among the document's favourites
    // but not among the anchors.
    ASSERT_TRUE(d->documentFavorite());
    EXPECT_EQ(d->briefingDocumentFavorites(), std::vector<BriefingDocumentFavorite*>{d->documentFavorite()});
    EXPECT_TRUE(d->favoriteAnchors().empty());
    EXPECT_TRUE(d->documentFavorite()->isDocumentFavorite());

    auto doc = base::XMLDocument::withRootElement("r");
    auto* f = BriefingDocumentFavorite::insertNewObjectInContext(*context);
    f->setName(std::string("wp3"));
    f->setDisplayName(std::string("Waypoint 3"));
    auto e = f->xmlElement(doc.rootElement());
    // The exact text fixes the attribute order, and shows that an unset flag is written as "false"
    // and an unset note as an empty text.
    EXPECT_EQ(e.xmlString(), "<FavoriteAnchor id=\"wp3\" displayName=\"Waypoint 3\" isFavorite=\"false\" note=\"\"/>");
    auto* back = BriefingDocumentFavorite::insertNewObjectInContext(*context);
    // Filled beforehand so that the empty note in the element is seen to clear the old value
    // instead of leaving it.
    back->setNote(std::string("old"));
    back->updateWithXMLElement(e);
    EXPECT_EQ(back->name(), "wp3");
    EXPECT_EQ(back->displayName(), "Waypoint 3");
    EXPECT_FALSE(back->note());
    EXPECT_EQ(back->isFavorite(), false);

    struct Case { const char* value; bool expected; };
    // Case does not matter for "true", and other texts or a missing attribute mean false. The rows
    // share one object, so "yes" has to turn off what "TRUE" turned on.
    for (auto [value, expected] : {Case{"TRUE", true}, Case{"yes", false}, Case{nullptr, false}}) {
        auto x = doc.rootElement().addChild("FavoriteAnchor");
        if (value) x.addAttribute("isFavorite", value);
        back->updateWithXMLElement(x);
        EXPECT_EQ(back->isFavorite(), expected) << (value ? value : "(none)");
    }
}

// A viewer type that is empty or names a folder of the briefings is no viewer folder.
TEST_F(Sections, ViewerFolderIsNeverAFolderOfTheBriefings) {
    auto* doc = arinc("OFP", "ofp.xml", "OFP");
    auto* m = mapping("application/xml", {"OFP"});
    auto* d = section(m, {doc})->documents().front();
    // The last name is the briefing's package hash with its final letters in upper case. Together
    // with "temporary" it shows that the comparison ignores case.
    for (const char* viewer : {"", "..", "Temporary", "temporary", "0123456789abcdef0123456789ABCDEF"}) {
        // Changes the mapping after the section was made; the path follows the current value, so
        // one document serves all rows.
        m->setCrViewer(std::string(viewer));
        EXPECT_FALSE(d->workingFolderPath(paths)) << viewer;
    }
    m->setCrViewer(std::string("Web"));
    ASSERT_TRUE(d->workingFolderPath(paths));
    EXPECT_EQ(fs::path(*d->workingFolderPath(paths)).filename(), "Web");
}
