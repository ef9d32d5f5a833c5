/*
 * Builds small zip packages in a temporary folder and checks what becomes of them: unpacking,
 * table of contents, text search and style sheet transformation. In the package tests
 * CRHTMLZipManager unpacks the archive and provides a table of contents file, which
 * CRXMLTOCManager reads with the manager's file map to give a tree of chapters. The search test
 * hands that tree to CRHTMLFullTextSearch, which leaves its results on the nodes. Preparation has
 * to come first, because the path of the table of contents and the file map are taken from the
 * manager afterwards.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "base/HTMLDocument.h"
#include "support/TempDir.h"
#include "viewers/formats/CRHTMLFullTextSearch.h"
#include "viewers/formats/CRHTMLText.h"
#include "viewers/formats/CRHTMLZipManager.h"
#include "viewers/formats/CRHTMLZipManifest.h"
#include "viewers/formats/CRXMLTOCManager.h"
#include "viewers/formats/CRXSLT.h"
#include "zip/Archive.h"

using namespace corvane;
namespace fs = std::filesystem;

namespace {

// The title has blanks at both ends, and the table of contents must show it without them. "Engine"
// stands in one text node of this page and "fuel pump" in another; the search counts below rest on
// that.
const char* kIntro = "<html><head><title> Introduction </title></head>"
                     "<body><h1>Engine start</h1><p>Check the fuel pump.</p></body></html>";
// The word "engine" occurs four times here, but two of them are in the script and in an attribute
// value, so a search must count two text nodes. The last paragraph mixes both kinds of quotes with
// XPath punctuation for the search terms that contain them.
const char* kLimits = "<html><head><title>Limits</title><script>var engine = 1;</script></head>"
                      "<body><p>ENGINE limits</p><p>Engine fire: see <a href=\"x\" title=\"engine\">checklist</a></p>"
                      "<p>It's the \"pilot's\" call ')] | //*[(' here</p></body></html>";

class HTMLZip : public ::testing::Test {
protected:
    // Every call writes to the same package.zip, so a test that builds several packages has to be
    // done with one before it makes the next.
    fs::path makePackage(const std::vector<archive::ArchiveEntry>& entries) {
        const fs::path path = dir / "package.zip";
        EXPECT_TRUE(archive::writeArchive(path, entries).ok());
        return path;
    }
    testsupport::TempDir dir;
};

} // namespace

TEST_F(HTMLZip, UnpacksAndWritesATableOfContentsOfItsPages) {
    // The upper-case extension of the second page checks that pages are recognised regardless of
    // case, while style.css must not turn up as a page.
    const auto zipPath = makePackage({{"index.html", kIntro}, {"pages/Limits.HTML", kLimits}, {"style.css", "p{}"}});
    // What an unpack cut off by the end of the process left is cleared away.
    testsupport::writeFile(dir / "work/abc.part-1234/index.html", "<p>half");
    // The arguments are the package, the folder to unpack into and the folder with the app's style
    // sheets. The styles folder does not exist in this test, which does no harm as the package has
    // no manifest naming one.
    CRHTMLZipManager manager(zipPath.string(), (dir / "work/abc").string(), (dir / "styles").string());
    ASSERT_TRUE(manager.prepareHTMLZipSynchronously());
    EXPECT_TRUE(fs::exists(dir / "work/abc/index.html"));
    EXPECT_FALSE(fs::exists(dir / "work/abc.part-1234"));
    // The map leads from a lower-cased file name to the name as packed, both without the folder.
    // This is what lets links written in another case find their page.
    EXPECT_EQ(manager.htmlFileMap().at("limits.html"), "Limits.HTML");
    ASSERT_TRUE(fs::exists(manager.tocFilePath()));

    CRXMLTOCManager toc(manager.tocFilePath(), manager.htmlFileMap());
    ASSERT_TRUE(toc.parseCRTOC());
    ASSERT_EQ(toc.rootNodes().size(), 2u);
    EXPECT_EQ(toc.rootNodes()[0]->nodeTitle, "Introduction");
    EXPECT_EQ(toc.rootNodes()[0]->nodeFile, "index.html");
    EXPECT_EQ(toc.rootNodes()[1]->nodeTitle, "Limits");
    // Unlike the file map, these paths keep the folder, relative to the root of the package.
    EXPECT_EQ(toc.allHTMLFiles(), (std::vector<std::string>{"index.html", "pages/Limits.HTML"}));

    // A second preparation takes the unpacked folder as it is.
    fs::remove(zipPath);
    // With the zip file gone, success can come only from the folder unpacked before. Tests that
    // need a new unpack into the same place must therefore remove that folder first.
    CRHTMLZipManager again(zipPath.string(), (dir / "work/abc").string(), (dir / "styles").string());
    EXPECT_TRUE(again.prepareHTMLZipSynchronously());
}

// One entry climbs out with "..", the other is an absolute path. A sound index.html comes before
// each, so a refusal must also cover entries that would unpack without trouble.
TEST_F(HTMLZip, RefusesAPackageWithEntriesOutsideItsFolder) {
    for (const std::string& bad : {std::string("../escaped.html"), (dir.path() / "escaped.html").string()}) {
        const auto zipPath = makePackage({{"index.html", kIntro}, {bad, "<p>x</p>"}});
        CRHTMLZipManager manager(zipPath.string(), (dir / "work/abc").string(), (dir / "styles").string());
        EXPECT_FALSE(manager.prepareHTMLZipSynchronously()) << bad;
        ASSERT_TRUE(manager.lastError().has_value());
        EXPECT_EQ(manager.lastError()->code(), archive::kZipErrorUnsafeEntry);
        // Neither the folder nor a half-unpacked one is left behind.
        EXPECT_FALSE(fs::exists(dir / "work/abc")) << bad;
        // Both places are checked because the two names lead to different ones: the absolute path
        // points here, while "../escaped.html" taken from work/abc ends up as work/escaped.html.
        EXPECT_FALSE(fs::exists(dir / "escaped.html"));
        EXPECT_FALSE(fs::exists(dir / "work/escaped.html"));
        // is_empty throws for a folder that does not exist, so this check also needs the parent
        // folder to be there after a refusal.
        EXPECT_TRUE(fs::is_empty(dir / "work"));
    }
}

TEST_F(HTMLZip, TakesTheTableOfContentsTheManifestNames) {
    // This source already uses the toc and chapter elements, and the manifest names no style sheet
    // for it. Its entries cover an anchor with a differing case, a page listed twice, two targets
    // outside the package and a chapter without a file.
    const char* toc = R"(<toc>
        <chapter title="Part A" file="index.html">
          <chapter title="A.1" file="pages/limits.html#fire"/>
          <chapter title="A.2 again" file="index.html"/>
          <chapter title="Outside" file="../../etc/passwd"/>
          <chapter title="Absolute" file="/etc/passwd"/>
        </chapter>
        <chapter title="Group"/>
      </toc>)";
    // Element names count with their case: the later tocdocument must not replace TocDocument. Of
    // two DisplayName elements the last one wins, and its line breaks and blanks are kept.
    const char* manifest = "<manifest><TocDocument>toc/source.xml</TocDocument><tocdocument>x</tocdocument>"
                           "<!-- c --><DisplayName>One</DisplayName><DisplayName>\n  Two\n</DisplayName></manifest>";
    const auto zipPath = makePackage(
        {{"index.html", kIntro}, {"pages/Limits.html", kLimits}, {"toc/source.xml", toc}, {"manifest.xml", manifest}});
    CRHTMLZipManager manager(zipPath.string(), (dir / "work/abc").string(), (dir / "styles").string());
    ASSERT_TRUE(manager.prepareHTMLZipSynchronously());
    ASSERT_TRUE(manager.manifest().has_value());
    EXPECT_EQ(manager.manifest()->tocDocument(), "toc/source.xml");
    EXPECT_EQ(manager.manifest()->displayName(), "\n  Two\n");
    EXPECT_FALSE(manager.manifest()->indexFile().has_value());

    CRXMLTOCManager reader(manager.tocFilePath(), manager.htmlFileMap());
    ASSERT_TRUE(reader.parseCRTOC());
    ASSERT_EQ(reader.rootNodes().size(), 2u);
    const auto& partA = reader.rootNodes()[0];
    // Chapters whose file lies outside the package stay in the tree with an empty nodeFile, so
    // "Outside" and "Absolute" still count among the four children.
    ASSERT_EQ(partA->childNodes.size(), 4u);
    EXPECT_EQ(partA->childNodes[0]->tocLevel, 1u);
    // Found in another case through the file map, without its anchor.
    EXPECT_EQ(partA->childNodes[0]->nodeFile, "pages/Limits.html");
    EXPECT_EQ(partA->childNodes[2]->nodeFile, "");
    EXPECT_EQ(partA->childNodes[3]->nodeFile, "");
    // index.html belongs to both "Part A" and "A.2 again" but is listed once, and chapters without
    // a usable file add nothing.
    EXPECT_EQ(reader.allHTMLFiles(), (std::vector<std::string>{"index.html", "pages/Limits.html"}));
}

TEST_F(HTMLZip, MalformedManifestAndTableOfContentsReadAsEmpty) {
    // Callers get a manifest object in either case. Broken XML and a folder without a manifest
    // both show as values that are not set, not as an error.
    EXPECT_FALSE(CRHTMLZipManifest::fromData("<manifest><TocDocument>x").tocDocument().has_value());
    EXPECT_FALSE(CRHTMLZipManifest::initWithHtmlZipFolder(dir.str()).displayName().has_value());
    // parseCRTOCData takes the XML directly, so this reader needs neither a path nor a file map.
    CRXMLTOCManager reader("", {});
    EXPECT_FALSE(reader.parseCRTOCData("<toc><chapter title='a'>"));
    EXPECT_TRUE(reader.rootNodes().empty());
    // Nesting far beyond any real table of contents is cut, not followed.
    std::string deep = "<toc>";
    // 200 chapters, each inside the one before, make well-formed XML. The parse must succeed and
    // give a shorter tree.
    for (int i = 0; i < 200; ++i) {
        deep += "<chapter title='c' file='index.html'>";
    }
    for (int i = 0; i < 200; ++i) {
        deep += "</chapter>";
    }
    deep += "</toc>";
    ASSERT_TRUE(reader.parseCRTOCData(deep));
    unsigned depth = 0;
    // Follows the first child from the root down and counts steps, not nodes. Three nested
    // chapters would give two steps, hence the one added before the comparison with kMaxDepth.
    for (auto node = reader.rootNodes().front(); !node->childNodes.empty(); node = node->childNodes.front()) {
        ++depth;
    }
    EXPECT_EQ(depth + 1, CRXMLTOCManager::kMaxDepth);
}

TEST_F(HTMLZip, TextOfPagesAndSearchInsideThem) {
    auto page = base::HTMLDocument::parse(kLimits);
    // The text nodes are joined with one blank each and keep their own blanks. "Engine fire: see "
    // already ends in one, which gives the two blanks before "checklist".
    ASSERT_TRUE(page.ok());
    // Scripts and attribute values are no text of the page; its title is.
    EXPECT_EQ(CRHTMLText::textOfDocument(page.value()),
              "Limits ENGINE limits Engine fire: see  checklist It's the \"pilot's\" call ')] | //*[(' here");
    // The count is of text nodes that contain the term, not of its occurrences.
    struct Case {
        const char* term;
        std::uint64_t nodes;
    };
    // XPath 1.0 has no escape for quotes inside a string literal, so a term pasted into an
    // expression could end the literal early. Terms with quotes and brackets must be matched as
    // plain text here. The empty term matches nothing, although every text contains an empty
    // string.
    for (const Case& c : std::vector<Case>{{"engine", 2},
                                           {"ENGINE FIRE", 1},
                                           {"it's", 1},
                                           {"\"pilot's\"", 1},
                                           {"')] | //*[('", 1},
                                           {"checklist", 1},
                                           {"var engine", 0},
                                           {"", 0}}) {
        EXPECT_EQ(CRHTMLText::countMatchingTextNodes(page.value(), c.term), c.nodes) << c.term;
    }

    const auto zipPath = makePackage({{"index.html", kIntro}, {"pages/Limits.html", kLimits}});
    CRHTMLZipManager manager(zipPath.string(), (dir / "work/abc").string(), (dir / "styles").string());
    ASSERT_TRUE(manager.prepareHTMLZipSynchronously());
    // The tree is shared with the search object, so the test can look at the results on the nodes
    // it holds itself.
    auto toc = std::make_shared<CRXMLTOCManager>(manager.tocFilePath(), manager.htmlFileMap());
    ASSERT_TRUE(toc->parseCRTOC());
    CRHTMLFullTextSearch search(manager.expandFolderPath(), toc);
    auto results = search.searchForText("Engine");
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].fileName, "index.html");
    EXPECT_EQ(results[0].matchescount, 1u);
    // The result gives the bare file name, whereas the tree lists the same page as
    // pages/Limits.html.
    EXPECT_EQ(results[1].fileName, "Limits.html");
    EXPECT_EQ(results[1].matchescount, 2u);
    ASSERT_TRUE(toc->rootNodes()[1]->searchResult.has_value());
    EXPECT_EQ(toc->rootNodes()[1]->searchResult->matchescount, 2u);
    // This phrase stands in index.html alone. The result that the search for "Engine" left on the
    // second node must be gone afterwards, so each search has to clear the nodes it does not
    // match.
    EXPECT_TRUE(search.searchForText("fuel pump").size() == 1);
    EXPECT_FALSE(toc->rootNodes()[1]->searchResult.has_value());
}

TEST_F(HTMLZip, TurnsTheManifestsTableOfContentsWithTheAppsStyleSheet) {
    // The source uses its own elements, outline and entry with href, so it gives chapters only
    // after the style sheet has turned it. The blanks around the first title must disappear on the
    // way.
    const char* outline = R"(<?xml version="1.0"?>
        <outline>
          <entry title="  Normal procedures " href="index.html">
            <entry title="Limits" href="pages/limits.html#fire"/>
          </entry>
          <entry title="Abnormal"/>
        </outline>)";
    const std::string styles = std::string(CORVANE_RESOURCES_DIR) + "/HTMLZipStyles";
    // The titles are those of the top level only; the nested "Limits" of the outline is checked
    // separately.
    struct Case {
        const char* name;
        std::string styleSheet;
        std::string source;
        std::vector<std::string> titles; // of the root chapters
    };
    // Preparation succeeds in each case, and where the manifest's source gives no chapters the
    // page titles take their place. In the entity case b stands for ten times a, which is 100
    // characters, and the title would hold 300. That is small, so it is the entities that lead to
    // the fallback and not the size.
    const std::vector<Case> cases = {
        {"the app's style sheet, any folder or extension dropped",
         "../some/where/outline.XSL-old",
         outline,
         {"Normal procedures", "Abnormal"}},
        {"a name without extension", "outline", outline, {"Normal procedures", "Abnormal"}},
        {"an unknown style sheet: one entry per page", "missing", outline, {"Introduction", "Limits"}},
        {"a name that is no plain name: one entry per page", "..", outline, {"Introduction", "Limits"}},
        {"a source that is not XML: one entry per page", "outline", "<outline><entry", {"Introduction", "Limits"}},
        {"a source whose entities would expand: refused",
         "outline",
         R"(<!DOCTYPE outline [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">]>
            <outline><entry title="&b;&b;&b;" href="index.html"/></outline>)",
         {"Introduction", "Limits"}},
        {"a style sheet that yields no chapters: one entry per page",
         "outline",
         "<other/>",
         {"Introduction", "Limits"}},
    };
    for (const auto& c : cases) {
        // An unpacked folder is taken as it is, so without this the second case would see the
        // table of contents of the first.
        fs::remove_all(dir / "work");
        const std::string manifest = "<manifest><TocDocument>outline.xml</TocDocument><TocStylesheet>" + c.styleSheet +
                                     "</TocStylesheet></manifest>";
        const auto zipPath = makePackage({{"index.html", kIntro},
                                          {"pages/Limits.html", kLimits},
                                          {"outline.xml", c.source},
                                          {"manifest.xml", manifest}});
        CRHTMLZipManager manager(zipPath.string(), (dir / "work/abc").string(), styles);
        ASSERT_TRUE(manager.prepareHTMLZipSynchronously()) << c.name;
        CRXMLTOCManager reader(manager.tocFilePath(), manager.htmlFileMap());
        ASSERT_TRUE(reader.parseCRTOC()) << c.name;
        std::vector<std::string> titles;
        for (const auto& node : reader.rootNodes()) titles.push_back(node->nodeTitle);
        EXPECT_EQ(titles, c.titles) << c.name;
        // Only the cases that went through the style sheet have a nested chapter. Its link is
        // written in lower case and must come out as the packed name.
        if (c.titles.front() == "Normal procedures") {
            ASSERT_EQ(reader.rootNodes()[0]->childNodes.size(), 1u);
            EXPECT_EQ(reader.rootNodes()[0]->childNodes[0]->nodeFile, "pages/Limits.html");
        }
        // Nothing but the table of contents was written beside the pages.
        for (const auto& entry : fs::directory_iterator(dir / "work/abc"))
            EXPECT_EQ(entry.path().filename().string().find(".part-"), std::string::npos) << c.name;
    }
}

TEST_F(HTMLZip, AStyleSheetMayNotReadOrWriteOtherFiles) {
    testsupport::writeFile(dir / "secret.txt", "top secret");
    testsupport::writeFile(dir / "input.xml", "<outline/>");
    // The braces make the title an attribute value template, so the document() call runs as soon
    // as the root template is applied.
    const std::string reads =
        std::string(R"(<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
        <xsl:template match="/"><toc><chapter title="{document(')") +
        (dir / "secret.txt").string() + R"(')}"/></toc></xsl:template></xsl:stylesheet>)";
    // exsl:document is the EXSLT element that writes a second output file. The sheet also yields a
    // proper toc element, so the transformation must fail because of the write and not for lack of
    // a result.
    const std::string writes =
        std::string(R"(<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
        xmlns:exsl="http://exslt.org/common" extension-element-prefixes="exsl">
        <xsl:template match="/"><exsl:document href=")") +
        (dir / "written.txt").string() + R"(">x</exsl:document><toc/></xsl:template></xsl:stylesheet>)";
    for (const auto& [name, sheet] :
         std::vector<std::pair<std::string, std::string>>{{"reads", reads}, {"writes", writes}}) {
        testsupport::writeFile(dir / "sheet.xsl", sheet);
        auto result =
            CRXSLT((dir / "input.xml").string(), (dir / "sheet.xsl").string(), (dir / "out.xml").string()).transform();
        EXPECT_FALSE(result.ok()) << name;
        // A failed transformation must leave no target file behind, not even an empty one.
        EXPECT_FALSE(fs::exists(dir / "out.xml")) << name;
        EXPECT_FALSE(fs::exists(dir / "written.txt")) << name;
    }

    // A well-behaved one writes its target whole and tells its delegate.
    struct Delegate : CRXSLTDelegate {
        void transformationDidFinished() override { ++finished; }
        int finished = 0;
    };
    auto delegate = std::make_shared<Delegate>();
    // The target exists beforehand, so the transformation has to replace a file and not merely
    // create one.
    testsupport::writeFile(dir / "out.xml", "old");
    CRXSLT good((dir / "input.xml").string(), std::string(CORVANE_RESOURCES_DIR) + "/HTMLZipStyles/outline.xsl",
                (dir / "out.xml").string());
    good.setDelegate(delegate);
    ASSERT_TRUE(good.transform().ok());
    EXPECT_NE(testsupport::readFile(dir / "out.xml").find("<toc"), std::string::npos);
    // The delegate hears of one transformation exactly once.
    EXPECT_EQ(delegate->finished, 1);
}
