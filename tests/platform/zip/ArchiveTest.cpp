/*
 * Writes archives into a temporary folder, extracts them and looks at what is on disk afterwards.
 * Besides the plain round trip it covers entry names that would leave the destination, damaged
 * files, limits on size and count, and what a writer leaves beside its archive when it succeeds or
 * fails. Most failures are told apart by error code, so a refusal for another reason does not pass
 * for the expected one.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/TempDir.h"
#include "zip/Archive.h"

namespace fs = std::filesystem;

namespace {

// Takes error codes so that a failing check does not throw out of the test. A folder that was
// never made is as good as an empty one here.
bool isEmptyOrMissing(const fs::path& folder) {
    std::error_code ec;
    return !fs::exists(folder, ec) || fs::is_empty(folder, ec);
}

} // namespace

TEST(ZipArchive, EntryNames) {
    struct Case {
        const char* name;
        bool safe;
    };
    // ".." is refused only as a whole part of the path, so "a..b/..c" passes. "pages/.." is
    // refused although it would end in the destination itself. The backslash and drive forms are
    // refused on every platform, not just where they have a meaning.
    for (const Case& c : std::vector<Case>{{"index.html", true},
                                           {"pages/chapter 1.html", true},
                                           {"folder/", true},
                                           {"a..b/..c", true},
                                           {"", false},
                                           {"../evil.html", false},
                                           {"pages/../../evil.html", false},
                                           {"pages/..", false},
                                           {"/etc/evil", false},
                                           {"C:/evil", false},
                                           {"..\\evil", false}}) {
        EXPECT_EQ(archive::isSafeEntryName(c.name), c.safe) << c.name;
    }
}

TEST(ZipArchive, FolderRoundTrip) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "in/index.html", "<p>start</p>");
    testsupport::writeFile(dir / "in/pages/one.html", "<p>one</p>");
    // Names are stored relative to the folder given, so the files return as out/index.html and not
    // out/in/index.html.
    ASSERT_TRUE(archive::createArchive(dir / "in", dir / "p.zip").ok());
    ASSERT_TRUE(archive::extractArchive(dir / "p.zip", dir / "out").ok());
    EXPECT_EQ(testsupport::readFile(dir / "out/index.html"), "<p>start</p>");
    EXPECT_EQ(testsupport::readFile(dir / "out/pages/one.html"), "<p>one</p>");
}

// Entries are written out in pieces, read in larger ones: every size about
// either boundary comes back byte for byte.
TEST(ZipArchive, LargeEntriesComeBackWhole) {
    testsupport::TempDir dir;
    // The write size follows the library's constant. The read size is the test's own figure,
    // 1048576 bytes, and does not follow a change elsewhere.
    const std::size_t piece = archive::kWritePiece, read = 1024 * 1024;
    std::vector<archive::ArchiveEntry> entries;
    for (const std::size_t size : {piece - 1, piece, piece + 1, read - 1, read + piece + 3, 2 * read + 5}) {
        // Filled below with the low eight bits of (i * 2654435761) >> 13. With a 64-bit size_t the
        // first three bytes are 0, 187 and 119.
        std::string bytes(size, '\0');
        // No run repeats at a piece's length, so a piece written twice or
        // out of place shows.
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
        entries.push_back({"e" + std::to_string(size) + ".bin", std::move(bytes)});
    }
    ASSERT_TRUE(archive::writeArchive(dir / "p.zip", entries).ok());
    ASSERT_TRUE(archive::extractArchive(dir / "p.zip", dir / "out", archive::ExtractLimits{}).ok());
    for (const auto& entry : entries) {
        const std::string back = testsupport::readFile(dir / "out" / entry.name);
        // The size is compared by itself first, which tells a cut entry from a garbled one. The
        // bytes are then compared as a plain condition, so a failure does not print megabytes.
        EXPECT_EQ(back.size(), entry.data.size()) << entry.name;
        EXPECT_TRUE(back == entry.data) << entry.name;
    }
}

// One archive per kind of entry that would land outside the destination:
// the whole archive is refused and nothing is written, inside or outside.
TEST(ZipArchive, RefusesEntriesLeavingTheFolder) {
    struct Case {
        const char* kind;
        archive::ArchiveEntry bad;
    };
    testsupport::TempDir dir;
    // The absolute path points into the temporary folder, where the checks below would find the
    // file. In the last case the flag marks a symbolic link, and the data is its target.
    const std::vector<Case> cases{
        {"parent folder", {"../escaped.html", "x"}},
        {"parent folder deeper", {"pages/../../escaped.html", "x"}},
        {"absolute path", {(dir.path() / "escaped.html").string(), "x"}},
        {"backslash parent", {"..\\escaped.html", "x"}},
        {"symbolic link", {"link", "/etc/passwd", true}},
    };
    for (const Case& c : cases) {
        const fs::path archive = dir / "bad.zip";
        // The harmless entry comes first, so an extraction that judged entries one at a time would
        // already have written index.html.
        ASSERT_TRUE(archive::writeArchive(archive, {{"index.html", "<p>fine</p>"}, c.bad}).ok()) << c.kind;
        // Two levels down, so both parent cases would land in out/escaped.html, inside the
        // temporary folder and within reach of the checks. The absolute one would land beside
        // bad.zip.
        const fs::path out = dir / "out" / "package";
        auto result = archive::extractArchive(archive, out);
        ASSERT_FALSE(result.ok()) << c.kind;
        EXPECT_EQ(result.error().code(), archive::kZipErrorUnsafeEntry) << c.kind;
        EXPECT_TRUE(isEmptyOrMissing(out)) << c.kind;
        EXPECT_FALSE(fs::exists(dir / "escaped.html")) << c.kind;
        EXPECT_FALSE(fs::exists(dir / "out" / "escaped.html")) << c.kind;
    }
}

TEST(ZipArchive, DamagedAndOversizedArchives) {
    testsupport::TempDir dir;
    // Begins with a zip entry's signature, so the first bytes alone must not be taken as proof of
    // an archive.
    testsupport::writeFile(dir / "garbage.zip", "PK\x03\x04 not really a zip");
    auto damaged = archive::extractArchive(dir / "garbage.zip", dir / "out");
    ASSERT_FALSE(damaged.ok());
    EXPECT_EQ(damaged.error().code(), archive::kZipErrorOpen);

    ASSERT_TRUE(archive::writeArchive(dir / "big.zip", {{"a.txt", std::string(4096, 'a')}, {"b.txt", "b"}}).ok());
    archive::ExtractLimits limits;
    // a.txt alone, with 4096 bytes, is over this.
    limits.maxTotalBytes = 1024;
    auto tooBig = archive::extractArchive(dir / "big.zip", dir / "out2", limits);
    ASSERT_FALSE(tooBig.ok());
    EXPECT_EQ(tooBig.error().code(), archive::kZipErrorLimit);
    // Resets the size limit, so that only the count, two entries against one, can refuse the
    // archive.
    limits = {};
    limits.maxEntries = 1;
    EXPECT_FALSE(archive::extractArchive(dir / "big.zip", dir / "out3", limits).ok());
}

// Every writer replaces the archive whole and leaves nothing else beside it:
// neither its own staged name nor the library's random one. A write that
// cannot be placed leaves what was there and no staged file.
TEST(ZipArchive, WritersLeaveOnlyTheArchive) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "in/form.xml", "<form/>");
    const std::vector<std::function<base::Result<void>(const fs::path&)>> writers = {
        [&](const fs::path& to) { return archive::createArchive(dir / "in", to); },
        [&](const fs::path& to) { return archive::createArchive(dir / "in", to, archive::CreateOptions{}); },
        [&](const fs::path& to) { return archive::writeArchive(to, {{"form.xml", "<form/>"}}); },
    };
    for (std::size_t i = 0; i < writers.size(); ++i) {
        const fs::path out = dir / ("out" + std::to_string(i));
        // The old content is no zip archive, so a writer that tried to add to it instead of
        // replacing it would fail.
        testsupport::writeFile(out / "manual.erp", "the old one");
        ASSERT_TRUE(writers[i](out / "manual.erp").ok()) << i;
        // Listed before the extraction below, which adds the folder "x" beside the archive.
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(out)) names.push_back(entry.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"manual.erp"}) << i;
        ASSERT_TRUE(archive::extractArchive(out / "manual.erp", out / "x").ok()) << i;
        EXPECT_EQ(testsupport::readFile(out / "x/form.xml"), "<form/>") << i;

        // A folder in the archive's place: the archive is written, cannot be
        // moved there, and goes.
        const fs::path blocked = dir / ("blocked" + std::to_string(i));
        // The folder is not empty, so a file cannot be moved into its place.
        testsupport::writeFile(blocked / "manual.erp/kept.txt", "kept");
        EXPECT_FALSE(writers[i](blocked / "manual.erp").ok()) << i;
        // Still holds the listing of the first folder.
        names.clear();
        for (const auto& entry : fs::directory_iterator(blocked)) names.push_back(entry.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"manual.erp"}) << i;
        EXPECT_EQ(testsupport::readFile(blocked / "manual.erp/kept.txt"), "kept") << i;
    }
}
