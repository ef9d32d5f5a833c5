/*
 * Drives the intake with files laid in an Inbox folder and checks where each ends up: among the
 * documents, in a tool's result folder, in the certificate folder, or still in the Inbox after a
 * refusal. The fixture's open builds a fresh intake, hands it the path with an optional source
 * name, and returns the result given to the callback. Questions for the crew go to a scripted
 * delegate, whose fields a test sets before it calls open. The last test covers the names of
 * camera pictures and the numbered writing that keeps them apart.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/TempDir.h"
#include "transfer/model/CRTransferFiles.h"
#include "transfer/model/CRTransferIntake.h"
#include "transfer/model/CRTransferNames.h"
#include "zip/Archive.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// Answers the intake's questions as a crew member would, as the test says.
class ScriptedCrew : public CRTransferIntakeDelegate {
public:
    // Cancelling is the default, so a test that wants a copy or a restore has to say so before it
    // opens the file.
    CRBackupChoice backupChoice = CRBackupChoice::cancel;
    bool confirm = true;
    std::string passphrase = "crew";
    int switches = 0;
    int certificateQuestions = 0;

    void chooseBackupAction(const std::string&, std::function<void(CRBackupChoice)> done) override {
        // Answers inside the call. The fixture's open depends on this, as it reads the result as
        // soon as openFile returns.
        done(backupChoice);
    }
    void confirmCertificate(const std::string&, std::function<void(bool, std::string)> done) override {
        ++certificateQuestions;
        done(confirm, passphrase);
    }
    void switchToTransfer() override { ++switches; }
};

// Documents and Certificates are siblings inside m_dir, so an entry that climbs one level out of
// the area would land where the tests can look for it.
class CRTransferIntakeTest : public ::testing::Test {
protected:
    fs::path documents() const { return m_dir / "Documents"; }
    // Lays a received file in the Inbox and also works after the Inbox has been tidied away, since
    // writing the file brings the folder back.
    fs::path inbox(const std::string& name, const std::string& text = "x") {
        const fs::path path = documents() / "Inbox" / name;
        testsupport::writeFile(path, text);
        return path;
    }
    // Made anew for each file, so nothing carries over from one to the next but what is on disk
    // and what the shared m_crew holds.
    CRTransferIntake intake() {
        CRTransferIntakePaths paths;
        paths.documents = documents().string();
        paths.certificates = (m_dir / "Certificates").string();
        paths.performanceToolFolder = "com.example.opt";
        paths.ePerfFolder = "com.example.eperf";
        return CRTransferIntake(paths, m_crew);
    }
    base::Result<std::string> open(const fs::path& path, std::optional<std::string> source = std::nullopt) {
        // The outer optional tells a callback that never ran from one that reported an error.
        std::optional<base::Result<std::string>> result;
        intake().openFile(path.string(), source, [&](base::Result<std::string> r) { result.emplace(std::move(r)); });
        EXPECT_TRUE(result.has_value());
        return std::move(*result);
    }
    // Compares the code as well as the domain, so a refusal for a different reason does not pass
    // for the expected one.
    static bool refusedAs(const base::Result<std::string>& result, CRTransferError code) {
        return !result.ok() && result.error().is(kCRTransferErrorDomain, static_cast<long>(code));
    }

    testsupport::TempDir m_dir;
    std::shared_ptr<ScriptedCrew> m_crew = std::make_shared<ScriptedCrew>();
};

TEST_F(CRTransferIntakeTest, RoutesByNameAsTheSuffixesAreWritten) {
    using Kind = CRTransferIntake::Kind;
    // Upper and lower case count: .CRB and .PFX make plain files, and eperf.zip is no package
    // because it lacks the capital P.
    const std::pair<const char*, Kind> cases[] = {
        {"CorvaneBackup.crb", Kind::backup}, {"CorvaneBackup.CRB", Kind::plain},
        {"signer.pfx", Kind::certificate}, {"signer.crfx", Kind::certificate}, {"signer.PFX", Kind::plain},
        {"ePerf-results.zip", Kind::ePerfPackage}, {"eperf.zip", Kind::plain}, {"manual.pdf", Kind::plain},
    };
    for (const auto& [name, kind] : cases) {
        EXPECT_EQ(CRTransferIntake::kindOfFileName(name), kind) << name;
    }
}

TEST_F(CRTransferIntakeTest, HostileNamesAreRefusedOneByOneAndNothingIsLost) {
    // The name the system gives the file decides; each bad one stays where it is.
    for (const char* name : {".hidden", "ditto"}) {
        SCOPED_TRACE(name);
        const fs::path path = inbox(name);
        EXPECT_TRUE(refusedAs(open(path), CRTransferError::badName));
        EXPECT_TRUE(fs::exists(path));
    }
    // Names from outside keep only their last component.
    for (const char* received : {"../x.pdf", "/etc/x.pdf", "a/b/../x.pdf"}) {
        SCOPED_TRACE(received);
        auto name = CRTransferNames::incomingFileName(received);
        ASSERT_TRUE(name.ok());
        EXPECT_EQ(*name, "x.pdf");
    }
    // The first four leave no usable last component. The last two do leave one, but it is a name
    // refused above.
    for (const char* received : {"..", "../", "/", "", "dir/.hidden", "x/ditto"}) {
        EXPECT_FALSE(CRTransferNames::incomingFileName(received).ok()) << received;
    }
}

TEST_F(CRTransferIntakeTest, APlainFileIsNumberedBesideOneOfTheSameNameAndTheInboxTidied) {
    testsupport::writeFile(documents() / "manual.pdf", "old");
    auto placed = open(inbox("manual.pdf", "new"));
    ASSERT_TRUE(placed.ok());
    // The received file gives way: manual.pdf keeps its old text, and numbering starts at 2
    // because the existing file counts as the first.
    EXPECT_EQ(*placed, (documents() / "manual (2).pdf").string());
    EXPECT_EQ(testsupport::readFile(documents() / "manual.pdf"), "old");
    EXPECT_EQ(testsupport::readFile(documents() / "manual (2).pdf"), "new");
    // The Inbox goes once its last file has been moved out.
    EXPECT_FALSE(fs::exists(documents() / "Inbox"));

    // Both manual.pdf and manual (2).pdf are taken by now, so the number goes up to 3.
    auto third = open(inbox("manual.pdf", "newer"));
    ASSERT_TRUE(third.ok());
    EXPECT_EQ(*third, (documents() / "manual (3).pdf").string());
}

TEST_F(CRTransferIntakeTest, PerformanceToolResultsReplaceTheLastResult) {
    ASSERT_TRUE(open(inbox("output.txt", "first")).ok());
    // With no source given, both names end up as output.txt in performanceToolFolder, and the
    // second file overwrites the first instead of being numbered.
    ASSERT_TRUE(open(inbox("T_D-AABC_DE_20261220013000.txt", "second")).ok());
    EXPECT_EQ(testsupport::readFile(documents() / "com.example.opt/output.txt"), "second");
    // A source name becomes the name of the folder, and the file's own name is dropped:
    // anything.txt is stored as output.txt.
    ASSERT_TRUE(open(inbox("anything.txt", "third"), "com.example.tool").ok());
    EXPECT_EQ(testsupport::readFile(documents() / "com.example.tool/output.txt"), "third");
    // A source name that is no single folder name is refused.
    const fs::path path = inbox("x.txt");
    EXPECT_TRUE(refusedAs(open(path, "../../etc"), CRTransferError::badName));
    EXPECT_TRUE(fs::exists(path));
}

TEST_F(CRTransferIntakeTest, ACertificateIsStoredOnlyConfirmedAndReadableAndNeverReplacesOne) {
    const std::string pfx = testsupport::readFile(fs::path(CORVANE_FIXTURES_DIR) / "transfer/crew.pfx");

    m_crew->confirm = false;
    const fs::path declined = inbox("signer.pfx", pfx);
    // A declined question, unreadable contents and a wrong passphrase share one error code, so the
    // code alone does not tell a caller which of them happened.
    EXPECT_TRUE(refusedAs(open(declined), CRTransferError::notACertificate));
    EXPECT_TRUE(fs::exists(declined));
    EXPECT_FALSE(fs::exists(m_dir / "Certificates/signer.pfx"));

    m_crew->confirm = true;
    const fs::path garbage = inbox("broken.crfx", "not a certificate");
    EXPECT_TRUE(refusedAs(open(garbage), CRTransferError::notACertificate));
    EXPECT_TRUE(fs::exists(garbage));

    m_crew->passphrase = "wrong";
    EXPECT_TRUE(refusedAs(open(declined), CRTransferError::notACertificate));
    m_crew->passphrase = "crew";
    // The same path is opened for the third time. It can succeed only because both refusals left
    // the file in the Inbox.
    ASSERT_TRUE(open(declined).ok());
    EXPECT_EQ(testsupport::readFile(m_dir / "Certificates/signer.pfx"), pfx);
    // Even the same name with the same bytes gives a second, numbered file; the stored certificate
    // is not overwritten.
    auto second = open(inbox("signer.pfx", pfx));
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(*second, (m_dir / "Certificates/signer (2).pfx").string());
}

TEST_F(CRTransferIntakeTest, APerformancePackageIsConfinedAndUnpackedWhole) {
    const fs::path inboxDir = documents() / "Inbox";
    fs::create_directories(inboxDir);
    const fs::path good = inboxDir / "ePerf-run.zip";
    // Two text files compete for output.txt, and b, the last in both name and archive order, wins.
    // Its .TXT shows that the case of the extension does not matter here, unlike in the routing of
    // received names.
    ASSERT_TRUE(archive::writeArchive(good, {{"ePerf-history-files/a.txt", "a"},
                                             {"ePerf-history-files/b.TXT", "b"},
                                             {"ePerf-history-files/r.json", "{}"}})
                    .ok());
    ASSERT_TRUE(open(good).ok());
    EXPECT_EQ(testsupport::readFile(documents() / "com.example.eperf/output.txt"), "b");
    EXPECT_EQ(testsupport::readFile(documents() / "com.example.eperf/output.json"), "{}");
    // The folder named inside the package must not stay behind in the area; just the chosen
    // results do, under their fixed names.
    EXPECT_FALSE(fs::exists(documents() / "ePerf-history-files"));

    // The third case lies in the expected folder, so its path is no reason to refuse it. It
    // differs from an accepted entry in the third field, which is set.
    const std::vector<std::vector<archive::ArchiveEntry>> hostile = {
        {{"../outside.txt", "x"}}, {{"/tmp/absolute.txt", "x"}}, {{"ePerf-history-files/l.txt", "/etc/passwd", true}}};
    for (std::size_t i = 0; i < hostile.size(); ++i) {
        SCOPED_TRACE(i);
        const fs::path bad = inboxDir / ("ePerf-bad" + std::to_string(i) + ".zip");
        fs::create_directories(inboxDir); // tidied away after the last package
        ASSERT_TRUE(archive::writeArchive(bad, hostile[i]).ok());
        EXPECT_TRUE(refusedAs(open(bad), CRTransferError::unsafeArchive));
        EXPECT_TRUE(fs::exists(bad));
        EXPECT_FALSE(fs::exists(m_dir / "outside.txt"));
    }
    // The refused packages must leave the last good result as it was.
    EXPECT_EQ(testsupport::readFile(documents() / "com.example.eperf/output.txt"), "b");
    // A package handed over by a named app stays untouched.
    const fs::path named = inboxDir / "ePerf-named.zip";
    fs::create_directories(inboxDir);
    ASSERT_TRUE(archive::writeArchive(named, {{"ePerf-history-files/z.txt", "z"}}).ok());
    // The call succeeds although the file is left where it is, so a good result does not by itself
    // mean that the file was moved.
    ASSERT_TRUE(open(named, "com.example.other").ok());
    EXPECT_TRUE(fs::exists(named));
}

TEST_F(CRTransferIntakeTest, ABackupIsCopiedNumberedOrRestoredAsTheCrewChoose) {
    testsupport::writeFile(documents() / "a.pdf", "a");
    const fs::path archive = m_dir / "made.crb";
    ASSERT_TRUE(archive::writeArchive(archive, {{"restored.pdf", "r"}}).ok());

    m_crew->backupChoice = CRBackupChoice::cancel;
    fs::create_directories(documents() / "Inbox");
    fs::copy_file(archive, documents() / "Inbox/CorvaneBackup.crb");
    // Cancelling is a success and not an error, and the received file stays for another try.
    ASSERT_TRUE(open(documents() / "Inbox/CorvaneBackup.crb").ok());
    EXPECT_TRUE(fs::exists(documents() / "Inbox/CorvaneBackup.crb"));
    // The switch to the transfer area happens even when the crew cancel.
    EXPECT_EQ(m_crew->switches, 1);

    m_crew->backupChoice = CRBackupChoice::copyAndRestore;
    // Takes the name the copy would get, so the copy has to be numbered, and the earlier backup
    // has to come through the restore unchanged.
    testsupport::writeFile(documents() / "CorvaneBackup.crb", "an earlier backup");
    auto placed = open(documents() / "Inbox/CorvaneBackup.crb");
    ASSERT_TRUE(placed.ok()) << placed.error().debugDescription();
    EXPECT_EQ(testsupport::readFile(documents() / "restored.pdf"), "r");
    EXPECT_EQ(testsupport::readFile(documents() / "a.pdf"), "a");
    EXPECT_EQ(testsupport::readFile(documents() / "CorvaneBackup.crb"), "an earlier backup");
    EXPECT_TRUE(fs::exists(documents() / "CorvaneBackup (2).crb"));
    EXPECT_FALSE(fs::exists(documents() / "Inbox"));

    const fs::path bad = documents() / "Inbox/Bad.crb";
    fs::create_directories(bad.parent_path());
    ASSERT_TRUE(archive::writeArchive(bad, {{"../escape.pdf", "x"}}).ok());
    // The archive is restored without being copied first, so the received file is the crew's one
    // copy and must survive the refusal.
    m_crew->backupChoice = CRBackupChoice::onlyRestore;
    EXPECT_TRUE(refusedAs(open(bad), CRTransferError::unsafeArchive));
    EXPECT_TRUE(fs::exists(bad));
}

// A backup whose archive holds, where the received file lies, a folder of
// its name or a file in place of its folder: the restore and the copy both
// happen, the area is the archive's, the backup is kept and nothing is
// reported as failed. Both layouts came from an outside intake harness.
TEST_F(CRTransferIntakeTest, ARestoreKeepsTheBackupWhateverTheArchiveHoldsWhereItLies) {
    struct Case {
        const char* what;
        std::vector<archive::ArchiveEntry> entries;
        const char* restored; // a path the archive put in the area
    };
    // In the first case the archive unpacks a folder at the very path of the received Inbox/x.crb.
    // In the second, Inbox itself becomes a file, so the folder around x.crb cannot exist any
    // more. Either way the received file cannot stay where it lies once the archive's contents are
    // in place.
    const std::vector<Case> cases = {
        {"a folder named like the received file", {{"Inbox/x.crb/", ""}, {"Inbox/x.crb/inside.pdf", "i"}},
         "Inbox/x.crb/inside.pdf"},
        {"a file where the inbox folder is", {{"Inbox", "file"}}, "Inbox"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The first case leaves a folder at Inbox/x.crb, where the second needs to put its file,
        // so each case starts from an empty area.
        fs::remove_all(documents());
        testsupport::writeFile(documents() / "a.pdf", "a");
        const fs::path archive = m_dir / "made.crb";
        ASSERT_TRUE(archive::writeArchive(archive, c.entries).ok());
        // The stored copy is checked by its bytes, as the test does not fix the name it is kept
        // under.
        const std::string bytes = testsupport::readFile(archive);
        fs::create_directories(documents() / "Inbox");
        fs::copy_file(archive, documents() / "Inbox/x.crb");

        m_crew->backupChoice = CRBackupChoice::copyAndRestore;
        auto placed = open(documents() / "Inbox/x.crb");
        ASSERT_TRUE(placed.ok()) << placed.error().debugDescription();
        EXPECT_TRUE(fs::exists(documents() / c.restored));
        EXPECT_EQ(testsupport::readFile(documents() / "a.pdf"), "a");
        EXPECT_EQ(testsupport::readFile(*placed), bytes);
        EXPECT_EQ(fs::path(*placed).parent_path(), documents());
        // Nothing held beside the area is left.
        for (const auto& entry : fs::directory_iterator(m_dir.path())) {
            // Searching from position 0 gives 0 only for a name that starts with the prefix. A
            // name without it gives npos, which also differs from 0 and passes.
            EXPECT_NE(entry.path().filename().string().rfind(".transfer-restore-", 0), 0u) << entry.path();
        }
    }
}

} // namespace
} // namespace corvane

namespace corvane {
namespace {

TEST(CRTransferNamesTest, CameraPicturesCarryTheFullUTCTimeAndNeverReplaceEachOther) {
    // 31 December: a week-based year would already say 2025.
    const auto taken = base::Date::fromTimeIntervalSince1970(1735689599.25); // 2024-12-31 23:59:59.250 UTC
    EXPECT_EQ(CRTransferNames::cameraPictureName(taken), "IMG_20241231-235959-250.jpeg");
    // Same minute and second, other hour: no longer the same name.
    EXPECT_NE(CRTransferNames::cameraPictureName(taken),
              CRTransferNames::cameraPictureName(taken.addingTimeInterval(-3600)));

    testsupport::TempDir dir;
    const std::string name = CRTransferNames::cameraPictureName(taken);
    auto first = CRTransferFiles::writeNumbered("first", dir.str(), name);
    // The name repeats, as for two pictures in the same millisecond, so the second write has to
    // fall back to a numbered name.
    auto second = CRTransferFiles::writeNumbered("second", dir.str(), name);
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(testsupport::readFile(*first), "first");
    EXPECT_EQ(*second, (dir.path() / "IMG_20241231-235959-250 (2).jpeg").string());
    EXPECT_EQ(testsupport::readFile(*second), "second");
    // Counts the entries of the folder: the two pictures, with no working file left beside them.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

} // namespace
} // namespace corvane
