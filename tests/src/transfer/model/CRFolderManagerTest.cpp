/*
 * Runs a folder manager over a real temporary directory and compares its tree, its notifications
 * and its error results with what is on disk. The fixture counts change notifications; a test
 * fills the directory, makes the manager and then changes the disk directly or through the
 * manager. Direct changes reach the tree while the main run loop runs, so tests pump that loop
 * until a condition holds. Folders are looked up again by full path after such a change, since
 * that path is their ID.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "base/NotificationCenter.h"
#include "base/RunLoop.h"
#include "support/TempDir.h"
#include "transfer/model/CRFolderManager.h"
#include "transfer/model/CRTransferNames.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The domain is compared along with the code, so the same number from another error source does
// not pass. A successful result stops at the first test and its error is not touched.
bool isTransferError(const base::Result<void>& result, CRTransferError code) {
    return !result.ok() && result.error().is(kCRTransferErrorDomain, static_cast<long>(code));
}

// Members are destroyed in reverse order: the token goes before the center it came from, and the
// directory goes last. A test's own manager is a local and is gone before all of them.
class CRFolderManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Registered before a test makes its manager, so a post made during the first load would
        // be counted too.
        m_token = m_center.addObserver(kTransferDocumentStructureDidChangeNotification, nullptr, nullptr,
                                       [this] { ++m_posts; });
    }
    std::shared_ptr<CRFolderManager> make() { return CRFolderManager::make(m_dir.str(), m_center); }
    fs::path at(const std::string& relative) const { return m_dir / relative; }
    void write(const std::string& relative, const std::string& text = "x") { testsupport::writeFile(at(relative), text); }
    // Runs the main loop instead of sleeping, so that work queued there can go on during the wait.
    // A condition should look up what it needs on each call, as the tree can change between two
    // calls.
    static bool waitFor(const std::function<bool()>& condition, base::Duration timeout = 3s) {
        return base::RunLoop::main().runUntil(condition, timeout);
    }

    testsupport::TempDir m_dir;
    base::NotificationCenter m_center;
    base::ObserverToken m_token;
    int m_posts = 0;
};

TEST_F(CRFolderManagerTest, ReadsTheTreeWithoutHiddenFilesLinksOrThePeerSyncFolder) {
    write("a.pdf", std::string(1536, 'p'));
    // A hidden file is left out, but a hidden folder is not: inside.txt and .cache both appear in
    // the totals below.
    write(".hidden");
    write(".cache/inside.txt");
    write("Manuals/b.pdf");
    write("Manuals/Old/c.pdf");
    write("ditto/store.db");
    // The folder "myditto" is left out like "ditto" itself, even one level down, so neither it nor
    // d.pdf is counted.
    write("Manuals/myditto/d.pdf");
    fs::create_symlink("/etc/passwd", at("link"));
    // Following this link would pull the contents of /etc into the counts.
    fs::create_directory_symlink("/etc", at("linkdir"));

    auto manager = make();
    CRFolderTransfer* root = manager->rootFolder();
    ASSERT_TRUE(root);
    EXPECT_EQ(manager->activeFolder(), root);
    // Relative paths start with the root folder's own name, not with an empty string.
    EXPECT_EQ(root->relativeFolderPath(), m_dir.path().filename().string());
    ASSERT_EQ(root->items().size(), 1u);
    EXPECT_EQ(root->items()[0]->name(), "a.pdf");
    EXPECT_EQ(root->items()[0]->size(), 1536);
    EXPECT_EQ(root->items()[0]->type(), "pdf");
    // Files: a, b, c, inside.txt; folders: .cache, Manuals, Old.
    EXPECT_EQ(root->countItemsInFolderRec(), (std::array<std::int64_t, 4>{4, 3, 0, 0}));
    CRFolderTransfer* old = manager->findFolderWithID(at("Manuals/Old").string());
    ASSERT_TRUE(old);
    EXPECT_EQ(old->relativeFolderPath(), m_dir.path().filename().string() + "/Manuals/Old");
    EXPECT_FALSE(manager->findFolderWithID(at("ditto").string()));
}

TEST_F(CRFolderManagerTest, AFileCopiedInShowsWithinASecondAndABurstIsOneNotification) {
    fs::create_directories(at("Inbox"));
    auto manager = make();
    const auto start = std::chrono::steady_clock::now();
    write("Inbox/new.pdf");
    ASSERT_TRUE(waitFor([&] {
        auto* inbox = manager->findFolderWithID(at("Inbox").string());
        return inbox && inbox->items().size() == 1;
    }));
    // The wait above allows three seconds, so a slow update fails here as a missed limit and not
    // as a timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    ASSERT_TRUE(waitFor([&] { return m_posts == 1; }));

    // Taken after the first notification, so the difference below covers the burst alone.
    const std::size_t reloadsBefore = manager->reloadCount();
    // The files spread over Bulk/0 to Bulk/3, 250 in each. With new.pdf that makes 1001 files, and
    // Inbox, Bulk and its four subfolders make 6 folders.
    for (int i = 0; i < 1000; ++i) {
        write("Bulk/" + std::to_string(i % 4) + "/f" + std::to_string(i) + ".txt");
    }
    ASSERT_TRUE(waitFor([&] { return manager->rootFolder()->countItemsInFolderRec()[0] == 1001; }, 5s));
    ASSERT_TRUE(waitFor([&] { return m_posts == 2; }));
    // The condition is never true, so the loop runs for the full 700 ms. Without this a third
    // notification arriving late would go unnoticed.
    base::RunLoop::main().runUntil([] { return false; }, 700ms);
    EXPECT_LE(manager->reloadCount() - reloadsBefore, 4u);
    EXPECT_EQ(m_posts, 2);
    EXPECT_EQ(manager->rootFolder()->countItemsInFolderRec(), (std::array<std::int64_t, 4>{1001, 6, 0, 0}));
}

TEST_F(CRFolderManagerTest, TheActiveFolderMatchesByWholeNamesAndFallsBackToItsParent) {
    fs::create_directories(at("Man"));
    fs::create_directories(at("Manuals/Deep"));
    auto manager = make();
    manager->setActiveFolder(manager->findFolderWithID(at("Manuals/Deep").string()));

    // A change in "Man" must not take over an active folder in "Manuals".
    write("Man/x.pdf");
    ASSERT_TRUE(waitFor([&] { return manager->findFolderWithID(at("Man").string())->items().size() == 1; }));
    // Compares paths and not pointers, because a reload may have put a new object in the place of
    // the old one.
    EXPECT_EQ(manager->activeFolder()->path(), at("Manuals/Deep").string());

    // With the active folder gone, the manager has to settle on the parent that still exists.
    // Losing a child also makes that parent the last modified folder.
    fs::remove_all(at("Manuals/Deep"));
    ASSERT_TRUE(waitFor([&] { return manager->activeFolder()->path() == at("Manuals").string(); }));
    EXPECT_EQ(manager->lastModifiedFolder()->path(), at("Manuals").string());
}

TEST_F(CRFolderManagerTest, FolderOperationsReportBadNamesConflictsAndTheReservedName) {
    auto manager = make();
    // No folder has been chosen yet, so the active one is the root and Charts lands at the top
    // level.
    EXPECT_TRUE(manager->createFolderInActiveFolderWithName("Charts").ok());
    EXPECT_TRUE(fs::is_directory(at("Charts")));
    // Only the owner may read, write or enter the new folder. The mask drops special bits such as
    // set-group-ID, which a parent directory can pass on.
    EXPECT_EQ(fs::status(at("Charts")).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_TRUE(isTransferError(manager->createFolderInActiveFolderWithName("Charts"), CRTransferError::nameExists));
    for (const char* name : {"ditto", "myditto", "", ".hidden", "a/b", "..", "../x"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(isTransferError(manager->createFolderInActiveFolderWithName(name), CRTransferError::badName));
    }
    // The root itself is neither renamed nor deleted.
    EXPECT_TRUE(isTransferError(manager->renameActiveFolderIn("Other"), CRTransferError::noActiveFolder));
    // Both calls report noActiveFolder although activeFolder() returns the root here, so this code
    // also means that the root is active.
    EXPECT_TRUE(isTransferError(manager->deleteActiveFolder(), CRTransferError::noActiveFolder));

    fs::create_directories(at("Maps"));
    ASSERT_TRUE(waitFor([&] { return manager->findFolderWithID(at("Maps").string()) != nullptr; }));
    manager->setActiveFolder(manager->findFolderWithID(at("Charts").string()));
    EXPECT_TRUE(isTransferError(manager->renameActiveFolderIn("ditto"), CRTransferError::badName));
    EXPECT_TRUE(isTransferError(manager->renameActiveFolderIn("Maps"), CRTransferError::nameExists));
    EXPECT_TRUE(fs::is_directory(at("Charts")));
    EXPECT_TRUE(manager->renameActiveFolderIn("Plates").ok());
    EXPECT_TRUE(fs::is_directory(at("Plates")));
    // The rename changed the path and with it the ID, so the folder has to be found again and made
    // active before it can be deleted.
    ASSERT_TRUE(waitFor([&] { return manager->findFolderWithID(at("Plates").string()) != nullptr; }));
    manager->setActiveFolder(manager->findFolderWithID(at("Plates").string()));
    EXPECT_TRUE(manager->deleteActiveFolder().ok());
    EXPECT_FALSE(fs::exists(at("Plates")));
}

TEST_F(CRFolderManagerTest, CopyAndMoveNeverReplaceAndCarryOnPastAFailure) {
    // The two versions of a.pdf differ in content, so an overwrite would show in the text read
    // back.
    write("a.pdf", "new a");
    write("b.pdf", "b");
    write("Target/a.pdf", "old a");
    auto manager = make();
    CRFolderTransfer* root = manager->rootFolder();
    CRFolderTransfer* target = manager->findFolderWithID(at("Target").string());
    // Borrowed pointers: the root folder owns the items. The test does not run the loop after this
    // point and uses them to the end, even once their files are deleted.
    std::vector<const CRFileItem*> items;
    for (const auto& item : root->items()) items.push_back(item.get());
    ASSERT_EQ(items.size(), 2u);

    // The result holds one error for each item that failed, and an empty list means full success.
    // Here a.pdf collides, and b.pdf after it is still copied.
    const auto copied = manager->copyFileItems(items, *target);
    ASSERT_EQ(copied.size(), 1u);
    EXPECT_TRUE(copied[0].is(kCRTransferErrorDomain, static_cast<long>(CRTransferError::nameExists)));
    EXPECT_EQ(testsupport::readFile(at("Target/a.pdf")), "old a");
    EXPECT_EQ(testsupport::readFile(at("Target/b.pdf")), "b");
    // Into its own folder: the name is taken, nothing changes.
    EXPECT_EQ(manager->copyFileItems(items, *root).size(), 2u);

    // The copy left both names in Target, so both moves are refused and the sources stay where
    // they are.
    const auto moved = manager->moveFileItems(items, *target);
    ASSERT_EQ(moved.size(), 2u);
    EXPECT_TRUE(fs::exists(at("a.pdf")));
    EXPECT_TRUE(manager->deleteFileItems(items).empty());
    EXPECT_FALSE(fs::exists(at("a.pdf")));
    // The files are already gone, so a second deletion gives an error for each item.
    EXPECT_EQ(manager->deleteFileItems(items).size(), 2u);
}

TEST_F(CRFolderManagerTest, ClearingSparesThePeerSyncFolderWhichIsEmptiedApart) {
    write("a.pdf");
    write("Folder/b.pdf");
    write("ditto/store.db");
    // Starts with the reserved name but is an ordinary folder, so clearing must remove it.
    write("dittoCopy/x");
    auto manager = make();
    EXPECT_TRUE(manager->clearAll().empty());
    EXPECT_TRUE(fs::exists(at("ditto/store.db")));
    EXPECT_FALSE(fs::exists(at("dittoCopy")));
    EXPECT_FALSE(fs::exists(at("a.pdf")));
    EXPECT_TRUE(manager->clearDittoFolder().ok());
    EXPECT_FALSE(fs::exists(at("ditto")));
}

TEST_F(CRFolderManagerTest, AManagerOverAMissingFolderHasNoRootAndMakesNothing) {
    // Making the manager still succeeds; the missing directory shows only as a null root and a
    // null active folder. Creating a folder then fails and does not bring the directory into
    // being.
    auto manager = CRFolderManager::make((m_dir / "absent").string(), m_center);
    EXPECT_FALSE(manager->rootFolder());
    EXPECT_FALSE(manager->activeFolder());
    EXPECT_TRUE(isTransferError(manager->createFolderInActiveFolderWithName("x"), CRTransferError::noActiveFolder));
    EXPECT_FALSE(fs::exists(m_dir / "absent"));
}

} // namespace
} // namespace corvane
