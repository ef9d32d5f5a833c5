/*
 * Checks how a briefing leaves the app as a troubleshooting bundle: the name of the zip, its
 * contents, the consistency of the copied store, and the variants by mail and as a plain copy. The
 * fixture sets up a transfer and a staging folder in one container and puts files beside them that
 * must never show up in a bundle. A version is inserted and saved, exportBundle() runs the export
 * and waits for its answer, and the zip is unpacked and compared by entry names. Most tests also
 * look at the folders afterwards, since leftovers count as a failure.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <sys/stat.h>
#include <thread>

#include "BriefingServicesTestSupport.h"
#include "briefings/services/CRBriefingExports.h"

namespace corvane::briefingservicestest {

namespace {

// Gives -1 when the file, the query or its first row cannot be had, so a failure differs from a
// true count of 0. Opening read-only also keeps SQLite from creating a missing file.
int sqliteCount(const std::string& path, const std::string& query) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return -1;
    sqlite3_stmt* statement = nullptr;
    int value = -1;
    if (sqlite3_prepare_v2(db, query.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
        value = sqlite3_column_int(statement, 0);
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return value;
}

// One call may hold several statements separated by semicolons; they run in order and stop at the
// first that fails.
bool exec(sqlite3* db, const std::string& sql) {
    return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Returns the first row of SQLite's own check, which is "ok" for a sound file. "unopened" stands
// for a file that does not open and also for a check that gives no row.
std::string integrity(const std::string& path) {
    sqlite3* db = nullptr;
    std::string result = "unopened";
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            result = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        // The statement has to go before the connection, because sqlite3_close refuses while a
        // statement is still open.
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return result;
}

// Only the permission bits, without the file type. A missing file gives 0 and so fails a
// comparison with 0600.
mode_t modeOf(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 0777) : 0;
}

} // namespace

class BriefingExports : public BriefingFilesFixture {
protected:
    void SetUp() override {
        BriefingFilesFixture::SetUp();
        transfer = dir / "container" / "Documents";
        staging = dir / "container" / "Library" / "Caches" / "exports";
        // Only the transfer folder is created here; the exporter gets the staging folder as a
        // path.
        fs::create_directories(transfer);
        // A keychain file and another user's folder beside the store: neither may go into a bundle.
        testsupport::writeFile(dir / "container" / "Library" / "Keychains" / "items.db", "KEYCHAIN-SECRET");
        testsupport::writeFile(dir / "otherUser.sqlite", "OTHER-USER");
        exports = make({});
    }
    // Fills in the four required places and leaves the optional services as the caller gave them.
    // A test that needs a different store path cannot use it, because that path is overwritten
    // here. If creation fails, the failure is recorded and the pointer is null.
    std::shared_ptr<CRBriefingExports> make(CRBriefingExports::Services extra) {
        extra.transferFolder = transfer.string();
        extra.stagingFolder = staging.string();
        extra.storeFilePath = (dir / "q.sqlite").string();
        extra.paths = paths;
        auto made = CRBriefingExports::create(std::move(extra));
        EXPECT_TRUE(made.ok());
        return made.ok() ? *made : nullptr;
    }
    base::Result<std::optional<std::string>> exportBundle(Briefing& b, std::shared_ptr<ScriptedPrompt> prompt) {
        // Three layers of answer: the outer optional is empty until the callback runs, the result
        // tells success from error, and the inner optional is empty when the user declined.
        std::optional<base::Result<std::optional<std::string>>> result;
        exports->exportBriefingDatabaseToTransfer(b, prompt, [&](auto r) { result = std::move(r); });
        EXPECT_TRUE(pumpUntil([&] { return result.has_value(); }));
        // Without an answer in time the caller gets an ordinary error instead of an empty optional
        // to trip over.
        return result ? *result : base::Error("test", 1, "no answer");
    }

    fs::path transfer, staging;
    std::shared_ptr<CRBriefingExports> exports;
};

TEST(BriefingExportNames, TheLastComponentOfTheServerPathNamesTheFile) {
    struct Case {
        std::string serverPath;
        std::optional<std::string> name;
    };
    // Only the last component counts, with a backslash taken as a separator too. Names that are
    // empty, "." or ".." are refused, as is one with a NUL inside. That last case needs its length
    // of 5 spelled out: as a plain literal it would end at the NUL and become the valid "a/b".
    const std::vector<Case> cases = {
        {"XY1000_F260201080000.eff", "XY1000_F260201080000.eff.zip"},
        {"../../x", "x.zip"},
        {"/etc/passwd", "passwd.zip"},
        {"ops/2026/XY1000_F260201080000.eff", "XY1000_F260201080000.eff.zip"},
        {"a\\..\\b", "b.zip"},
        {"", std::nullopt},
        {"briefings/", std::nullopt},
        {"..", std::nullopt},
        {"x/.", std::nullopt},
        {std::string("a/b\0c", 5), std::nullopt},
    };
    for (const auto& c : cases) {
        auto name = CRBriefingExports::exportFileName(c.serverPath);
        // An error is turned into an empty optional so that both kinds of outcome fit into one
        // table.
        EXPECT_EQ(name.ok() ? std::optional<std::string>(*name) : std::nullopt, c.name) << c.serverPath;
    }
}

TEST_F(BriefingExports, ServicesNameWhatIsMissing) {
    auto made = CRBriefingExports::create({});
    ASSERT_FALSE(made.ok());
    // A single error has to name all four missing services, not just the first one found.
    for (const char* name : {"transferFolder", "stagingFolder", "storeFilePath", "paths"})
        EXPECT_NE(made.error().localizedDescription().find(name), std::string::npos) << name;
}

TEST_F(BriefingExports, AHostileServerPathGivesItsLastComponentInTheTransferArea) {
    auto* b = newVersion(newDescription("B1"), kHashA, "../../x");
    ASSERT_TRUE(context->save().ok());
    auto prompt = std::make_shared<ScriptedPrompt>();
    auto path = exportBundle(*b, prompt);
    ASSERT_TRUE(path.ok()) << path.error().debugDescription();
    ASSERT_TRUE(path->has_value());
    EXPECT_EQ(fs::path(**path), transfer / "x.zip");
    // Nothing beside it, nothing above the transfer area, no part left in staging.
    EXPECT_EQ(filesBelow(transfer), std::set<std::string>{"x.zip"});
    // Joined as it stands, "../../x" would climb from container/Documents to the test's root
    // folder. That place and the one a single step up are both checked.
    EXPECT_FALSE(fs::exists(dir / "container" / "x.zip"));
    EXPECT_FALSE(fs::exists(dir / "x.zip"));
    EXPECT_TRUE(filesBelow(staging).empty());
    // Readable and writable by the owner alone.
    EXPECT_EQ(modeOf(**path), 0600u);
    // Asked first.
    ASSERT_EQ(prompt->questions.size(), 1u);
    EXPECT_FALSE(prompt->questions[0].confirmTitle.empty());
}

TEST_F(BriefingExports, TheBundleHoldsTheWorkingFolderAndAStoreSnapshotOnly) {
    auto* b = newVersion(newDescription("B1"), kHashA, "XY1_F260201080000.eff");
    ASSERT_TRUE(context->save().ok());
    // The upload package inside the temporary folder is the finalisation's, not the export's.
    const fs::path uploadPackage = fs::path(*b->temporaryFolderPath(paths)) / "workingDir.zip";
    // It carries the same file name as the zip the export makes beside the temporary folder.
    // Confusing the two would overwrite or delete this one, so its content is read again after the
    // export.
    testsupport::writeFile(uploadPackage, "UPLOAD-PACKAGE");
    auto path = exportBundle(*b, std::make_shared<ScriptedPrompt>());
    ASSERT_TRUE(path.ok() && path->has_value());
    EXPECT_EQ(testsupport::readFile(uploadPackage), "UPLOAD-PACKAGE");
    // The bundle is a zip of zips: the outer one is unpacked first, then each part into a folder
    // of its own.
    EXPECT_EQ(entriesOf(**path, dir / "bundle"),
              (std::set<std::string>{CRBriefingExports::kWorkingFolderPartName, CRBriefingExports::kStorePartName}));
    EXPECT_EQ(entriesOf(dir / "bundle" / CRBriefingExports::kWorkingFolderPartName, dir / "working"),
              (std::set<std::string>{"ofp.xml", "workingDir.zip"}));
    EXPECT_EQ(entriesOf(dir / "bundle" / CRBriefingExports::kStorePartName, dir / "store"),
              (std::set<std::string>{"q.sqlite"}));
    // A row in the schema table shows that the copy is a working store and not an empty file.
    EXPECT_EQ(sqliteCount((dir / "store" / "q.sqlite").string(), "SELECT count(*) FROM sqlite_master") > 0, true);
    // No secret of the container travels with it.
    for (const auto& folder : {dir / "bundle", dir / "working", dir / "store"})
        for (const auto& file : filesBelow(folder)) {
            // Both the packed parts and their unpacked contents are searched, since compressed
            // bytes need not show the text. The folders are filled by the entriesOf calls above.
            const std::string text = testsupport::readFile(folder / file);
            EXPECT_EQ(text.find("KEYCHAIN-SECRET"), std::string::npos) << file;
            EXPECT_EQ(text.find("OTHER-USER"), std::string::npos) << file;
        }
    // The troubleshooting zip next to the temporary folder is gone; the
    // upload package inside it was never touched.
    EXPECT_FALSE(fs::exists(fs::path(*b->temporaryFolderPath(paths)).parent_path() / "workingDir.zip"));
}

TEST_F(BriefingExports, PartsThatCannotBeMadeAreLeftOutAndNoneIsAnError) {
    // No temporary folder: the bundle holds the store alone, and the peer store's archive.
    auto* b = newVersion(newDescription("B1"), kHashA, "XY1_F260201080000.eff");
    ASSERT_TRUE(context->save().ok());
    // With the folder gone the working part cannot be zipped, while the store still can.
    fs::remove_all(*b->temporaryFolderPath(paths));
    CRBriefingExports::Services services;
    // The service writes its archive to the path it is given; the exporter then packs that file as
    // a further part.
    services.peerStoreArchive = [&](const std::string& target) -> base::Result<void> {
        return archive::writeArchive(target, {{"store.db", "peer"}});
    };
    exports = make(services);
    auto path = exportBundle(*b, std::make_shared<ScriptedPrompt>());
    ASSERT_TRUE(path.ok() && path->has_value());
    EXPECT_EQ(entriesOf(**path, dir / "bundle"),
              (std::set<std::string>{CRBriefingExports::kStorePartName, CRBriefingExports::kPeerStorePartName}));
    // Neither working folder nor store: an error, and nothing in the transfer area.
    CRBriefingExports::Services broken;
    // Filled in by hand, because make() would put the real store path back.
    broken.transferFolder = transfer.string();
    broken.stagingFolder = staging.string();
    broken.storeFilePath = (dir / "no-such-store.sqlite").string();
    broken.paths = paths;
    auto bare = CRBriefingExports::create(broken);
    ASSERT_TRUE(bare.ok());
    // The bundle of the first half has to go, or the check for an empty transfer folder would fail
    // on it.
    fs::remove(**path);
    // Called directly, without a question: the temporary folder is gone, the store does not exist
    // and no peer archive is offered, so there is no part left to pack.
    EXPECT_FALSE((*bare)->writeTroubleshootingBundle(*b).ok());
    EXPECT_TRUE(filesBelow(transfer).empty());
    EXPECT_TRUE(filesBelow(staging).empty());
}

TEST_F(BriefingExports, DecliningWritesNothingAndASecondExportReplacesTheFirst) {
    auto* b = newVersion(newDescription("B1"), kHashA, "ops/XY1_F260201080000.eff");
    ASSERT_TRUE(context->save().ok());
    auto declining = std::make_shared<ScriptedPrompt>();
    declining->confirm = false;
    auto declined = exportBundle(*b, declining);
    ASSERT_TRUE(declined.ok());
    // Declining is a success without a path, so callers need not treat it as an error.
    EXPECT_FALSE(declined->has_value());
    EXPECT_TRUE(filesBelow(transfer).empty());

    auto first = exportBundle(*b, std::make_shared<ScriptedPrompt>());
    ASSERT_TRUE(first.ok() && first->has_value());
    // Added between the two exports, it tells the second bundle from the first, as both have the
    // same path.
    testsupport::writeFile(fs::path(*b->temporaryFolderPath(paths)) / "notes.xml", "<Notes/>");
    auto second = exportBundle(*b, std::make_shared<ScriptedPrompt>());
    ASSERT_TRUE(second.ok() && second->has_value());
    EXPECT_EQ(**first, **second);
    EXPECT_EQ(filesBelow(transfer), std::set<std::string>{"XY1_F260201080000.eff.zip"});
    // Called only for its effect: it unpacks the second bundle so that its working part can be
    // opened next.
    entriesOf(**second, dir / "bundle");
    EXPECT_EQ(entriesOf(dir / "bundle" / CRBriefingExports::kWorkingFolderPartName, dir / "working"),
              (std::set<std::string>{"notes.xml", "ofp.xml"}));
    EXPECT_TRUE(filesBelow(staging).empty());
}

TEST_F(BriefingExports, ACallerThatAskedItselfGetsTheBundleWithoutASecondQuestion) {
    auto* b = newVersion(newDescription("B1"), kHashA, "../../x");
    ASSERT_TRUE(context->save().ok());
    std::optional<base::Result<std::optional<std::string>>> result;
    // No prompt is passed at all, so the question has to be settled before this call.
    exports->exportAgreedBundle(*b, [&](auto r) { result = std::move(r); });
    ASSERT_TRUE(pumpUntil([&] { return result.has_value(); }));
    ASSERT_TRUE(result->ok() && result->value().has_value());
    EXPECT_EQ(fs::path(*result->value()), transfer / "x.zip");
    // A server path that names no file: an error and nothing written.
    b->setServerPath(std::string("briefings/"));
    // Cleared so that the earlier answer cannot pass for the new one.
    result.reset();
    exports->exportAgreedBundle(*b, [&](auto r) { result = std::move(r); });
    // Checked without pumping: an unusable name is answered before the call returns.
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(result->ok());
    // The earlier bundle is still there, so a failed export does not clear away an older one.
    EXPECT_EQ(filesBelow(transfer), std::set<std::string>{"x.zip"});
}

TEST_F(BriefingExports, AHandOffThatTookTheBundleRemovesItFromTheTransferArea) {
    auto* b = newVersion(newDescription("B1"), kHashA, "XY1_F260201080000.eff");
    ASSERT_TRUE(context->save().ok());
    // The hand-off stores its completion here instead of calling it, so the test decides when the
    // bundle counts as taken.
    std::function<void(bool)> taken;
    std::string handed;
    CRBriefingExports::Services services;
    services.handOff = [&](const std::string& path, std::function<void(bool)> done) {
        handed = path;
        taken = std::move(done);
    };
    exports = make(services);
    auto path = exportBundle(*b, std::make_shared<ScriptedPrompt>());
    ASSERT_TRUE(path.ok() && path->has_value());
    ASSERT_TRUE(taken);
    EXPECT_EQ(handed, **path);
    EXPECT_TRUE(fs::exists(**path));
    // Not taken: the file stays for another try. Only `true` lets the exporter delete it.
    taken(false);
    EXPECT_TRUE(fs::exists(**path));
    taken(true);
    EXPECT_FALSE(fs::exists(**path));
}

TEST_F(BriefingExports, TheSnapshotIsConsistentWhileTheStoreIsWritten) {
    const std::string source = (dir / "busy.sqlite").string();
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(source.c_str(), &writer), SQLITE_OK);
    // In this mode readers and the writer do not block each other, and recent commits may still
    // sit in a separate log file, so copying the main file alone could miss them.
    ASSERT_TRUE(exec(writer, "PRAGMA journal_mode=WAL"));
    ASSERT_TRUE(exec(writer, "CREATE TABLE t(id INTEGER PRIMARY KEY, a TEXT, b TEXT)"));
    // Enough pages that the copy takes several steps.
    ASSERT_TRUE(exec(writer, "BEGIN"));
    // 4000 rows of 128 hex characters come to more than 500,000 bytes. They go into one
    // transaction, which spares a commit for each row, and they keep the starting count even.
    for (int i = 0; i < 4000; ++i)
        ASSERT_TRUE(exec(writer, "INSERT INTO t(a, b) VALUES (hex(randomblob(64)), 'pair')"));
    ASSERT_TRUE(exec(writer, "COMMIT"));
    std::atomic<bool> stop = false;
    std::atomic<int> written = 0;
    // Each transaction writes two rows: a consistent copy holds an even number.
    std::thread busy([&] {
        while (!stop) {
            // Both rows stand inside one transaction, so no committed state of the store has an
            // odd number of them.
            exec(writer, "BEGIN; INSERT INTO t(a, b) VALUES (hex(randomblob(64)), 'pair'); "
                         "INSERT INTO t(a, b) VALUES (hex(randomblob(64)), 'pair'); COMMIT");
            ++written;
        }
    });
    while (written < 20) std::this_thread::yield();
    // The writer has gone round at least 20 times by now, so the snapshots are taken while it is
    // at work. Each round gets a target of its own.
    for (int round = 0; round < 3; ++round) {
        const std::string target = (dir / ("snapshot" + std::to_string(round) + ".sqlite")).string();
        auto taken = CRBriefingExports::snapshotStore(source, target);
        ASSERT_TRUE(taken.ok()) << taken.error().debugDescription();
        EXPECT_EQ(integrity(target), "ok");
        const int rows = sqliteCount(target, "SELECT count(*) FROM t");
        EXPECT_GE(rows, 4000);
        // An odd count, 4021 for example, would mean that the copy caught half of a transaction.
        EXPECT_EQ(rows % 2, 0) << rows;
        EXPECT_EQ(modeOf(target), 0600u);
        // No half-written file may stay beside the finished snapshot.
        EXPECT_FALSE(fs::exists(target + ".partial"));
    }
    // The thread uses the connection until it is joined, so the connection is closed last.
    stop = true;
    busy.join();
    sqlite3_close(writer);
    // A missing source has to be an error; otherwise an empty store would pass for a snapshot.
    EXPECT_FALSE(CRBriefingExports::snapshotStore((dir / "none.sqlite").string(), (dir / "x.sqlite").string()).ok());
}

TEST_F(BriefingExports, TheMailAttachesTheWorkingFolderUnderItsLastComponent) {
    auto* b = newVersion(newDescription("B1"), kHashA, "../ops/XY1_F260201080000.eff");
    ASSERT_TRUE(context->save().ok());
    ScriptedPrompt prompt;
    std::optional<base::Result<void>> sent;
    // The answer is read straight after the call: sendBriefing reports back before it returns.
    exports->sendBriefing(*b, prompt, [&](base::Result<void> r) { sent = r; });
    ASSERT_TRUE(sent && sent->ok());
    ASSERT_EQ(prompt.mails.size(), 1u);
    const auto& mail = prompt.mails[0];
    // The subject keeps the full server path for the reader of the mail, while the attachment is
    // named by the last component alone.
    EXPECT_EQ(mail.subject, "EFF troubleshooting:../ops/XY1_F260201080000.eff");
    EXPECT_EQ(mail.body, "Sent by Corvane");
    ASSERT_EQ(mail.attachments.size(), 1u);
    EXPECT_EQ(mail.attachments[0].fileName, "XY1_F260201080000.eff.zip");
    EXPECT_EQ(mail.attachments[0].mimeType, "application/zip");
    EXPECT_FALSE(mail.attachments[0].data.empty());
    // The zip was only needed until its bytes were attached, so it must be gone from the disk.
    EXPECT_FALSE(fs::exists(fs::path(*b->temporaryFolderPath(paths)).parent_path() / "workingDir.zip"));

    // A working folder that cannot be zipped, or a composer that refuses: the error comes back.
    prompt.mailResult = base::Error("mail", 1, "No composer");
    // The composer refuses this mail after receiving it, so it is counted among the mails all the
    // same.
    exports->sendBriefing(*b, prompt, [&](base::Result<void> r) { sent = r; });
    EXPECT_FALSE(sent->ok());
    fs::remove_all(*b->temporaryFolderPath(paths));
    exports->sendBriefing(*b, prompt, [&](base::Result<void> r) { sent = r; });
    ASSERT_FALSE(sent->ok());
    // The first mail and the refused one. The third call failed while zipping and never reached
    // the composer.
    EXPECT_EQ(prompt.mails.size(), 2u);
}

TEST_F(BriefingExports, TheTroubleshootingCopyReplacesTheLastOne) {
    auto* b = newVersion(newDescription("B1"), kHashA, "XY1_F260201080000.eff");
    ASSERT_TRUE(context->save().ok());
    auto first = exports->copyToTransferBriefing(*b);
    ASSERT_TRUE(first.ok());
    // The name is fixed and does not follow the server path, so there is at most one such copy in
    // the transfer folder.
    EXPECT_EQ(fs::path(*first), transfer / "effTroubleShooting.brf");
    // A new file in the folder shows that the second call wrote a fresh copy rather than leaving
    // the first in place.
    testsupport::writeFile(fs::path(*b->temporaryFolderPath(paths)) / "later.xml", "<x/>");
    ASSERT_TRUE(exports->copyToTransferBriefing(*b).ok());
    EXPECT_EQ(filesBelow(transfer), std::set<std::string>{"effTroubleShooting.brf"});
    // Read through the first path, which the second copy now occupies.
    EXPECT_EQ(entriesOf(*first, dir / "copy"), (std::set<std::string>{"later.xml", "ofp.xml"}));
    EXPECT_EQ(modeOf(*first), 0600u);
}

} // namespace corvane::briefingservicestest
