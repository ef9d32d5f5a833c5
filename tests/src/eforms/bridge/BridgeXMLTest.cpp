/*
 * Runs the bridge's XML and file helpers directly on files in a temporary folder, without a bridge
 * or a page. The XML tests write a document, change it through one helper and compare the whole
 * text or a known fragment, so that a lost sibling, attribute or comment shows up as well as a
 * wrong value. The file tests cover which names may be used under a folder and how content is
 * returned and stored.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "eforms/bridge/CRBridgeFiles.h"
#include "eforms/bridge/CRBridgeXML.h"
#include "support/TempDir.h"

// The XML readers and writers on the app's own form and on small fixtures
// that show what each step keeps.

using namespace corvane;
namespace fs = std::filesystem;

namespace xmltest {

const fs::path kSampleForm = fs::path(CORVANE_RESOURCES_DIR) / "eforms" / "sample" / "template.xml";

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Canonical XML writes an empty element as a start and an end tag and puts attributes in a fixed
// order, so two files compare equal when only their spelling differs. It needs xmllint on the
// path; error output is merged in, so a failure shows up in the text.
std::string canonicalForm(const fs::path& path) {
    std::string out;
    std::string command = "xmllint --c14n '" + path.string() + "' 2>&1";
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

// Replaces the first match only. It returns void because a fatal ASSERT can be used only in such a
// function; on failure the text stays unchanged and the caller goes on.
void replaceOnce(std::string& text, const std::string& from, const std::string& to) {
    auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
}

} // namespace xmltest

using namespace xmltest;

TEST(BridgeXML, FillingTheFormKeepsEveryElementAndAttributeButTheChangedValues) {
    testsupport::TempDir dir;
    fs::path data = dir / "template.xml";
    // Works on a copy, so the sample among the resources is never altered.
    fs::copy_file(kSampleForm, data);
    std::string before = canonicalForm(data);
    ASSERT_NE(before.find("<VoyageReport"), std::string::npos) << before;

    ASSERT_TRUE(CRBridgeXML::writeDataDictionary({{"Commander", "J. Smith"},
                                                  {"Date", "2026-12-20"},
                                                  {"Block", "5200"},
                                                  {"Remarks", "a < b & \"c\""},
                                                  {"Flight", "CR 101"}, // unchanged: left as it is
                                                  {"Remaining", ""}},   // empty: skipped
                                                 data));
    // The expected text is the original with four edits, so any other difference fails the test.
    // Filling Date must also turn its nil mark to false, since an element marked nil may not have
    // content.
    std::string expected = before;
    replaceOnce(expected, "<Commander role=\"PIC\"></Commander>", "<Commander role=\"PIC\">J. Smith</Commander>");
    replaceOnce(expected, "<Date xsi:nil=\"true\"></Date>", "<Date xsi:nil=\"false\">2026-12-20</Date>");
    replaceOnce(expected, "<Block></Block>", "<Block>5200</Block>");
    replaceOnce(expected, "<Remarks></Remarks>", "<Remarks>a &lt; b &amp; \"c\"</Remarks>");
    EXPECT_EQ(canonicalForm(data), expected);
    // The comment and the style-sheet instruction stay too.
    std::string text = readFile(data);
    EXPECT_NE(text.find("<!-- A voyage report"), std::string::npos);
    EXPECT_NE(text.find("<?xml-stylesheet type=\"text/xsl\" href=\"template.xsl\"?>"), std::string::npos);

    // And the readers see the new values.
    EXPECT_EQ(CRBridgeXML::readXMLValue(data, "/_def_ns:VoyageReport/_def_ns:Crew/_def_ns:Commander"), "J. Smith");
    // XPath 1.0 cannot name an element in a default namespace without a prefix, so these paths use
    // _def_ns for it.
    EXPECT_EQ(CRBridgeXML::readXMLAttribute(data, "//_def_ns:Fuel", "unit"), "kg");
    EXPECT_EQ(CRBridgeXML::readXMLAttribute(data, "//_def_ns:Date", "xsi:nil"), "false");
    EXPECT_EQ(CRBridgeXML::readXMLElement(data, "//_def_ns:Block"), "<Block>5200</Block>");
}

TEST(BridgeXML, EveryElementOfTheNameIsSetAndABrokenFileIsLeftAsItWas) {
    testsupport::TempDir dir;
    fs::path data = dir / "d.xml";
    writeFile(data, "<R><Pilot>A</Pilot><Leg><Pilot/></Leg></R>");
    ASSERT_TRUE(CRBridgeXML::writeDataDictionary({{"Pilot", "Smith"}}, data));
    // The two Pilot elements sit at different depths, and the second starts out empty; a bare name
    // reaches both.
    EXPECT_NE(readFile(data).find("<R><Pilot>Smith</Pilot><Leg><Pilot>Smith</Pilot></Leg></R>"), std::string::npos);

    // The root is never closed, so parsing fails. The call must report that before it writes
    // anything.
    writeFile(data, "<R><Pilot>A</Pilot>");
    EXPECT_FALSE(CRBridgeXML::writeDataDictionary({{"Pilot", "Smith"}}, data));
    EXPECT_EQ(readFile(data), "<R><Pilot>A</Pilot>");
}

TEST(BridgeXML, AnXPathMissingFromTheDataIsAddedFromTheTemplatesBranch) {
    testsupport::TempDir dir;
    fs::path data = dir / "data.xml", templ = dir / "template.xml";
    writeFile(data, "<r xmlns=\"urn:x\"><a><keep>1</keep></a></r>");
    writeFile(templ, "<r xmlns=\"urn:x\"><a><b><c>template</c><d/></b></a></r>");
    // The data has a but no b, so the template's b is added under a with its child d, and c gets
    // the new value in place of the template's text. The zzz path is in neither file; it is passed
    // over and the call still succeeds.
    ASSERT_TRUE(CRBridgeXML::writeXPathDataDictionary(
        {{"/_def_ns:r/_def_ns:a/_def_ns:b/_def_ns:c", "filled"}, {"/_def_ns:r/_def_ns:zzz", "nowhere"}}, data, templ));
    EXPECT_NE(readFile(data).find("<r xmlns=\"urn:x\"><a><keep>1</keep><b><c>filled</c><d/></b></a></r>"),
              std::string::npos)
        << readFile(data);

    // A key whose node the template's branch does not hold leaves the data as it was.
    std::string was = readFile(data);
    ASSERT_TRUE(
        CRBridgeXML::writeXPathDataDictionary({{"/_def_ns:r/_def_ns:a/_def_ns:b/_def_ns:x", "v"}}, data, templ));
    EXPECT_EQ(readFile(data), was);
}

TEST(BridgeXML, GenerateCopiesTheBranchesAskedForAndNeverReplacesAFile) {
    testsupport::TempDir dir;
    fs::path source = dir / "s.xml", target = dir / "t.xml";
    writeFile(source, "<?xml-stylesheet type=\"text/xsl\" href=\"s.xsl\"?>"
                      "<Report xmlns=\"urn:r\" id=\"7\"><Leg n=\"1\"><Fuel><Block>5</Block></Fuel><Crew>X</Crew></Leg>"
                      "<Other/></Report>");
    // Only the way down to Fuel is copied. Report and Leg keep their attributes, Fuel comes with
    // all its content, and the siblings Crew and Other are left out.
    ASSERT_TRUE(CRBridgeXML::generateXmlFile(target, source, {"/_def_ns:Report/_def_ns:Leg/_def_ns:Fuel"}));
    std::string text = readFile(target);
    EXPECT_NE(text.find("<?xml-stylesheet type=\"text/xsl\" href=\"s.xsl\"?>"), std::string::npos) << text;
    EXPECT_NE(text.find("<Report xmlns=\"urn:r\" id=\"7\"><Leg n=\"1\"><Fuel><Block>5</Block></Fuel></Leg></Report>"),
              std::string::npos)
        << text;
    // The target exists by now, and that alone makes the call fail.
    EXPECT_FALSE(CRBridgeXML::generateXmlFile(target, source, {}));
    EXPECT_EQ(readFile(target), text);
}

TEST(BridgeXML, HostileDocumentsAreRefusedWithoutReadingOtherFiles) {
    testsupport::TempDir dir;
    writeFile(dir / "secret.txt", "TOP SECRET");
    fs::path data = dir / "d.xml";
    // The entity names a local file. A parser that loaded it would put the file's text into the
    // value of a.
    writeFile(data,
              "<!DOCTYPE r [<!ENTITY x SYSTEM \"file://" + (dir / "secret.txt").string() + "\">]><r><a>&x;</a></r>");
    EXPECT_EQ(CRBridgeXML::readXMLValue(data, "/r/a").find("TOP SECRET"), std::string::npos);
    std::string deep;
    // Five thousand open tags with no end tag: reading must give an empty value and writing must
    // fail, without exhausting the stack.
    for (int i = 0; i < 5000; ++i) deep += "<a>";
    writeFile(data, deep);
    EXPECT_EQ(CRBridgeXML::readXMLValue(data, "/a"), "");
    EXPECT_FALSE(CRBridgeXML::writeDataDictionary({{"a", "x"}}, data));
}

// Slashes inside a predicate do not separate components, so /a/b[@k='x/y'] loses its whole last
// step and becomes /a. A double slash goes together with the step after it, and a path of one step
// becomes empty.
TEST(BridgeXML, PathsOneComponentShorter) {
    const std::pair<const char*, const char*> rows[] = {
        {"/a/b/c", "/a/b"},
        {"/a/b[c/d]/e", "/a/b[c/d]"},
        {"/a/b[@k='x/y']", "/a"},
        {"/a", ""},
        {"a/b", "a"},
        {"a", ""},
        {"//a", ""},
        {"/a//b", "/a"},
    };
    for (auto [path, shorter] : rows) EXPECT_EQ(CRBridgeXML::removingLastPathComponent(path), shorter) << path;
}

TEST(BridgeFiles, NamesStayInsideTheirFolder) {
    testsupport::TempDir dir;
    fs::create_directories(dir / "f" / "sub");
    // The link leads from inside f to the folder above it, so both the link and a name beyond it
    // have to be refused.
    fs::create_directory_symlink(dir.path(), dir / "f" / "up");
    const std::pair<const char*, bool> rows[] = {
        {"a.xml", true},     {"sub/a.xml", true},    {"./a.xml", true},      {"", false},
        {"../a.xml", false}, {"sub/../../a", false}, {"/etc/passwd", false}, {"up/x", false},
        {"up", false},       {"a\\b", false},        {".", false},
    };
    for (auto [name, allowed] : rows)
        EXPECT_EQ(static_cast<bool>(CRBridgeFiles::confinedPath(dir / "f", name)), allowed) << name;
    // The length is given because a plain C string would end at the zero byte and be judged as the
    // harmless name a.
    EXPECT_FALSE(CRBridgeFiles::confinedPath(dir / "f", std::string_view("a\0b", 3)));
}

TEST(BridgeFiles, TextThatIsNotUTF8ComesBackAsBase64InLinesAndATransferFolderAsItsNames) {
    testsupport::TempDir dir;
    // The byte 0xFF never occurs in UTF-8. Sixty of them make 80 Base64 characters, so the first
    // line break comes after 64.
    writeFile(dir / "bin", std::string(60, '\xff'));
    auto text = CRBridgeFiles::readStringContent(dir / "bin");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->find("\r\n"), 64u);
    fs::create_directories(dir / "T" / "pack");
    writeFile(dir / "T" / "pack" / "a.xml", "<a/>");
    writeFile(dir / "T" / "pack" / "b.pdf", "%PDF");
    // A folder is answered with its file names, joined by commas and encoded, rather than with any
    // file's content.
    EXPECT_EQ(CRBridgeFiles::readAtTransferPath(dir / "T", "pack"), "YS54bWwsYi5wZGY="); // "a.xml,b.pdf"
    EXPECT_EQ(CRBridgeFiles::readAtTransferPath(dir / "T", "gone"), "");
    // Written files are the user's own.
    ASSERT_TRUE(CRBridgeFiles::saveString("x", dir / "T", "new/one.txt"));
    // Read and write for the owner and nothing for others. The folder new did not exist before, so
    // saving created it.
    EXPECT_EQ(fs::status(dir / "T" / "new" / "one.txt").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // Folders inside the base are created, but the base folder itself must already exist.
    EXPECT_FALSE(CRBridgeFiles::saveString("x", dir / "missing", "one.txt"));
}
