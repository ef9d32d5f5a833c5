/*
 * Packs, expands and verifies briefing packages: an outer zip holding an inner zip with the files
 * and a list with their digests. Packages are made either by pack from a folder or by hand from a
 * Spec, so that one detail at a time can be wrong. Each is expanded into working(), and the tests
 * then look at the error, at whether an earlier unpack survived, and at what lies beside that
 * folder. Later tests also sample the bytes on disk during an expansion and kill a child process
 * in the middle of one.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>
#include <random>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <sstream>

#include "base/Base64.h"
#include "base/FileManager.h"
#include "briefings/model/BriefingPackage.h"
#include "core/services/CRTemporaryNames.h"
#include "sec/Digest.h"
#include "support/TempDir.h"
#include "zip/Archive.h"

#include <zip.h>

using namespace corvane;
namespace fs = std::filesystem;

namespace {

// Digests are computed over these strings, so the bytes have to arrive unchanged, which binary
// mode ensures.
std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Creates missing parent folders and replaces an existing file, so tests can write to nested paths
// directly.
void writeText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

base::Data md5Of(const std::string& text) {
    // The view carries the string's length, so zero bytes inside the content are hashed too.
    return sec::md5(std::string_view(text));
}

// The files of a small briefing: name inside the eff folder -> content.
using Files = std::vector<std::pair<std::string, std::string>>;

// The order matters: the tampering cases address these files as inner[0] to inner[3]. The explicit
// lengths keep zero bytes in the content: 20 for route.pdf covers nine characters up to the
// newline, three control bytes, seven characters of text and the literal's closing zero.
// charts/wind.png is the one file in a subfolder, so it covers the folder rule of the list.
Files briefingFiles() {
    return {{"eff.xml", readText(std::string(CORVANE_FIXTURES_DIR) + "/briefings/arinc/flightplan.xml")},
            {"ofp.xml", "<ofp><fuel>12400</fuel></ofp>"},
            {"fuel.html", "<html><body>Fuel order</body></html>"},
            {"route.pdf", std::string("%PDF-1.4\n\x00\x01\x02 binary", 20)},
            {"charts/wind.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(5000, 'w')}};
}

// GoogleTest creates a new fixture object for each test, so every test starts with its own dir.
class BriefingPackageTest : public ::testing::Test {
protected:
    // A package put together by hand: the inner zip's entries, the list's
    // entries (top-level name -> digest text; computed from the files when
    // not given), the checkcode (of the inner zip unless given), and the
    // outer entries' names.
    struct Spec {
        std::vector<archive::ArchiveEntry> inner;
        // An empty digest text stands for a folder. When this is set, nothing is derived from the
        // inner entries, so a case has to name everything it wants listed.
        std::optional<std::vector<std::pair<std::string, std::string>>> listed;
        // Kept as text, so a case can also put in something that is not a digest of any file here.
        std::optional<std::string> checkcode;
        std::string dataName = "eff.dat";
        std::string listName = "eff.lst";
        // Appended after the list and the data, which makes three or more outer entries.
        std::vector<archive::ArchiveEntry> extraOuter;
        // Replaces the whole list; listed and checkcode are then ignored.
        std::optional<std::string> listText;
    };

    // Keeps the order of the files, so an index into inner is the same as an index into
    // briefingFiles().
    static Spec specFor(const Files& files) {
        Spec spec;
        for (const auto& [name, data] : files) spec.inner.push_back({name, data});
        return spec;
    }

    // Turns a Spec into a package on disk. The inner zip is written first and read back, because
    // the checkcode covers its finished bytes. Without overrides the result is a package that
    // expands.
    fs::path build(const Spec& spec, const std::string& name = "p.zip") {
        const fs::path innerPath = dir / ("inner-" + name);
        // EXPECT is used because the ASSERT macros return without a value and so do not compile in
        // a function that returns a path.
        EXPECT_TRUE(archive::writeArchive(innerPath, spec.inner).ok());
        const std::string inner = readText(innerPath);
        std::string list;
        if (spec.listText) {
            list = *spec.listText;
        } else {
            std::vector<BriefingPackage::HashedFile> entries;
            if (spec.listed) {
                for (const auto& [href, digest] : *spec.listed) {
                    // Text that is not Base64 becomes an empty digest, the same as a folder's.
                    entries.push_back({href, base::Base64::decode(digest).value_or(base::Data{})});
                }
            } else {
                // The set lists a folder once however many files it holds. "charts/wind.png" and
                // "charts/big.bin" both have their slash at position 6 and add the single name
                // "charts".
                std::set<std::string> folders;
                for (const auto& entry : spec.inner) {
                    auto slash = entry.name.find('/');
                    if (slash == std::string::npos) entries.push_back({entry.name, md5Of(entry.data)});
                    else folders.insert(entry.name.substr(0, slash));
                }
                // A folder is listed without a digest; its files do not appear in the list by
                // name.
                for (const auto& f : folders) entries.push_back({f, {}});
            }
            base::Data checkcode = md5Of(inner);
            list = BriefingPackage::hashListXML(checkcode, entries);
            if (spec.checkcode) {
                // The 11 is the length of the opening tag. The text between the tags is exchanged
                // in the finished list, since hashListXML takes the checkcode as bytes and could
                // not carry arbitrary text.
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

    // A package of the given outer entries as they stand.
    fs::path buildRaw(const std::vector<archive::ArchiveEntry>& outer, const std::string& name = "raw.zip") {
        const fs::path package = dir / name;
        EXPECT_TRUE(archive::writeArchive(package, outer).ok());
        return package;
    }

    testsupport::TempDir dir;
    // The parent folder "Extracted" is meant to hold nothing but this folder. That is why a count
    // of 1 there shows that no staging folder was left.
    fs::path working() const { return dir / "Extracted" / "0123456789abcdef0123456789abcdef"; }
};

} // namespace

// Packed from a folder, the package holds the two entries, the list names
// the top-level entries in literal order (folders with an empty digest,
// hidden entries not at all), and it unpacks and verifies.
TEST_F(BriefingPackageTest, PackAndExpandRoundTrip) {
    const fs::path eff = dir / "src" / "eff";
    for (const auto& [name, data] : briefingFiles()) writeText(eff / name, data);
    // "Z" comes before "c" by byte value but after it in an alphabetical order that ignores case,
    // so this name tells the two orders apart.
    writeText(eff / "Zulu.txt", "upper first");
    writeText(eff / ".hidden", "not packed");
    const fs::path work = dir / "src";
    const fs::path package = dir / "out.zip";
    // A file already at the target shows that pack replaces it.
    writeText(package, "an older package");
    ASSERT_TRUE(BriefingPackage::pack(eff, work, package).ok());

    const std::string list = readText(work / "eff.lst");
    EXPECT_EQ(list.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u);
    std::vector<std::string> hrefs;
    // Six is the length of the text searched for, so each value starts at at + 6 and runs to the
    // next quote. Stepping by six moves the search past the match just found.
    for (std::size_t at = 0; (at = list.find("href=\"", at)) != std::string::npos; at += 6) {
        hrefs.push_back(list.substr(at + 6, list.find('"', at + 6) - at - 6));
    }
    // Seven files were written and six names are expected: the chart appears as its folder, and
    // the hidden file is left out.
    EXPECT_EQ(hrefs, (std::vector<std::string>{"Zulu.txt", "charts", "eff.xml", "fuel.html", "ofp.xml", "route.pdf"}));
    EXPECT_NE(list.find("<hashedfile href=\"charts\"></hashedfile>"), std::string::npos) << list;
    // The checkcode is the digest of eff.dat as pack left it in the work folder.
    EXPECT_NE(list.find("<checkcode>" + BriefingPackage::base64md5FromFileAtPath(work / "eff.dat") + "</checkcode>"),
              std::string::npos);

    // Must be gone afterwards: a new unpack replaces the folder as a whole and is not merged into
    // it.
    writeText(working() / "stale.txt", "from an earlier unpack");
    // The third argument comes back as the failure reason of an error, as the tampering test
    // checks.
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

// What deflating does not shrink (a scanned chart, random bytes) is stored,
// text is deflated, and the package stays one the import reads: it expands
// and verifies. Such a package with a byte of its stored chart changed, its
// checkcode and digest left, is refused and leaves nothing behind.
TEST_F(BriefingPackageTest, IncompressibleFilesAreStoredAndStillChecked) {
    const fs::path eff = dir / "src" / "eff";
    for (const auto& [name, data] : briefingFiles()) writeText(eff / name, data);
    // The fixed seed gives the same bytes in every run, so the choice of compression method does
    // not vary between runs.
    std::mt19937_64 random(7);
    std::string scan(2 * 1024 * 1024, '\0');
    for (auto& c : scan) c = static_cast<char>(random());
    writeText(eff / "scan.pdf", scan);
    writeText(eff / "notes.txt", std::string(1024 * 1024, 'n'));
    const fs::path package = dir / "out.zip";
    ASSERT_TRUE(BriefingPackage::pack(eff, dir / "src", package).ok());

    // Asks libzip how an entry is compressed. Returns -1 when the archive cannot be opened or has
    // no such entry, which equals neither method compared below. zip_discard closes the archive
    // without writing to it.
    auto methodOf = [](const fs::path& zipPath, const char* name) {
        int error = 0;
        zip_t* archive = zip_open(zipPath.c_str(), ZIP_RDONLY, &error);
        zip_stat_t stat;
        zip_stat_init(&stat);
        const bool found = archive && zip_stat(archive, name, 0, &stat) == 0;
        if (archive) zip_discard(archive);
        return found ? static_cast<int>(stat.comp_method) : -1;
    };
    EXPECT_EQ(methodOf(dir / "src" / "eff.dat", "scan.pdf"), ZIP_CM_STORE);
    EXPECT_EQ(methodOf(dir / "src" / "eff.dat", "notes.txt"), ZIP_CM_DEFLATE);
    EXPECT_EQ(methodOf(dir / "src" / "eff.dat", "eff.xml"), ZIP_CM_DEFLATE);
    // The inner zip is compressed already, so the outer one stores it as it is.
    EXPECT_EQ(methodOf(package, "eff.dat"), ZIP_CM_STORE);

    auto expanded = BriefingPackage::expand(package, working(), "XY1234");
    ASSERT_TRUE(expanded.ok()) << expanded.error().debugDescription();
    EXPECT_EQ(readText(working() / "eff" / "scan.pdf"), scan);
    EXPECT_EQ(readText(working() / "eff" / "notes.txt"), std::string(1024 * 1024, 'n'));

    // One byte of the stored chart changed, the archives written again around
    // it and the checkcode made to fit: only the chart's digest can tell.
    fs::remove_all(working().parent_path());
    writeText(working() / "eff" / "kept.txt", "the earlier unpack");
    std::string changed = scan;
    // Flips one bit, so the byte is certain to differ while the size stays the same.
    changed[scan.size() / 2] ^= 0x20;
    writeText(eff / "scan.pdf", changed);
    const fs::path inner = dir / "inner.zip";
    std::vector<archive::ArchiveEntry> entries;
    for (const auto& [name, data] : briefingFiles()) entries.push_back({name, data});
    entries.push_back({"scan.pdf", changed});
    entries.push_back({"notes.txt", std::string(1024 * 1024, 'n')});
    ASSERT_TRUE(archive::writeArchive(inner, entries).ok());
    // Starts from the list pack wrote, which still holds the digest of the unchanged chart. The
    // checkcode is then fitted to the new inner zip, so the first check passes and the chart's
    // digest is what fails.
    std::string list = readText(dir / "src" / "eff.lst");
    const auto start = list.find("<checkcode>") + 11;
    list.replace(start, list.find("</checkcode>") - start, sec::digestBase64(md5Of(readText(inner))));
    writeText(dir / "tampered.lst", list);
    const fs::path tampered = dir / "tampered.zip";
    {
        // Uses libzip directly because both outer entries have to be stored without compression.
        // The block ends after zip_close, so the file is complete before it is inspected.
        int error = 0;
        zip_t* archive = zip_open(tampered.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        ASSERT_NE(archive, nullptr);
        for (const auto& [name, file] : {std::pair<const char*, fs::path>{"eff.lst", dir / "tampered.lst"},
                                         std::pair<const char*, fs::path>{"eff.dat", inner}}) {
            // Offset 0 with length -1 takes the whole file. libzip reads the source when the
            // archive is closed, so both files have to exist until then.
            const zip_int64_t index = zip_file_add(archive, name, zip_source_file(archive, file.c_str(), 0, -1), 0);
            ASSERT_GE(index, 0);
            zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
        }
        ASSERT_EQ(zip_close(archive), 0);
    }
    ASSERT_EQ(methodOf(tampered, "eff.dat"), ZIP_CM_STORE);
    auto refused = BriefingPackage::expand(tampered, working(), "XY1234");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code(), BriefingPackage::kHashVerificationFailed);
    EXPECT_EQ(readText(working() / "eff" / "kept.txt"), "the earlier unpack");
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
    // Two kinds of refusal are told apart. The hash code covers a list that cannot be used or does
    // not fit the files; the other covers wrong outer entries and an inner zip that cannot be
    // expanded.
    const long kHash = BriefingPackage::kHashVerificationFailed;
    const long kConform = BriefingPackage::kNotARINCConform;
    // One way to spoil a package that would otherwise expand, with the error it must give. The
    // detail is matched as a part of the logged reason, so the cases sharing a code are still told
    // apart.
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
             // The file stays as it is and the list gets the digest of other content, which is the
             // same mismatch seen from the other side. The checkcode is computed over the real
             // inner zip and so still fits.
             s.listed = {{"eff.xml", sec::digestBase64(md5Of(s.inner[0].data))},
                         {"ofp.xml", sec::digestBase64(md5Of("<ofp><fuel>99999</fuel></ofp>"))},
                         {"fuel.html", sec::digestBase64(md5Of(s.inner[2].data))},
                         {"route.pdf", sec::digestBase64(md5Of(s.inner[3].data))},
                         {"charts", ""}};
         },
         kHash, "CRC-Fail, file"},
        {"missing file",
         [](Spec& s) {
             // gone.pdf is listed but was not put into the zip; the other entries are correct.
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
             // route.pdf is in the zip but left out of the list.
             s.listed = {{"eff.xml", sec::digestBase64(md5Of(s.inner[0].data))},
                         {"ofp.xml", sec::digestBase64(md5Of(s.inner[1].data))},
                         {"fuel.html", sec::digestBase64(md5Of(s.inner[2].data))},
                         {"charts", ""}};
         },
         kHash, "file not in eff.lst: route.pdf"},
        {"hidden extra file", [](Spec& s) {
             // Added at the end, so the indexes 0 to 3 still mean the same files. pack leaves
             // hidden files out, but on expanding, an unlisted one is refused like any other.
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
             // A listed folder must have an empty digest, so one with a digest fails although all
             // the file digests fit.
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
    // Each case starts from a new Spec and writes kept.txt again, so no case depends on what the
    // one before it left.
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
        // An error without a detail counts as empty text, which makes the search fail with a
        // message and does not dereference nothing.
        EXPECT_NE(result.error().userInfo("detail").value_or("").find(c.detail), std::string::npos)
            << result.error().userInfo("detail").value_or("");
        EXPECT_EQ(readText(working() / "eff" / "kept.txt"), "the earlier unpack");
        EXPECT_FALSE(fs::exists(dir / "evil.sh"));
        EXPECT_EQ(std::distance(fs::directory_iterator(working().parent_path()), fs::directory_iterator()), 1);
    }
    // A package that does not exist gives an error result as well.
    EXPECT_FALSE(BriefingPackage::expand(dir / "no-such.zip", working(), "").ok());
}

namespace {

// Meant to run while another thread creates and removes files. The error code overloads keep a
// vanished entry from throwing; a file lost between two calls adds nothing, and an iteration error
// ends the walk, so the sum can be too low.
std::uint64_t bytesBelow(const fs::path& folder) {
    std::uint64_t total = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        std::error_code sizeError;
        if (it->is_regular_file(sizeError)) {
            const auto size = fs::file_size(it->path(), sizeError);
            if (!sizeError) total += size;
        }
    }
    return total;
}

// The most bytes seen below `folder` while `work` runs.
std::uint64_t peakBytesDuring(const fs::path& folder, const std::function<void()>& work) {
    // Both values are atomic because the watcher and the calling thread use them at the same time.
    std::atomic<bool> done{false};
    std::atomic<std::uint64_t> peak{0};
    std::thread watcher([&] {
        while (!done) {
            peak = std::max<std::uint64_t>(peak, bytesBelow(folder));
            // The folder is sampled with pauses, so a very short peak between two samples can be
            // missed and the result is a lower bound.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    work();
    done = true;
    watcher.join();
    // Read after the join, so the watcher writes no more. The last count includes what the work
    // left behind, even if no sample caught it.
    return std::max<std::uint64_t>(peak, bytesBelow(folder));
}

// Rewrites the uncompressed size an archive declares for `name`, in its
// local header and in the central directory, leaving its data as it is.
void declareSize(const fs::path& archivePath, const std::string& name, std::uint32_t size) {
    std::string bytes = readText(archivePath);
    // Zip numbers are little-endian: 1 MiB, 0x00100000, is written as the bytes 00 00 10 00.
    const auto put32 = [&](std::size_t at) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
    };
    // The casts to unsigned char keep bytes from 0x80 upwards from being extended to negative
    // numbers.
    const auto u16 = [&](std::size_t at) {
        return static_cast<std::size_t>(static_cast<unsigned char>(bytes[at])) |
               static_cast<std::size_t>(static_cast<unsigned char>(bytes[at + 1])) << 8;
    };
    int patched = 0;
    // 46 is the fixed length of a central directory header, the longer of the two, so the fixed
    // fields read below lie within the data.
    for (std::size_t at = 0; at + 46 < bytes.size(); ++at) {
        // A local header has the name length at 26 and the name at 30, with the uncompressed size
        // at 22. In the central directory these are at 28, 46 and 24. Comparing the length as well
        // keeps a longer name that begins the same from matching.
        if (bytes.compare(at, 4, std::string("PK\x03\x04", 4)) == 0 && bytes.compare(at + 30, name.size(), name) == 0 &&
            u16(at + 26) == name.size()) {
            put32(at + 22);
            ++patched;
        } else if (bytes.compare(at, 4, std::string("PK\x01\x02", 4)) == 0 &&
                   bytes.compare(at + 46, name.size(), name) == 0 && u16(at + 28) == name.size()) {
            put32(at + 24);
            ++patched;
        }
    }
    // One local and one central header are expected. With any other count the helper returns
    // before writing, so the archive is left as it was.
    ASSERT_EQ(patched, 2);
    writeText(archivePath, bytes);
}

} // namespace

// A package that would expand far past what it is allowed never gets there:
// a wrong checkcode is found before anything is written, a declared size
// over the limit is refused at once, and an entry longer than it declares
// stops at its declared size. The working folder that was there stays, and
// no staging folder is left.
TEST_F(BriefingPackageTest, ExpansionBombsAreBoundedByTheDeclaredSizes) {
    constexpr std::uint64_t kMiB = 1024 * 1024;
    const std::string zeros(96 * kMiB, '\0');
    // The limits go to expand as they stand, where empty braces mean the defaults. allowedBytes
    // bounds what is seen on disk, so a case fails if the right error comes too late.
    struct Case {
        const char* what;
        std::function<fs::path()> make;
        BriefingPackage::ExpandLimits limits;
        long code;
        std::uint64_t allowedBytes; // what may appear below the working folder's parent
    };
    const std::vector<Case> cases = {
        {"a large eff.dat with a wrong checkcode",
         [&] {
             // Here the checkcode is wrong and the size is within the default limit, so the hash
             // code is expected.
             return buildRaw({{"eff.lst", BriefingPackage::hashListXML(md5Of("not it"), {})}, {"eff.dat", zeros}});
         },
         {}, BriefingPackage::kHashVerificationFailed, 1 * kMiB},
        {"an eff.dat declared larger than the limit",
         [&] {
             // The checkcode fits the data, so the size is the sole reason to refuse: 96 MiB
             // against a limit of 8 MiB.
             return buildRaw({{"eff.lst", BriefingPackage::hashListXML(md5Of(zeros), {})}, {"eff.dat", zeros}});
         },
         {8 * kMiB}, BriefingPackage::kNotARINCConform, 1 * kMiB},
        {"an eff.dat declared larger than the operator's setting",
         [&] {
             // The same package against a setting of 64, which gives a limit of 64 MiB.
             return buildRaw({{"eff.lst", BriefingPackage::hashListXML(md5Of(zeros), {})}, {"eff.dat", zeros}});
         },
         BriefingExpandLimits::fromMegabytesSetting(64), BriefingPackage::kNotARINCConform, 1 * kMiB},
        {"an eff.dat longer than it declares",
         [&] {
             auto package =
                 buildRaw({{"eff.lst", BriefingPackage::hashListXML(md5Of(zeros), {})}, {"eff.dat", zeros}});
             // The headers now promise 1 MiB while the data still unpacks to 96 MiB. Expansion may
             // write about what was declared, hence the allowance of 2 MiB.
             declareSize(package, "eff.dat", 1 * kMiB);
             return package;
         },
         {}, BriefingPackage::kNotARINCConform, 2 * kMiB},
        {"an inner zip over what is left of the limit",
         [&] {
             Spec spec = specFor(briefingFiles());
             // The added file alone, at 24 MiB, is more than the whole limit of 16 MiB.
             spec.inner.push_back({"zeros.bin", std::string(24 * kMiB, '\0')});
             return build(spec);
         },
         {16 * kMiB}, BriefingPackage::kNotARINCConform, 1 * kMiB},
        {"an inner entry longer than it declares",
         [&] {
             const fs::path inner = dir / "inner-lying.zip";
             EXPECT_TRUE(archive::writeArchive(inner, {{"eff.xml", zeros}}).ok());
             // The size is changed before the bytes are read and hashed. In the other order the
             // checkcode would not fit, and the package would be refused before the inner entry is
             // reached.
             declareSize(inner, "eff.xml", 1 * kMiB);
             const std::string innerBytes = readText(inner);
             return buildRaw({{"eff.lst", BriefingPackage::hashListXML(md5Of(innerBytes), {{"eff.xml", md5Of(zeros)}})},
                                {"eff.dat", innerBytes}});
         },
         {}, BriefingPackage::kNotARINCConform, 3 * kMiB},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the folder so that what an earlier case left is not counted in this one.
        fs::remove_all(working().parent_path());
        writeText(working() / "eff" / "kept.txt", "the earlier unpack");
        const fs::path package = c.make();
        // The optional lets the lambda fill in the result, which is then read after the
        // measurement.
        std::optional<base::Result<void>> result;
        // Watches the parent and not working() itself, so a staging folder beside it is counted
        // too.
        const auto peak = peakBytesDuring(working().parent_path(), [&] {
            result = BriefingPackage::expand(package, working(), "XY1234", c.limits);
        });
        ASSERT_FALSE(result->ok());
        EXPECT_EQ(result->error().code(), c.code) << result->error().debugDescription();
        // The package's own size is added to the allowance, which leaves room for an eff.dat
        // written out in its packed form.
        EXPECT_LE(peak, c.allowedBytes + fs::file_size(package)) << peak;
        EXPECT_EQ(readText(working() / "eff" / "kept.txt"), "the earlier unpack");
        EXPECT_EQ(std::distance(fs::directory_iterator(working().parent_path()), fs::directory_iterator()), 1);
        fs::remove(package);
    }
}

// The operator's setting of megabytes: none keeps the default, and no
// setting lifts the bound without end.
TEST(BriefingExpandLimits, FromTheOperatorsSetting) {
    constexpr std::uint64_t kMiB = 1024 * 1024;
    const std::uint64_t standard = BriefingExpandLimits{}.maxExpandedBytes;
    // Zero and negative settings keep the default, and 300 gives 300 times 1 MiB, or 314572800
    // bytes. The last case is 2^50 megabytes: in bytes that is 2^70, too large for 64 bits, so it
    // has to be capped, at 64 GiB, and must not wrap round to a small number.
    const std::pair<std::int64_t, std::uint64_t> cases[] = {
        {0, standard}, {-1, standard}, {1, kMiB}, {300, 300 * kMiB}, {std::int64_t(1) << 50, 64 * 1024 * kMiB},
    };
    for (const auto& [megabytes, bytes] : cases) {
        EXPECT_EQ(BriefingExpandLimits::fromMegabytesSetting(megabytes).maxExpandedBytes, bytes) << megabytes;
        // The setting concerns bytes; the limit on the number of entries stays at its default.
        EXPECT_EQ(BriefingExpandLimits::fromMegabytesSetting(megabytes).maxEntries, BriefingExpandLimits{}.maxEntries);
    }
}

// A briefing unpacking and its eff.xml being written, killed (SIGKILL) at
// one point after another: the next start's sweep leaves no temporary file
// or folder anywhere, and the working folder is the earlier unpack or the
// new one, whole.
TEST_F(BriefingPackageTest, AKillAtAnyStepLeavesNothingAfterTheNextStartsSweep) {
    Spec spec = specFor(briefingFiles());
    // Large enough that a kill lands inside the unpacking.
    spec.inner.push_back({"charts/big.bin", std::string(24 * 1024 * 1024, 'c')});
    const fs::path package = build(spec);
    // One complete unpack comes first, so even a kill in the first round leaves an earlier version
    // to be found.
    ASSERT_TRUE(BriefingPackage::expand(package, working(), "").ok());
    // Two levels above the working folder, so the search covers the staging place beside it as
    // well as the files inside it.
    const fs::path container = working().parent_path().parent_path();
    std::mt19937 random(20261227);
    int leftBehind = 0;
    for (int round = 0; round < 16; ++round) {
        SCOPED_TRACE(round);
        // The child works in a separate process because SIGKILL cannot be caught: no destructor or
        // cleanup runs, as when the program is ended from outside.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The loop has no exit, so the child ends by the signal and does not return into the
            // test runner.
            for (;;) {
                (void)BriefingPackage::expand(package, working(), "");
                (void)base::FileManager::writeAtomically(working() / "eff" / "eff.xml", std::string(4 << 20, 'x'));
            }
        }
        // Waits between 5 and 124 milliseconds, so the kills fall at different points of the work.
        std::this_thread::sleep_for(std::chrono::milliseconds(5 + random() % 120));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        // By now waitpid has returned, so the child is gone and the folder no longer changes.
        // Leftovers are counted before the sweep and added up over the rounds.
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(container, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            leftBehind += CRTemporaryNames::isTemporaryName(it->path().filename().string()) ? 1 : 0;

        CRTemporaryNames::sweep(container);
        for (auto it = fs::recursive_directory_iterator(container, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            EXPECT_FALSE(CRTemporaryNames::isTemporaryName(it->path().filename().string())) << it->path();
        // Old and new unpack come from the same package, so the same files and the same size are
        // right for either. A half-written folder would lack one of them or have a shorter
        // big.bin.
        ASSERT_TRUE(fs::exists(working() / "eff.lst"));
        ASSERT_TRUE(fs::exists(working() / "eff" / "charts" / "big.bin"));
        EXPECT_EQ(fs::file_size(working() / "eff" / "charts" / "big.bin"), 24u * 1024 * 1024);
        // Shows that the state after a sweep does not block a new unpack, and sets up a complete
        // one for the next round.
        ASSERT_TRUE(BriefingPackage::expand(package, working(), "").ok());
    }
    // The kills did land in the middle of writes.
    EXPECT_GT(leftBehind, 0);
}

TEST_F(BriefingPackageTest, DigestHelpers) {
    writeText(dir / "f", "abc");
    // The hex form is written in upper case, while the comparison below accepts lower case too.
    EXPECT_EQ(BriefingPackage::MD5HashFromFile(dir / "f"), "900150983CD24FB0D6963F7D28E17F72");
    EXPECT_EQ(BriefingPackage::base64md5FromFileAtPath(dir / "f"), "kAFQmDzST7DWlj99KOF/cg==");
    EXPECT_TRUE(BriefingPackage::checkFileAtPathWithMD5HexString(dir / "f", "900150983cd24fb0d6963f7d28e17f72"));
    EXPECT_TRUE(BriefingPackage::checkFileAtPathWithBase64MD5(dir / "f", "kAFQmDzST7DWlj99KOF/cg=="));
    // Differs in the last byte: "cg==" decodes to 0x72 and "cA==" to 0x70.
    EXPECT_FALSE(BriefingPackage::checkFileAtPathWithBase64MD5(dir / "f", "kAFQmDzST7DWlj99KOF/cA=="));
    // Text that does not decode counts as a mismatch and not as an error.
    EXPECT_FALSE(BriefingPackage::checkFileAtPathWithBase64MD5(dir / "f", "not base64"));
    EXPECT_EQ(BriefingPackage::MD5HashFromFile(dir / "missing"), std::nullopt);
    // A folder has no digest and gives an empty text, while the hex helper above reports a missing
    // file as no value.
    EXPECT_EQ(BriefingPackage::base64md5FromFileAtPath(dir.path()), "");
    EXPECT_EQ(BriefingPackage::hexStringFromData({}), "");
    // Each byte takes two digits, so 0x0a keeps its leading zero.
    EXPECT_EQ(BriefingPackage::hexStringFromData({0x0a, 0xff}), "0AFF");

    // Exactly one data entry and one list entry are accepted, in any case of letters. A third name
    // refuses the package even if hidden, and two data entries do not make up for a missing list.
    struct Case { std::vector<std::string> names; bool want; };
    for (const auto& c : std::vector<Case>{{{"eff.dat", "eff.lst"}, true},
                                          {{"A.DAT", "b.Lst"}, true},
                                          {{"eff.dat"}, false},
                                          {{"eff.dat", "eff.lst", ".hidden"}, false},
                                          {{"eff.dat", "eff.dat"}, false}}) {
        EXPECT_EQ(BriefingPackage::isARINCConformPackageContents(c.names), c.want) << c.names.size();
    }
}
