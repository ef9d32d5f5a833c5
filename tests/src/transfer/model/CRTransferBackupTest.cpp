/*
 * Checks making and restoring a backup of the documents area with real files in a temporary
 * folder. The tests fill the area, act on it through the backup object and compare snapshots, so
 * that a missing, extra or altered file shows up as a difference between two maps. Archives to be
 * restored lie beside the area, not in it, which keeps them out of the comparison. The last test
 * does the work in child processes that are killed, and calls removeLeftovers before each
 * comparison.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/TempDir.h"
#include "transfer/model/CRTransferBackup.h"
#include "transfer/model/CRTransferNames.h"
#include "zip/Archive.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using Tree = std::map<std::string, std::string>; // relative path -> contents ("/" for a folder)

// A folder is stored as a single slash, so an empty folder that vanishes is noticed too. Paths are
// relative to root, which lets the area be compared with an archive unpacked elsewhere, and the
// map makes the order of the directory walk irrelevant.
Tree snapshot(const fs::path& root) {
    Tree tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string relative = entry.path().lexically_relative(root).generic_string();
        tree[relative] = entry.is_directory() ? "/" : testsupport::readFile(entry.path());
    }
    return tree;
}

class CRTransferBackupTest : public ::testing::Test {
protected:
    fs::path documents() const { return m_dir / "Documents"; }
    void write(const std::string& relative, const std::string& text) {
        testsupport::writeFile(documents() / relative, text);
    }
    testsupport::TempDir m_dir;
};

TEST_F(CRTransferBackupTest, ARestoredBackupGivesTheAreaAsItWasWithoutOlderBackupsOrThePeerSyncStore) {
    write("Manuals/a.pdf", "a");
    write("Manuals/Old/b.pdf", "b");
    write("Inbox/c.txt", "c");
    write("Earlier.crb", "an older backup");
    write("ditto/store.db", "live store");
    fs::create_directories(documents() / "Empty");
    CRTransferBackup backup(documents().string());

    auto made = backup.makeBackup();
    ASSERT_TRUE(made.ok()) << made.error().debugDescription();
    EXPECT_EQ(*made, (documents() / "CorvaneBackup.crb").string());
    EXPECT_EQ(fs::status(*made).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(std::system(("unzip -tq " + *made + " >/dev/null").c_str()), 0);
    const fs::path archive = m_dir / "saved.crb";
    fs::copy_file(*made, archive);
    // Taken after makeBackup, so it already holds the new CorvaneBackup.crb beside Earlier.crb.
    // Both are therefore expected to outlive the restore.
    Tree before = snapshot(documents());

    // Changed, removed and added files after the backup; the store moves on.
    write("Manuals/a.pdf", "changed");
    fs::remove_all(documents() / "Manuals/Old");
    fs::remove_all(documents() / "Empty");
    write("Added.pdf", "kept");
    write("ditto/store.db", "live store, later");

    auto restored = backup.restoreBackup(archive.string());
    ASSERT_TRUE(restored.ok()) << restored.error().debugDescription();
    Tree after = snapshot(documents());
    // Restoring puts back what the archive holds without deleting what it lacks: Added.pdf stays,
    // and the store keeps its later contents.
    before["Added.pdf"] = "kept";
    before["ditto/store.db"] = "live store, later";
    EXPECT_EQ(after, before);
    for (const auto& entry : fs::directory_iterator(m_dir.path())) {
        EXPECT_EQ(entry.path().filename().string().rfind(".transfer-restore-", 0), std::string::npos);
    }

    // The archive held neither the older backup nor the store.
    testsupport::TempDir plain;
    ASSERT_TRUE(archive::extractArchive(archive, plain.path()).ok());
    EXPECT_FALSE(fs::exists(plain / "Earlier.crb"));
    EXPECT_FALSE(fs::exists(plain / "ditto"));
    EXPECT_TRUE(fs::is_directory(plain / "Empty"));
}

TEST_F(CRTransferBackupTest, ANewBackupReplacesTheEarlierOne) {
    write("a.pdf", "1");
    CRTransferBackup backup(documents().string());
    ASSERT_TRUE(backup.makeBackup().ok());
    write("b.pdf", "2");
    ASSERT_TRUE(backup.makeBackup().ok());
    testsupport::TempDir plain;
    ASSERT_TRUE(archive::extractArchive(documents() / "CorvaneBackup.crb", plain.path()).ok());
    // The exact comparison also shows that the first backup, which lay in the area during the
    // second run, was not packed into the new one.
    EXPECT_EQ(snapshot(plain.path()), (Tree{{"a.pdf", "1"}, {"b.pdf", "2"}}));
}

TEST_F(CRTransferBackupTest, AnArchiveWithUnsafeEntriesIsRefusedAndTheAreaStaysAsItWas) {
    write("a.pdf", "a");
    const Tree before = snapshot(documents());
    CRTransferBackup backup(documents().string());
    // The first case puts a harmless entry before the escaping one: unpacking entry by entry up to
    // the bad one would leave ok.txt behind and fail the snapshot check. In the last case the path
    // goes down one folder and up two, which ends one level above the root.
    const std::vector<std::vector<archive::ArchiveEntry>> hostile = {
        {{"ok.txt", "x"}, {"../escape.txt", "x"}},
        {{"/etc/absolute.txt", "x"}},
        {{"link", "/etc/passwd", true}},
        {{"Manuals/../../up.txt", "x"}},
    };
    for (std::size_t i = 0; i < hostile.size(); ++i) {
        SCOPED_TRACE(i);
        const fs::path archive = m_dir / ("bad" + std::to_string(i) + ".crb");
        ASSERT_TRUE(archive::writeArchive(archive, hostile[i]).ok());
        auto restored = backup.restoreBackup(archive.string());
        ASSERT_FALSE(restored.ok());
        EXPECT_TRUE(restored.error().is(kCRTransferErrorDomain, static_cast<long>(CRTransferError::unsafeArchive)));
        EXPECT_EQ(snapshot(documents()), before);
        EXPECT_FALSE(fs::exists(m_dir / "escape.txt"));
    }
    const fs::path garbage = m_dir / "garbage.crb";
    testsupport::writeFile(garbage, "not a zip");
    EXPECT_FALSE(backup.restoreBackup(garbage.string()).ok());
    EXPECT_EQ(snapshot(documents()), before);
}

// Runs `work` in a child process and kills it with SIGKILL after `delay`.
void killDuring(const std::function<void()>& work, std::chrono::microseconds delay) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        work();
        // Leaves without the exit handlers, static destructors and buffered output copied from the
        // parent, which must run in the parent alone.
        _exit(0);
    }
    std::this_thread::sleep_for(delay);
    // If the work is already done, the child has not been reaped yet and still holds its pid, so
    // the signal cannot reach another process.
    kill(child, SIGKILL);
    int status = 0;
    // Returns once the child is gone, so nothing still writes to the area when the caller looks at
    // it.
    waitpid(child, &status, 0);
}

TEST_F(CRTransferBackupTest, KilledWhileWritingOrRestoringTheAreaIsTheOldOrTheNewNeverHalf) {
    for (int i = 0; i < 300; ++i) {
        // File 27, for example, is Folder7/f27.bin filled with 'b'. The 300 files of 20000 bytes
        // give 6 MB of work for a kill to land in.
        write("Folder" + std::to_string(i % 10) + "/f" + std::to_string(i) + ".bin", std::string(20000, char('a' + i % 26)));
    }
    CRTransferBackup backup(documents().string());
    ASSERT_TRUE(backup.makeBackup().ok());
    const fs::path archive = m_dir / "saved.crb";
    // Moved out of the area, so that a CorvaneBackup.crb found later can come only from a killed
    // child.
    fs::rename(documents() / "CorvaneBackup.crb", archive);
    const Tree old = snapshot(documents());

    const std::string crb = (documents() / "CorvaneBackup.crb").string();
    for (int delay : {0, 2000, 8000, 20000, 50000}) {
        SCOPED_TRACE(delay);
        killDuring([&] { (void)backup.makeBackup(); }, std::chrono::microseconds(delay));
        // A kill may leave no file under the final name, but one that is there must be a complete
        // archive. It is removed because the snapshot to compare with has no backup in it.
        if (fs::exists(crb)) {
            EXPECT_EQ(std::system(("unzip -tq " + crb + " >/dev/null").c_str()), 0);
            fs::remove(crb);
        }
        backup.removeLeftovers();
        EXPECT_EQ(snapshot(documents()), old);
    }

    // The restored area differs from the old one in every file.
    for (int i = 0; i < 300; ++i) {
        write("Folder" + std::to_string(i % 10) + "/f" + std::to_string(i) + ".bin", "changed");
    }
    const Tree changed = snapshot(documents());
    int restored = 0;
    int untouched = 0;
    for (int delay : {0, 1000, 3000, 8000, 15000, 30000, 60000, 200000}) {
        SCOPED_TRACE(delay);
        killDuring([&] { (void)backup.restoreBackup(archive.string()); }, std::chrono::microseconds(delay));
        backup.removeLeftovers();
        const Tree now = snapshot(documents());
        // A mixture of old and changed files equals neither tree. The test stops here on failure,
        // as later rounds need a known starting state.
        ASSERT_TRUE(now == changed || now == old);
        // The saved area is back, so the files are changed again; otherwise the next round would
        // restore an area that already equals the archive and could not show a half-done one.
        if (now == old) {
            ++restored;
            for (int i = 0; i < 300; ++i) {
                write("Folder" + std::to_string(i % 10) + "/f" + std::to_string(i) + ".bin", "changed");
            }
        } else {
            ++untouched;
        }
    }
    (void)restored;
    (void)untouched;
    // However slow the machine, a restore left to finish after the kills brings
    // the saved area back whole.
    backup.removeLeftovers();
    ASSERT_TRUE(backup.restoreBackup(archive.string()).ok());
    EXPECT_EQ(snapshot(documents()), old);
}

} // namespace
} // namespace corvane
