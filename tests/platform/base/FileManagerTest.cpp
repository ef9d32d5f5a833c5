/*
 * Runs file operations on real files inside temporary folders and checks both the outcome and the
 * error code of failures. Mutating calls must be all or nothing: a failed copy leaves no
 * destination, and an atomic write shows either the old or the new content. Results convert to
 * false on failure, and the error is read only after that. Some cases change process-wide state
 * such as the umask, or write outside the temporary folder, and have to undo that themselves.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/FileManager.h"
#include "support/TempDir.h"

using namespace base;
namespace fs = std::filesystem;

TEST(FileManager, CreatesFoldersWithAndWithoutIntermediates) {
    testsupport::TempDir dir;
    EXPECT_TRUE(FileManager::createDirectory(dir / "a/b/c", true));
    EXPECT_TRUE(FileManager::isDirectory(dir / "a/b/c"));
    EXPECT_TRUE(FileManager::createDirectory(dir / "a/b/c", true)); // existing is fine

    auto exists = FileManager::createDirectory(dir / "a", false);
    ASSERT_FALSE(exists);
    EXPECT_EQ(exists.error().code(), kFileWriteFileExistsError);
    // Without intermediates the parent must already exist; the error also carries the requested
    // path.
    auto noParent = FileManager::createDirectory(dir / "x/y", false);
    ASSERT_FALSE(noParent);
    EXPECT_EQ(noParent.error().code(), kFileNoSuchFileError);
    EXPECT_EQ(noParent.error().userInfo(kFilePathErrorKey), (dir / "x/y").string());

    testsupport::writeFile(dir / "file", "x");
    // An existing item is accepted only if it is a folder, and nothing can be created beneath a
    // regular file.
    EXPECT_FALSE(FileManager::createDirectory(dir / "file", true));
    EXPECT_FALSE(FileManager::createDirectory(dir / "file/sub", true));
}

TEST(FileManager, CopiesFilesAndTreesAndRefusesExistingDestinations) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "src/one.txt", "one");
    testsupport::writeFile(dir / "src/sub/two.txt", "two");
    testsupport::writeFile(dir / "src/.hidden", "h");
    // The target is relative, so the copied link points to the one.txt inside the new tree.
    fs::create_symlink("one.txt", dir / "src/link");

    ASSERT_TRUE(FileManager::copyItem(dir / "src/one.txt", dir / "copy.txt"));
    EXPECT_EQ(testsupport::readFile(dir / "copy.txt"), "one");
    ASSERT_TRUE(FileManager::copyItem(dir / "src", dir / "tree"));
    EXPECT_EQ(testsupport::readFile(dir / "tree/sub/two.txt"), "two");
    EXPECT_EQ(testsupport::readFile(dir / "tree/.hidden"), "h");
    EXPECT_TRUE(fs::is_symlink(dir / "tree/link")); // links stay links

    struct Case {
        fs::path source, destination;
        long code;
    };
    // The codes tell the two missing paths apart: a missing source is a read error, while a
    // missing parent of the destination is kFileNoSuchFileError.
    const Case cases[] = {
        {dir / "missing", dir / "new", kFileReadNoSuchFileError},
        {dir / "src/one.txt", dir / "copy.txt", kFileWriteFileExistsError},
        {dir / "src", dir / "tree", kFileWriteFileExistsError},
        {dir / "src/one.txt", dir / "no/such/folder/x", kFileNoSuchFileError},
    };
    for (const auto& c : cases) {
        auto result = FileManager::copyItem(c.source, c.destination);
        ASSERT_FALSE(result) << c.source << " -> " << c.destination;
        EXPECT_EQ(result.error().code(), c.code) << result.error().debugDescription();
        EXPECT_NE(result.error().localizedDescription().find(dir.str()), std::string::npos);
    }
    // The refusal has to come before the destination is opened for writing, or this content would
    // be lost.
    EXPECT_EQ(testsupport::readFile(dir / "copy.txt"), "one"); // untouched
}

TEST(FileManager, UncopyableEntryLeavesNoPartialCopy) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "src/ok.txt", "ok");
    // A FIFO has no content to copy, and opening one for reading can block until a writer appears,
    // so the copy must report it instead.
    ASSERT_EQ(::mkfifo((dir / "src/pipe").c_str(), 0600), 0);
    auto result = FileManager::copyItem(dir / "src", dir / "dst");
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().localizedDescription().find("pipe"), std::string::npos);
    // ok.txt may have been copied before the pipe was reached, so the whole destination has to be
    // taken back.
    EXPECT_FALSE(fs::exists(dir / "dst"));
}

TEST(FileManager, UnreadableSourceLeavesNoPartialCopy) {
    // Root can read files whatever their mode, so the expected failure would not occur.
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind root";
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "src/ok.txt", "ok");
    testsupport::writeFile(dir / "src/secret.txt", "secret");
    fs::permissions(dir / "src/secret.txt", fs::perms::none);
    auto result = FileManager::copyItem(dir / "src", dir / "dst");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code(), kFileReadNoPermissionError);
    EXPECT_FALSE(fs::exists(dir / "dst"));
    auto read = FileManager::readFile(dir / "src/secret.txt");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().code(), kFileReadNoPermissionError);
    fs::permissions(dir / "src/secret.txt", fs::perms::owner_all);
}

TEST(FileManager, MovesRemovesAndLinks) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "a.txt", "A");
    testsupport::writeFile(dir / "b.txt", "B");
    // POSIX rename silently replaces an existing file, so the refusal needs a check of its own.
    auto clash = FileManager::moveItem(dir / "a.txt", dir / "b.txt");
    ASSERT_FALSE(clash);
    EXPECT_EQ(clash.error().code(), kFileWriteFileExistsError);
    EXPECT_EQ(testsupport::readFile(dir / "b.txt"), "B");

    ASSERT_TRUE(FileManager::moveItem(dir / "a.txt", dir / "c.txt"));
    EXPECT_FALSE(FileManager::fileExists(dir / "a.txt"));
    EXPECT_EQ(testsupport::readFile(dir / "c.txt"), "A");
    // Moving a missing source gives kFileNoSuchFileError, unlike copying one, which gives
    // kFileReadNoSuchFileError.
    EXPECT_EQ(FileManager::moveItem(dir / "a.txt", dir / "d.txt").error().code(), kFileNoSuchFileError);

    ASSERT_TRUE(FileManager::linkItem(dir / "c.txt", dir / "hard.txt"));
    EXPECT_EQ(testsupport::readFile(dir / "hard.txt"), "A");
    EXPECT_EQ(FileManager::linkItem(dir / "c.txt", dir / "b.txt").error().code(), kFileWriteFileExistsError);

    testsupport::writeFile(dir / "tree/x/y.txt", "y");
    // Removal is recursive: the folder still holds x/y.txt. Removing it again is an error, not a
    // silent success.
    ASSERT_TRUE(FileManager::removeItem(dir / "tree"));
    EXPECT_FALSE(FileManager::fileExists(dir / "tree"));
    EXPECT_EQ(FileManager::removeItem(dir / "tree").error().code(), kFileNoSuchFileError);
}

TEST(FileManager, MovesAcrossFileSystemsByCopying) {
    testsupport::TempDir dir;
    struct stat here, shm;
    // A rename fails only between different devices, so equal device numbers would leave the
    // copying path untested.
    if (::stat(dir.path().c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev)
        GTEST_SKIP() << "no second file system to move to";
    // A writable array, because mkdtemp replaces the X's in place; the path is built from it
    // afterwards.
    char pattern[] = "/dev/shm/corvane-move-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    fs::path other(pattern);
    testsupport::writeFile(dir / "tree/a/b.txt", "b");
    auto moved = FileManager::moveItem(dir / "tree", other / "tree");
    EXPECT_TRUE(moved) << (moved ? "" : moved.error().debugDescription());
    EXPECT_EQ(testsupport::readFile(other / "tree/a/b.txt"), "b");
    EXPECT_FALSE(fs::exists(dir / "tree"));
    // This folder lies outside the TempDir. The checks since its creation are EXPECTs, so a
    // failure still reaches this cleanup.
    fs::remove_all(other);
}

TEST(FileManager, ListsShallowAndDeepSkippingHiddenEntries) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "b.txt", "");
    testsupport::writeFile(dir / "a/inner.txt", "");
    testsupport::writeFile(dir / ".git/config", "");
    testsupport::writeFile(dir / ".profile", "");

    // The comparison is exact, so sorted order is part of the contract. Hidden entries are listed
    // unless the second argument is true.
    EXPECT_EQ(*FileManager::contentsOfDirectory(dir.path()),
              (std::vector<std::string>{".git", ".profile", "a", "b.txt"}));
    EXPECT_EQ(*FileManager::contentsOfDirectory(dir.path(), true), (std::vector<std::string>{"a", "b.txt"}));
    // Skipping a hidden folder skips what is in it too: .git/config is left out although "config"
    // has no leading dot.
    EXPECT_EQ(*FileManager::subpathsOfDirectory(dir.path(), true),
              (std::vector<fs::path>{"a", "a/inner.txt", "b.txt"}));
    // The six are .git, .git/config, .profile, a, a/inner.txt and b.txt.
    EXPECT_EQ(FileManager::subpathsOfDirectory(dir.path())->size(), 6u);
    EXPECT_FALSE(FileManager::contentsOfDirectory(dir / "missing"));
    EXPECT_FALSE(FileManager::contentsOfDirectory(dir / "b.txt"));
}

TEST(FileManager, AttributesSizesDatesAndFreeSpace) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "f.bin", std::string(1234, 'x'));
    EXPECT_EQ(*FileManager::fileSize(dir / "f.bin"), 1234u);
    auto attributes = FileManager::attributesOfItem(dir / "f.bin");
    ASSERT_TRUE(attributes);
    EXPECT_TRUE(attributes->isRegularFile);
    EXPECT_FALSE(attributes->isDirectory);
    // Allows the creation date to be up to one second later than the modification date.
    EXPECT_LE(attributes->creationDate, attributes->modificationDate.addingTimeInterval(1));
    // Catches an unset date, and also one counted from 2001 instead of 1970, which would be about
    // 978 million seconds lower.
    EXPECT_GT(attributes->modificationDate.timeIntervalSince1970(), 1.6e9);
    EXPECT_TRUE(FileManager::attributesOfItem(dir.path())->isDirectory);
    EXPECT_GT(*FileManager::freeDiskSpace(dir.path()), 0u);

    EXPECT_EQ(FileManager::fileSize(dir / "missing").error().code(), kFileReadNoSuchFileError);
    EXPECT_FALSE(FileManager::creationDate(dir / "missing"));
    EXPECT_FALSE(FileManager::freeDiskSpace(dir / "missing"));
}

TEST(FileManager, AtomicWritesReplaceWholeFilesAndKeepPermissions) {
    testsupport::TempDir dir;
    auto path = dir / "state.json";
    ASSERT_TRUE(FileManager::writeAtomically(path, std::string_view("first")));
    ::chmod(path.c_str(), 0600);
    ASSERT_TRUE(FileManager::writeAtomically(path, std::string_view("second")));
    EXPECT_EQ(testsupport::readFile(path), "second");
    // The mode set between the two writes must survive the replacement.
    EXPECT_EQ(FileManager::attributesOfItem(path)->permissions, 0600u);
    // An exact listing, so a leftover temporary file would fail here.
    EXPECT_EQ(*FileManager::contentsOfDirectory(dir.path()), std::vector<std::string>{"state.json"});

    EXPECT_EQ(FileManager::writeAtomically(dir / "missing/x", std::string_view("x")).error().code(),
              kFileNoSuchFileError);
    // The trailing separator leaves no file name to write to.
    EXPECT_FALSE(FileManager::writeAtomically(dir.path() / "", std::string_view("x")));
}

TEST(FileManager, AtomicWritesRefuseAPathWithANulAndWriteNothing) {
    // A path made from freed memory: the system would take only what is
    // before the NUL, a name in the working folder.
    testsupport::TempDir dir;
    // The process id keeps parallel runs from meeting in the shared working folder.
    const std::string stray = "corvane-stray-" + std::to_string(::getpid());
    const std::filesystem::path path = stray + std::string(1, '\0') + (dir / "eff.xml").string();
    EXPECT_FALSE(FileManager::writeAtomically(path, std::string_view("<EFUSUB/>")));
    std::error_code ec;
    // Relative on purpose: this is the name a system call would see if the path were cut at its
    // NUL.
    EXPECT_FALSE(std::filesystem::exists(stray, ec));
    EXPECT_TRUE(FileManager::contentsOfDirectory(dir.path())->empty());
}

TEST(FileManager, PrivateAtomicWritesAreTheUsersOnlyWhateverTheUmaskAndTheOldMode) {
    testsupport::TempDir dir;
    auto path = dir / "private.log";
    // With this umask an ordinary new file would typically get mode 0644, so 0600 has to come from
    // the call itself.
    const mode_t previous = ::umask(022);
    ASSERT_TRUE(FileManager::writeAtomically(path, std::string_view("shared")));
    ::chmod(path.c_str(), 0644);
    // Both results are kept and checked after the umask is restored, because a failing ASSERT
    // returns from the test at once.
    auto replaced = FileManager::writeAtomicallyPrivate(path, std::string_view("mine"));
    auto made = FileManager::writeAtomicallyPrivate(dir / "new.log", std::string_view("mine"));
    ::umask(previous);
    ASSERT_TRUE(replaced);
    ASSERT_TRUE(made);
    EXPECT_EQ(testsupport::readFile(path), "mine");
    // Unlike writeAtomically, the private variant does not carry over the old 0644.
    EXPECT_EQ(FileManager::attributesOfItem(path)->permissions, 0600u);
    EXPECT_EQ(FileManager::attributesOfItem(dir / "new.log")->permissions, 0600u);
}

TEST(FileManager, TemporaryFoldersAreNewAndTheUsersOnly) {
    // Nothing is masked out now, so the 0700 checked below cannot be owed to the umask.
    const mode_t previous = ::umask(0);
    auto first = FileManager::makeTemporaryDirectory("corvane-test-");
    auto second = FileManager::makeTemporaryDirectory("corvane-test-");
    ::umask(previous);
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_NE(*first, *second);
    for (const auto& folder : {*first, *second}) {
        EXPECT_EQ(folder.parent_path(), fs::temp_directory_path());
        // rfind with position 0 matches only at the start, so this is a prefix test.
        EXPECT_EQ(folder.filename().string().rfind("corvane-test-", 0), 0u);
        EXPECT_TRUE(fs::is_directory(folder));
        EXPECT_EQ(FileManager::attributesOfItem(folder)->permissions, 0700u);
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
}

TEST(FileManager, AtomicWriteKilledMidwayLeavesOldOrNewFile) {
    testsupport::TempDir dir;
    auto path = dir / "big.dat";
    // Large enough for a write to take a while, which gives the kill a chance to land inside one.
    // Equal sizes mean a short file shows up by length and a mixed one by content.
    const std::size_t kSize = 512 * 1024;
    std::string a(kSize, 'a'), b(kSize, 'b');
    ASSERT_TRUE(FileManager::writeAtomically(path, std::string_view(a)));
    for (int round = 0; round < 4; ++round) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(fds[0]);
            // The child rewrites the file without end, b first and then alternating, until it is
            // killed.
            for (int i = 0;; ++i) {
                (void)FileManager::writeAtomically(path, std::string_view(i % 2 ? a : b));
                char c = 1;
                // Reports once, after round + 1 complete writes, so the kill comes at a different
                // point each round. _exit leaves without running the parent's exit handlers in the
                // child.
                if (i == round && ::write(fds[1], &c, 1) != 1)
                    ::_exit(1);
            }
        }
        ::close(fds[1]);
        char c;
        // The parent has closed its write end, so if the child dies early the read returns 0 and
        // fails the check instead of blocking.
        ASSERT_EQ(::read(fds[0], &c, 1), 1);
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        ::close(fds[0]);
        // The child has been reaped, so nothing writes to the file any more.
        std::string content = testsupport::readFile(path);
        ASSERT_EQ(content.size(), kSize) << "round " << round;
        EXPECT_TRUE(content == a || content == b) << "round " << round;
    }
}

TEST(FileManager, ReadsTextInAnyCommonEncoding) {
    testsupport::TempDir dir;
    // FC and DF are ü and ß in Latin-1 but invalid as UTF-8, so the reader must fall back. The
    // literal is split because "e" would otherwise be read as part of the hex escape.
    testsupport::writeFile(dir / "latin1.txt", "Gr\xFC\xDF" "e");
    // The explicit length keeps the embedded NULs: a little-endian byte order mark, then two
    // 2-byte characters.
    testsupport::writeFile(dir / "utf16.txt", std::string("\xFF\xFEh\0i\0", 6));
    EXPECT_EQ(*FileManager::readText(dir / "latin1.txt"), "Gr\xC3\xBC\xC3\x9F" "e");
    EXPECT_EQ(*FileManager::readText(dir / "utf16.txt"), "hi");
    EXPECT_EQ(FileManager::readText(dir / "missing").error().code(), kFileReadNoSuchFileError);
    EXPECT_FALSE(FileManager::readFile(dir.path())); // a folder is no file
}

TEST(FileManager, MarksItemsExcludedFromBackup) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "cache.db", "x");
    EXPECT_FALSE(FileManager::isExcludedFromBackup(dir / "cache.db"));
    ASSERT_TRUE(FileManager::setExcludedFromBackup(dir / "cache.db", true));
    EXPECT_TRUE(FileManager::isExcludedFromBackup(dir / "cache.db"));
    // Clearing the mark must work as well as setting it, and a missing file is an error rather
    // than a silent success.
    ASSERT_TRUE(FileManager::setExcludedFromBackup(dir / "cache.db", false));
    EXPECT_FALSE(FileManager::isExcludedFromBackup(dir / "cache.db"));
    EXPECT_FALSE(FileManager::setExcludedFromBackup(dir / "missing", true));
}
