#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "base/Base64.h"
#include "base/FileManager.h"
#include "briefings/model/BriefingPackage.h"
#include "sec/Digest.h"
#include "support/TempDir.h"
#include "zip/Archive.h"

using namespace corvane;
namespace fs = std::filesystem;

namespace {

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

base::Data md5Of(const std::string& text) {
    return sec::md5(std::string_view(text));
}

// The files of a small briefing: name inside the eff folder -> content.
using Files = std::vector<std::pair<std::string, std::string>>;

Files briefingFiles() {
    return {{"eff.xml", readText(std::string(CORVANE_FIXTURES_DIR) + "/briefings/arinc/flightplan.xml")},
            {"ofp.xml", "<ofp><fuel>12400</fuel></ofp>"},
            {"fuel.html", "<html><body>Fuel order</body></html>"},
            {"route.pdf", std::string("%PDF-1.4\n\x00\x01\x02 binary", 20)},
            {"charts/wind.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(5000, 'w')}};
}

class BriefingPackageTest : public ::testing::Test {
protected:
    // A package put together by hand: the inner zip's entries, the list's
    // entries (top-level name -> digest text; computed from the files when
    // not given), the checkcode (of the inner zip unless given), and the
    // outer entries' names.
    struct Spec {
        std::vector<archive::ArchiveEntry> inner;
        std::optional<std::vector<std::pair<std::string, std::string>>> listed;
        std::optional<std::string> checkcode;
        std::string dataName = "eff.dat";
        std::string listName = "eff.lst";
        std::vector<archive::ArchiveEntry> extraOuter;
        std::optional<std::string> listText;
    };

    static Spec specFor(const Files& files) {
        Spec spec;
        for (const auto& [name, data] : files) spec.inner.push_back({name, data});
        return spec;
    }

    fs::path build(const Spec& spec, const std::string& name = "p.zip") {
        const fs::path innerPath = dir / ("inner-" + name);
        EXPECT_TRUE(archive::writeArchive(innerPath, spec.inner).ok());
        const std::string inner = readText(innerPath);
        std::string list;
        if (spec.listText) {
            list = *spec.listText;
        } else {
            std::vector<BriefingPackage::HashedFile> entries;
            if (spec.listed) {
                for (const auto& [href, digest] : *spec.listed) {
                    entries.push_back({href, base::Base64::decode(digest).value_or(base::Data{})});
                }
            } else {
                std::set<std::string> folders;
                for (const auto& entry : spec.inner) {
                    auto slash = entry.name.find('/');
                    if (slash == std::string::npos) entries.push_back({entry.name, md5Of(entry.data)});
                    else folders.insert(entry.name.substr(0, slash));
                }
                for (const auto& f : folders) entries.push_back({f, {}});
            }
            base::Data checkcode = md5Of(inner);
            list = BriefingPackage::hashListXML(checkcode, entries);
            if (spec.checkcode) {
                auto start = list.find("<checkcode>") + 11;
                list.replace(start, list.find("</checkcode>") - start, *spec.checkcode);
            }
        }
        std::vector<archive::ArchiveEntry> outer = {{spec.listName, list}, {spec.dataName, inner}};
        outer.insert(outer.end(), spec.extraOuter.begin(), spec.extraOuter.end());
        const fs::path package = dir / name;
        EXPECT_TRUE(archive::writeArchive(package, outer).ok());
        return package;
    }

    testsupport::TempDir dir;
    fs::path working() const { return dir / "Extracted" / "0123456789abcdef0123456789abcdef"; }
};

} // namespace

// Packed from a folder, the package holds the two entries, the list names
// the top-level entries in literal order (folders with an empty digest,
// hidden entries not at all), and it unpacks and verifies.
TEST_F(BriefingPackageTest, PackAndExpandRoundTrip) {
    const fs::path eff = dir / "src" / "eff";
    for (const auto& [name, data] : briefingFiles()) writeText(eff / name, data);
    writeText(eff / "Zulu.txt", "upper first");
    writeText(eff / ".hidden", "not packed");
    const fs::path work = dir / "src";
    const fs::path package = dir / "out.zip";
    writeText(package, "an older package");
    ASSERT_TRUE(BriefingPackage::pack(eff, work, package).ok());

    const std::string list = readText(work / "eff.lst");
    EXPECT_EQ(list.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u);
    std::vector<std::string> hrefs;
    for (std::size_t at = 0; (at = list.find("href=\"", at)) != std::string::npos; at += 6) {
        hrefs.push_back(list.substr(at + 6, list.find('"', at + 6) - at - 6));
    }
    EXPECT_EQ(hrefs, (std::vector<std::string>{"Zulu.txt", "charts", "eff.xml", "fuel.html", "ofp.xml", "route.pdf"}));
    EXPECT_NE(list.find("<hashedfile href=\"charts\"></hashedfile>"), std::string::npos) << list;
    EXPECT_NE(list.find("<checkcode>" + BriefingPackage::base64md5FromFileAtPath(work / "eff.dat") + "</checkcode>"),
              std::string::npos);

    writeText(working() / "stale.txt", "from an earlier unpack");
    auto expanded = BriefingPackage::expand(package, working(), "XY1234");
    ASSERT_TRUE(expanded.ok()) << expanded.error().debugDescription();
    for (const auto& [name, data] : briefingFiles()) EXPECT_EQ(readText(working() / "eff" / name), data) << name;
    EXPECT_TRUE(fs::exists(working() / "eff.dat"));
    EXPECT_TRUE(fs::exists(working() / "eff.lst"));
    EXPECT_FALSE(fs::exists(working() / "stale.txt"));
    EXPECT_FALSE(fs::exists(working() / "eff" / ".hidden"));
    // No staging folder is left beside the working folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(working().parent_path()), fs::directory_iterator()), 1);
}

TEST_F(BriefingPackageTest, EntriesUnderOtherNamesAndCases) {
    Spec spec = specFor(briefingFiles());
    spec.dataName = "XY1234.DAT";
    spec.listName = "XY1234.Lst";
    ASSERT_TRUE(BriefingPackage::expand(build(spec), working(), "").ok());
    EXPECT_TRUE(fs::exists(working() / "eff.dat"));
    EXPECT_TRUE(fs::exists(working() / "eff" / "ofp.xml"));
}

// Each tampered package is refused with its code, and the working folder
// that was there stays as it was.
TEST_F(BriefingPackageTest, TamperedPackagesAreRefused) {
    const long kHash = BriefingPackage::kHashVerificationFailed;
    const long kConform = BriefingPackage::kNotARINCConform;
    struct Case {
        const char* what;
        std::function<void(Spec&)> tamper;
        long code;
        const char* detail; // part of the logged reason
    };
    const std::vector<Case> cases = {
        {"changed byte in the inner zip, list unchanged",
         [](Spec& s) { s.checkcode = sec::digestBase64(md5Of("something else")); }, kHash, "CRC-Fail /"},
        {"changed byte in a file, checkcode made to fit",
         [](Spec& s) {
             s.listed = {{"eff.xml", sec::digestBase64(md5Of(s.inner[0].data))},
                         {"ofp.xml", sec::digestBase64(md5Of("<ofp><fuel>99999</fuel></ofp>"))},
                         {"fuel.html", sec::digestBase64(md5Of(s.inner[2].data))},
                         {"route.pdf", sec::digestBase64(md5Of(s.inner[3].data))},
                         {"charts", ""}};
         },
         kHash, "CRC-Fail, file"},
        {"missing file",
         [](Spec& s) {
             s.listed = {{"eff.xml", sec::digestBase64(md5Of(s.inner[0].data))},
                         {"ofp.xml", sec::digestBase64(md5Of(s.inner[1].data))},
                         {"fuel.html", sec::digestBase64(md5Of(s.inner[2].data))},
                         {"route.pdf", sec::digestBase64(md5Of(s.inner[3].data))},
                         {"gone.pdf", sec::digestBase64(md5Of("x"))},
                         {"charts", ""}};
         },
         kHash, "missing"},
        {"extra file",
         [](Spec& s) {
             s.listed = {{"eff.xml", sec::digestBase64(md5Of(s.inner[0].data))},
                         {"ofp.xml", sec::digestBase64(md5Of(s.inner[1].data))},
                         {"fuel.html", sec::digestBase64(md5Of(s.inner[2].data))},
                         {"charts", ""}};
         },
         kHash, "file not in eff.lst: route.pdf"},
        {"hidden extra file", [](Spec& s) {
             s.inner.push_back({".profile", "x"});
             s.listed = {{"eff.xml", sec::digestBase64(md5Of(s.inner[0].data))},
                         {"ofp.xml", sec::digestBase64(md5Of(s.inner[1].data))},
                         {"fuel.html", sec::digestBase64(md5Of(s.inner[2].data))},
                         {"route.pdf", sec::digestBase64(md5Of(s.inner[3].data))},
                         {"charts", ""}};
         }, kHash, "file not in eff.lst: .profile"},
        {"list names a path", [](Spec& s) {
             s.listed = {{"../eff.xml", sec::digestBase64(md5Of(s.inner[0].data))}};
         }, kHash, "unusable or repeated"},
        {"folder listed with a digest", [](Spec& s) {
             s.listed = {{"eff.xml", sec::digestBase64(md5Of(s.inner[0].data))},
                         {"ofp.xml", sec::digestBase64(md5Of(s.inner[1].data))},
                         {"fuel.html", sec::digestBase64(md5Of(s.inner[2].data))},
                         {"route.pdf", sec::digestBase64(md5Of(s.inner[3].data))},
                         {"charts", sec::digestBase64(md5Of("x"))}};
         }, kHash, "CRC-Fail, file"},
        {"\"../\" entry", [](Spec& s) { s.inner.push_back({"../evil.sh", "x"}); }, kConform, "eff.dat could not be expanded"},
        {"absolute entry", [](Spec& s) { s.inner.push_back({"/tmp/evil.sh", "x"}); }, kConform, "eff.dat could not be expanded"},
        {"symlink entry", [](Spec& s) { s.inner.push_back({"link", "/etc/passwd", true}); }, kConform, "eff.dat could not be expanded"},
        {"outer \"../\" entry", [](Spec& s) { s.dataName = "../eff.dat"; }, kConform, "expected exactly"},
        {"outer symlink entry", [](Spec& s) {
             s.extraOuter.clear();
             s.listName = "eff.lst";
             s.dataName = "eff.dat";
             s.extraOuter.push_back({"x.lst", "/etc/passwd", true});
         }, kConform, "expected exactly"},
        {"third outer entry", [](Spec& s) { s.extraOuter.push_back({".DS_Store", "x"}); }, kConform, "got 3 file(s)"},
        {"two lists and no data", [](Spec& s) { s.dataName = "other.lst"; }, kConform, "expected exactly"},
        {"empty list", [](Spec& s) { s.listText = ""; }, kHash, "no usable eff.lst"},
        {"list that is not XML", [](Spec& s) { s.listText = "<hashfilelist><checkcode>"; }, kHash, "not well-formed"},
        {"checkcode given twice", [](Spec& s) {
             s.listText = "<hashfilelist><checkcode>AA==</checkcode><checkcode>AA==</checkcode></hashfilelist>";
         }, kHash, "No check codes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeText(working() / "eff" / "kept.txt", "the earlier unpack");
        Spec spec = specFor(briefingFiles());
        c.tamper(spec);
        auto result = BriefingPackage::expand(build(spec), working(), "XY1234");
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().domain(), "CorvaneBriefingUnpack");
        EXPECT_EQ(result.error().code(), c.code) << result.error().debugDescription();
        EXPECT_EQ(result.error().failureReason(), "XY1234");
        EXPECT_NE(result.error().userInfo("detail").value_or("").find(c.detail), std::string::npos)
            << result.error().userInfo("detail").value_or("");
        EXPECT_EQ(readText(working() / "eff" / "kept.txt"), "the earlier unpack");
        EXPECT_FALSE(fs::exists(dir / "evil.sh"));
        EXPECT_EQ(std::distance(fs::directory_iterator(working().parent_path()), fs::directory_iterator()), 1);
    }
    EXPECT_FALSE(BriefingPackage::expand(dir / "no-such.zip", working(), "").ok());
}

TEST_F(BriefingPackageTest, DigestHelpers) {
    writeText(dir / "f", "abc");
    EXPECT_EQ(BriefingPackage::MD5HashFromFile(dir / "f"), "900150983CD24FB0D6963F7D28E17F72");
    EXPECT_EQ(BriefingPackage::base64md5FromFileAtPath(dir / "f"), "kAFQmDzST7DWlj99KOF/cg==");
    EXPECT_TRUE(BriefingPackage::checkFileAtPathWithMD5HexString(dir / "f", "900150983cd24fb0d6963f7d28e17f72"));
    EXPECT_TRUE(BriefingPackage::checkFileAtPathWithBase64MD5(dir / "f", "kAFQmDzST7DWlj99KOF/cg=="));
    EXPECT_FALSE(BriefingPackage::checkFileAtPathWithBase64MD5(dir / "f", "kAFQmDzST7DWlj99KOF/cA=="));
    EXPECT_FALSE(BriefingPackage::checkFileAtPathWithBase64MD5(dir / "f", "not base64"));
    EXPECT_EQ(BriefingPackage::MD5HashFromFile(dir / "missing"), std::nullopt);
    EXPECT_EQ(BriefingPackage::base64md5FromFileAtPath(dir.path()), "");
    EXPECT_EQ(BriefingPackage::hexStringFromData({}), "");
    EXPECT_EQ(BriefingPackage::hexStringFromData({0x0a, 0xff}), "0AFF");

    struct Case { std::vector<std::string> names; bool want; };
    for (const auto& c : std::vector<Case>{{{"eff.dat", "eff.lst"}, true},
                                          {{"A.DAT", "b.Lst"}, true},
                                          {{"eff.dat"}, false},
                                          {{"eff.dat", "eff.lst", ".hidden"}, false},
                                          {{"eff.dat", "eff.dat"}, false}}) {
        EXPECT_EQ(BriefingPackage::isARINCConformPackageContents(c.names), c.want) << c.names.size();
    }
}
