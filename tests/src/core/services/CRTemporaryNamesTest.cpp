/*
 * Checks which file names count as unfinished writes, and that the sweeps delete files and folders
 * bearing such names while sparing the rest. The first test classifies bare names. The others
 * build folder trees in a temporary directory, run a sweep and compare both the returned count and
 * what is left on disk. The general sweep applies one rule to the whole tree, while the container
 * sweep is stricter inside the crew's folders. Each leftovers list doubles as the expected count,
 * so an entry added there must stand for exactly one removal.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "base/UUID.h"
#include "core/services/CRPackingName.h"
#include "core/services/CRTemporaryNames.h"
#include "support/TempDir.h"
#include "zip/Archive.h"

using namespace corvane;
namespace fs = std::filesystem;

namespace {

// Random for each run, so the marks have to be recognised by the shape of a UUID and not by a
// known value.
const std::string kUUID = base::UUID::random().uuidString();

} // namespace

// The names the writers give what they are still writing, and names a crew
// member, a peer or the server may give a file that look like them.
TEST(CRTemporaryNames, TellsTheWritersNamesFromLookAlikes) {
    // The expected answer stands beside each name, so a new writer's naming pattern needs a row
    // here, and ideally a look-alike too.
    struct Row {
        std::string name;
        bool temporary;
    };
    // Small differences decide. The six characters in "net_download_a1B2c3.tmp" are accepted,
    // while the three in "net_download_abc.tmp" are not. A further ending such as ".tmp.pdf" makes
    // the name ordinary again. A random ending such as ".34ia1j" counts only after a name that
    // already carries a mark: ".Fuel order.erp.part-<UUID>.34ia1j" is temporary, "Fuel
    // order.erp.34ia1j" is not.
    const std::vector<Row> rows = {
        {".net_download_a1B2c3.tmp", true},
        {"net_download_a1B2c3.tmp", true},
        {".eff.xml.tmp-" + kUUID, true},
        {".defaults.plist.tmp-" + kUUID, true},
        {".0123456789abcdef.unpack-" + kUUID, true},
        {".Fuel order.new-" + kUUID, true},
        {CRPackingName::make("Fuel order"), true},
        {"manual.zip.part-" + kUUID, true},
        {".CorvaneBackup-" + kUUID, true},
        {".transfer-restore-" + kUUID, true},
        {".transfer-restore-" + kUUID + ".crb", true},
        {"incoming-" + kUUID + ".part", true},
        {".nearby-123456.part", true},
        {".news.json.part", true},
        {".notice.pdf.part.tmp", true},
        {".ofp.pdf.partial", true},
        {".CorvaneBackup-" + kUUID + ".hnf3qw", true},
        {".Fuel order.erp.part-" + kUUID, true},
        {".Fuel order.erp.part-" + kUUID + ".34ia1j", true},
        {"." + kUUID + ".part", true},
        {"." + kUUID + ".partial", true},
        // Look-alikes: kept.
        {"net_download_abc.tmp", false},
        {".net_download_a1B2c3.tmp.pdf", false},
        {"report.tmp", false},
        {"notes.part", false},
        {"backup.partial", false},
        {".eff.xml.tmp-not-a-uuid", false},
        {"manual.zip.part-1", false},
        {"eff.xml.unpack-" + kUUID, false},
        {".old-form.old-" + kUUID, false},
        {".hidden", false},
        {".part", false},
        {".transfer-restore-x", false},
        {"incoming-x.part", false},
        {"notice.pdf.34ia1j", false},
        {"Fuel order.erp.34ia1j", false},
        {"eff.dat.0a9z8y", false},
        {"Fuel order.erp.34IA1J", false},
        {"Fuel order.erp.34ia1", false},
    };
    // EXPECT lets the loop go on after a mismatch, so one run reports every wrong row by name.
    for (const auto& row : rows) EXPECT_EQ(CRTemporaryNames::isTemporaryName(row.name), row.temporary) << row.name;
}

// One sweep finds them in every folder, however deep, removes folders
// whole, follows no link and leaves everything else as it was.
TEST(CRTemporaryNames, TheSweepRemovesThemWhereverTheyLieAndNothingElse) {
    testsupport::TempDir dir;
    const fs::path root = dir.path() / "container";
    const fs::path outside = dir.path() / "outside";
    // This name would be swept if it lay inside the root. It survives only because the sweep does
    // not go through the link made below.
    testsupport::writeFile(outside / (".x.tmp-" + kUUID), "not the container's");
    // Six entries give an expected count of six. In the unpack and packing entries the mark is on
    // a parent folder and the file inside has an ordinary name, so the sweep has to judge folders
    // as well as files.
    const std::vector<fs::path> leftovers = {
        root / "Documents" / ".net_download_Qw3rty.tmp",
        root / "Library/Corvane/Download" / "net_download_Qw3rty.tmp",
        root / "Library/Corvane/Briefings/Extracted" / (".0123.unpack-" + kUUID) / "eff" / "eff.xml",
        root / "Library/Corvane/Briefings/Extracted/0123/eff" / (".eff.xml.tmp-" + kUUID),
        root / "Documents" / CRPackingName::make("Fuel order") / "form.xml",
        root / "Documents/Inbox/a/b/c/d" / (".deep.tmp-" + kUUID),
    };
    // The eff.xml here sits in the same folder as a leftover, which shows that removing a marked
    // file spares its neighbours and its parent.
    const std::vector<fs::path> kept = {
        root / "Documents" / "report.tmp",
        root / "Documents" / "notes.part",
        root / "Library/Corvane/Briefings/Extracted/0123/eff" / "eff.xml",
        root / "Library/Corvane/Download" / "manual.pdf",
    };
    for (const auto& path : leftovers) testsupport::writeFile(path, "left");
    for (const auto& path : kept) testsupport::writeFile(path, "kept");
    // Made after the writes, because the Documents folder that holds the link comes into being
    // with them.
    fs::create_directory_symlink(outside, root / "Documents" / "link");

    EXPECT_EQ(CRTemporaryNames::sweep(root), leftovers.size());
    for (const auto& path : leftovers) EXPECT_FALSE(fs::exists(path)) << path;
    // The loop above would also pass if only the file inside had been deleted. This line checks
    // that the folder itself is gone.
    EXPECT_FALSE(fs::exists(root / "Library/Corvane/Briefings/Extracted" / (".0123.unpack-" + kUUID)));
    for (const auto& path : kept) EXPECT_TRUE(fs::exists(path)) << path;
    EXPECT_TRUE(fs::exists(outside / (".x.tmp-" + kUUID))) << "a link is not followed";
    // A second sweep finds nothing, so the first one was complete and its count included no file
    // it left behind.
    EXPECT_EQ(CRTemporaryNames::sweep(root), 0u);
    // A root that does not exist is an empty sweep, not an error.
    EXPECT_EQ(CRTemporaryNames::sweep(dir.path() / "missing"), 0u);
}

// The transfer area holds the crew's files under any name they like. Only
// names that carry a writer's mark go there; the hidden names writers use
// elsewhere go only outside it.
TEST(CRTemporaryNames, TheContainerSweepNeverTakesACrewMembersFile) {
    testsupport::TempDir dir;
    const CRContainerPaths paths((dir.path() / "container").string());
    const fs::path documents = paths.applicationDocumentsFolderPath();
    const fs::path backup = paths.corvaneBackupDocumentsFolderPath();
    const fs::path library = paths.corvaneDownloadFolderPath();
    // Some of these, such as ".ofp.pdf.partial", are temporary by the general name rule tested
    // above. In the crew's folders that rule is too wide, since a crew member may have chosen the
    // name.
    const std::vector<std::string> crewNames = {
        "report.zip.backup", "manual.erp.abc123", "x.dat.000001", "roster.crb.a1b2c3", "Fuel order.zip.zzzzzz",
        ".notes.part",       ".ofp.pdf.partial",  ".log.part.tmp",  ".nearby-12.part",   "notes.part",
        "manual.zip.part-1", ".x.tmp-1234",
    };
    std::vector<fs::path> kept;
    for (const auto& name : crewNames) {
        // Twelve names in four folders make 48 files that must survive, including those in a
        // nested folder and in the backup folder.
        for (const fs::path& folder : {documents, documents / "Inbox", documents / "Cabin/2026", backup})
            kept.push_back(folder / name);
    }
    // ".ofp.pdf.partial" stands in both lists: it is kept under the documents folder and removed
    // from the download folder. The place decides as well as the name.
    const std::vector<fs::path> leftovers = {
        documents / (".Fuel order.erp.part-" + kUUID),
        documents / (".Fuel order.erp.part-" + kUUID + ".34ia1j"),
        documents / (".CorvaneBackup-" + kUUID + ".hnf3qw"),
        documents / CRPackingName::make("Fuel order") / "form.xml",
        documents / ("." + kUUID + ".part"),
        documents / ("." + kUUID + ".partial"),
        documents / "Inbox" / (".report.pdf.tmp-" + kUUID),
        documents / ".net_download_Qw3rty.tmp",
        backup / (".eff.xml.tmp-" + kUUID),
        // Outside the crew's folders the writers' plain hidden names go too.
        library / ".news.json.part",
        library / ".ofp.pdf.partial",
        library / ".nearby-123456.part",
    };
    for (const auto& path : kept) testsupport::writeFile(path, "the crew's");
    for (const auto& path : leftovers) testsupport::writeFile(path, "left");

    EXPECT_EQ(CRTemporaryNames::sweepContainer(paths), leftovers.size());
    for (const auto& path : kept) EXPECT_TRUE(fs::exists(path)) << path;
    for (const auto& path : leftovers) EXPECT_FALSE(fs::exists(path)) << path;
    EXPECT_FALSE(fs::exists(documents / CRPackingName::make("Fuel order")));
}

// What an archive writer killed before it placed its archive leaves, in the
// transfer area: its staged name, or the library's random name beside it.
TEST(CRTemporaryNames, TheSweepTakesAnArchiveWriteCutShort) {
    testsupport::TempDir dir;
    const CRContainerPaths paths((dir.path() / "container").string());
    const fs::path documents = paths.applicationDocumentsFolderPath();
    testsupport::writeFile(documents / "in/form.xml", "<form/>");
    // The staged archive is never put in its final place, which imitates a writer that was killed.
    // The object is still alive when the sweep runs, so the files must disappear through the sweep
    // and not through its destructor.
    const archive::StagedArchive staged(documents / "Fuel order.erp");
    // The copy below needs a real staged file, so a failed write ends the test here.
    ASSERT_TRUE(archive::writeArchive(staged.stagingPath(), {{"form.xml", "<form/>"}}).ok());
    const fs::path librarysOwn = staged.stagingPath().string() + ".k3x9q0";
    fs::copy_file(staged.stagingPath(), librarysOwn);
    // The same random ending on a name without a writer's mark belongs to the crew and has to
    // stay.
    testsupport::writeFile(documents / "Fuel order.erp.k3x9q0", "the crew's");

    EXPECT_EQ(CRTemporaryNames::sweepContainer(paths), 2u);
    EXPECT_FALSE(fs::exists(staged.stagingPath()));
    EXPECT_FALSE(fs::exists(librarysOwn));
    EXPECT_TRUE(fs::exists(documents / "Fuel order.erp.k3x9q0"));
    EXPECT_TRUE(fs::exists(documents / "in/form.xml"));
}
