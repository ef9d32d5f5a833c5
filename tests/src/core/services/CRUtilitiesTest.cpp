/*
 * Runs the static helpers of CRUtilities against real files in temporary folders and checks return
 * values, file contents and, for some failures, the log lines. The first tests pass paths or
 * strings straight in. Those built on the container fixture hand over a CRContainerPaths whose
 * container and resources lie in the test's own temporary folder. Two scope guards support them:
 * one captures log lines, the other locks a folder so that a move cannot remove its source. Both
 * change state outside the test object, so their lifetimes matter.
 */
#include "core/services/CRUtilities.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "base/Clock.h"
#include "base/UserDefaults.h"
#include "core/services/CRContainerPaths.h"
#include "core/services/CRPreferences.h"
#include "log/Log.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using corvane::CRUtilities;
using ::testing::HasSubstr;
using testsupport::readFile;
using testsupport::ScopedEnv;
using testsupport::writeFile;

// Keeps the formatted lines in memory in the order they are written, so that a test can check
// their number and position.
class LineCapture : public logging::Logger {
public:
    LineCapture() = default;
    std::string name() const override { return "capture"; }
    // Returns a copy, so the list a test has fetched does not change when later calls log more.
    // The mutex is inherited from logging::Logger.
    std::vector<std::string> lines() const {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

protected:
    void writeLine(const logging::LogMessage&, const std::string& line) override { m_lines.push_back(line); }

private:
    std::vector<std::string> m_lines;
};

// Installs a logger that keeps the lines, for the duration of a test.
class ScopedLogCapture {
public:
    // Keeps its own reference to the logger, because the destructor needs the same pointer to
    // unregister it and lines() reads from it. The process-wide log level is left as it was.
    ScopedLogCapture() : m_logger(std::make_shared<LineCapture>()) {
        logging::Log::addLogger(m_logger, logging::kLogLevelAll);
    }
    // Log is shared by the whole process. Without this the logger would stay registered and go on
    // receiving the lines of later tests.
    ~ScopedLogCapture() { logging::Log::removeLogger(m_logger); }
    std::vector<std::string> lines() const { return m_logger->lines(); }

private:
    std::shared_ptr<LineCapture> m_logger;
};

// Makes a folder immutable (no entry can be added, renamed or removed) where
// the file system supports it.
class ScopedImmutableFolder {
public:
    // The descriptor stays open for the guard's lifetime, since the flag is set and cleared
    // through it. O_DIRECTORY makes the open fail on anything but a folder, and the guard is then
    // inactive.
    explicit ScopedImmutableFolder(const fs::path& folder) : m_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY)) {
        int flags = 0;
        // The chain stops at the first failing step. FS_IOC_SETFLAGS replaces the whole set of
        // flags, so the present ones are read first and the immutable bit is added to them. The
        // comma expression sets the bit and then yields the result of the second ioctl. That call
        // fails without the needed privilege or on a file system that lacks the flag.
        m_active = m_fd >= 0 && ::ioctl(m_fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                   (flags |= FS_IMMUTABLE_FL, ::ioctl(m_fd, FS_IOC_SETFLAGS, &flags) == 0);
    }
    // Has to run before the temporary folder is cleaned up, because entries of an immutable folder
    // cannot be deleted. A guard must therefore be destroyed before the TempDir it works in.
    ~ScopedImmutableFolder() {
        if (m_active) {
            int flags = 0;
            ::ioctl(m_fd, FS_IOC_GETFLAGS, &flags);
            // Clears this one bit and writes the other flags back as they were read.
            flags &= ~FS_IMMUTABLE_FL;
            ::ioctl(m_fd, FS_IOC_SETFLAGS, &flags);
        }
        // The descriptor may be open even though the lock failed, so closing it does not depend on
        // m_active.
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    // A test has to ask this before relying on the lock, and skip itself when the answer is false.
    bool active() const { return m_active; }

private:
    int m_fd;
    // Stays false when any step of locking fails, and the destructor then leaves the folder's
    // flags alone.
    bool m_active = false;
};

// The helpers take their paths as strings, while the tests build them as fs::path.
std::string s(const fs::path& path) { return path.string(); }

TEST(CRUtilitiesTest, Md5OfDataAndFiles) {
    testsupport::TempDir dir;
    // The well-known MD5 of empty input: no data still gives a digest.
    EXPECT_EQ(CRUtilities::md5FromData(base::Data{}), "d41d8cd98f00b204e9800998ecf8427e");
    // Two mebibytes and three bytes, 2097155 in all, so a reader working in larger power-of-two
    // blocks ends on a short one. The pattern repeats every 251 bytes, which does not divide such
    // blocks: offset 4096 holds 80, not 0. A block lost, repeated or swapped would change the
    // digest.
    std::string big(1024 * 1024 * 2 + 3, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<char>(i % 251);
    }
    writeFile(dir / "big", big);
    EXPECT_EQ(CRUtilities::md5FromFileAtPath(s(dir / "big")), CRUtilities::md5FromData(base::byteView(big)));
    // A missing file and a folder both give no value, which differs from the digest of an empty
    // file.
    EXPECT_FALSE(CRUtilities::md5FromFileAtPath(s(dir / "missing")));
    EXPECT_FALSE(CRUtilities::md5FromFileAtPath(dir.str()));
}

TEST(CRUtilitiesTest, CopyFile) {
    testsupport::TempDir dir;
    writeFile(dir / "a", "A");
    writeFile(dir / "b", "B");
    // Even with overwriting allowed, a missing source must fail before the destination is touched.
    // The next line shows that "b" was not removed in preparation.
    EXPECT_FALSE(CRUtilities::copyFileToDestinationOverwrite(s(dir / "missing"), s(dir / "b"), true));
    EXPECT_EQ(readFile(dir / "b"), "B");
    // Copying a file onto itself succeeds and must leave the content alone. Opening the
    // destination for writing first would empty the source.
    EXPECT_TRUE(CRUtilities::copyFileToDestinationOverwrite(s(dir / "a"), s(dir / "a"), true));
    EXPECT_EQ(readFile(dir / "a"), "A");
    EXPECT_FALSE(CRUtilities::copyFileToDestinationOverwrite(s(dir / "a"), s(dir / "b"), false));
    EXPECT_EQ(readFile(dir / "b"), "B");
    EXPECT_TRUE(CRUtilities::copyFileToDestinationOverwrite(s(dir / "a"), s(dir / "b"), true));
    EXPECT_EQ(readFile(dir / "b"), "A");
    // The flag matters only when the destination exists. A new name is accepted without it, and
    // the source stays in place.
    EXPECT_TRUE(CRUtilities::copyFileToDestinationOverwrite(s(dir / "a"), s(dir / "c"), false));
    EXPECT_EQ(readFile(dir / "a"), "A");
}

TEST(CRUtilitiesTest, MoveFile) {
    testsupport::TempDir dir;
    writeFile(dir / "a", "A");
    writeFile(dir / "b", "B");
    // An empty path on either side is refused, even with overwriting allowed.
    EXPECT_FALSE(CRUtilities::moveFileToDestinationOverwrite("", s(dir / "b"), true));
    EXPECT_FALSE(CRUtilities::moveFileToDestinationOverwrite(s(dir / "a"), "", true));
    // The destination exists and the flag is off, yet this is true: source and destination are the
    // same file, so there is nothing to do.
    EXPECT_TRUE(CRUtilities::moveFileToDestinationOverwrite(s(dir / "a"), s(dir / "a"), false));
    EXPECT_FALSE(CRUtilities::moveFileToDestinationOverwrite(s(dir / "missing"), s(dir / "c"), false));
    // An existing destination without the flag: nothing moves.
    EXPECT_FALSE(CRUtilities::moveFileToDestinationOverwrite(s(dir / "a"), s(dir / "b"), false));
    EXPECT_EQ(readFile(dir / "a"), "A");
    EXPECT_EQ(readFile(dir / "b"), "B");
    EXPECT_TRUE(CRUtilities::moveFileToDestinationOverwrite(s(dir / "a"), s(dir / "b"), true));
    EXPECT_FALSE(fs::exists(dir / "a"));
    EXPECT_EQ(readFile(dir / "b"), "A");
    EXPECT_TRUE(CRUtilities::moveFileToDestinationOverwrite(s(dir / "b"), s(dir / "sub"), false));
    EXPECT_EQ(readFile(dir / "sub"), "A");
}

// An immutable folder can be read but not changed. The rename therefore fails, the copy succeeds
// and removing the source fails. The caller gets false although the destination is complete, and
// no data is lost.
TEST(CRUtilitiesTest, MoveWhoseSourceCannotBeRemovedKeepsBothCopiesAndFails) {
    testsupport::TempDir dir;
    writeFile(dir / "locked" / "f", "F");
    fs::create_directories(dir / "out");
    ScopedLogCapture log;
    {
        // Lives only for the inner block, so the folder is unlocked again before the temporary
        // folder is cleaned up.
        ScopedImmutableFolder locked(dir / "locked");
        if (!locked.active()) {
            GTEST_SKIP() << "the file system cannot lock a folder here";
        }
        // The destination does not exist yet, so the false cannot come from a name conflict.
        EXPECT_FALSE(CRUtilities::moveFileToDestinationOverwrite(s(dir / "locked" / "f"), s(dir / "out" / "f"), false));
    }
    EXPECT_EQ(readFile(dir / "locked" / "f"), "F");
    EXPECT_EQ(readFile(dir / "out" / "f"), "F");
    auto lines = log.lines();
    // One line for the failed rename and one for the source left behind. ASSERT stops the test
    // before the indexing below could run past the end.
    ASSERT_EQ(lines.size(), 2u);
    // The text after "error=" comes from the system and may vary, so only the fixed parts around
    // it are compared.
    EXPECT_THAT(lines[0], HasSubstr("[FileMove] Direct move failed. source=" + s(dir / "locked" / "f") +
                                    " destination=" + s(dir / "out" / "f") + " error="));
    EXPECT_THAT(lines[0], HasSubstr(". Trying copy fallback."));
    EXPECT_THAT(lines[1], HasSubstr("[FileMove] Copy fallback succeeded but removing source failed. source="));
}

TEST(CRUtilitiesTest, CopyAllFilesFromFolder) {
    testsupport::TempDir dir;
    writeFile(dir / "src" / "one", "1");
    // Hidden entries are copied along with the others.
    writeFile(dir / "src" / ".hidden", "h");
    writeFile(dir / "src" / "folder" / "two", "2");
    EXPECT_FALSE(
        CRUtilities::copyAllFilesFromFolderToDestinationFolderOverwrite(s(dir / "missing"), s(dir / "d0"), false));

    // The destination is created with its parents.
    ASSERT_TRUE(
        CRUtilities::copyAllFilesFromFolderToDestinationFolderOverwrite(s(dir / "src"), s(dir / "x" / "dst"), false));
    EXPECT_EQ(readFile(dir / "x" / "dst" / "one"), "1");
    EXPECT_EQ(readFile(dir / "x" / "dst" / ".hidden"), "h");
    EXPECT_EQ(readFile(dir / "x" / "dst" / "folder" / "two"), "2");

    // Existing targets: without the flag those fail, the others are copied.
    writeFile(dir / "src" / "three", "3");
    // The source now has one new name and one changed file whose name is already at the
    // destination, so a single call meets both cases.
    writeFile(dir / "src" / "one", "1 new");
    ScopedLogCapture log;
    EXPECT_FALSE(
        CRUtilities::copyAllFilesFromFolderToDestinationFolderOverwrite(s(dir / "src"), s(dir / "x" / "dst"), false));
    // A conflict does not stop the run: "three" arrives although the call as a whole reports
    // false.
    EXPECT_EQ(readFile(dir / "x" / "dst" / "three"), "3");
    EXPECT_EQ(readFile(dir / "x" / "dst" / "one"), "1");
    // The fixed wording of the message is part of what is tested. at() throws if nothing was
    // logged, where plain indexing would be undefined.
    EXPECT_THAT(log.lines().at(0), HasSubstr("Fehler beim Kopieren " + s(dir / "src")));
    EXPECT_TRUE(
        CRUtilities::copyAllFilesFromFolderToDestinationFolderOverwrite(s(dir / "src"), s(dir / "x" / "dst"), true));
    EXPECT_EQ(readFile(dir / "x" / "dst" / "one"), "1 new");
}

// Covers the three cases of a merge: "new" exists only in the source, "shared" is a folder on both
// sides, and "clash" is a file on both sides.
TEST(CRUtilitiesTest, MigrateMergesIntoExistingFoldersAndLeavesConflicts) {
    testsupport::TempDir dir;
    writeFile(dir / "src" / "new" / "a", "a");
    writeFile(dir / "src" / "shared" / "b", "b");
    writeFile(dir / "src" / "shared" / "deep" / "c", "c");
    writeFile(dir / "src" / "clash", "mine");
    writeFile(dir / "dst" / "shared" / "old", "old");
    writeFile(dir / "dst" / "clash", "theirs");
    // A conflict does not count as failure. The result is true although "clash" could not be
    // migrated, so a caller cannot learn of leftovers from it.
    EXPECT_TRUE(CRUtilities::migrateFromSourceFolderToDestinationFolder(s(dir / "src"), s(dir / "dst")));
    EXPECT_EQ(readFile(dir / "dst" / "new" / "a"), "a");
    EXPECT_EQ(readFile(dir / "dst" / "shared" / "b"), "b");
    EXPECT_EQ(readFile(dir / "dst" / "shared" / "deep" / "c"), "c");
    EXPECT_EQ(readFile(dir / "dst" / "shared" / "old"), "old");
    EXPECT_EQ(readFile(dir / "dst" / "clash"), "theirs");
    // The source's version stays where it was, so neither side of the conflict is lost.
    EXPECT_EQ(readFile(dir / "src" / "clash"), "mine");
    // A missing source means there is nothing to migrate, which is success. The copying helper
    // tested above returns false in that case.
    EXPECT_TRUE(CRUtilities::migrateFromSourceFolderToDestinationFolder(s(dir / "missing"), s(dir / "dst")));
}

TEST(CRUtilitiesTest, RemovingAndReading) {
    testsupport::TempDir dir;
    // A missing folder is a failure, while an empty one just below is a success.
    EXPECT_FALSE(CRUtilities::removeDirectoryContent(s(dir / "missing")));
    fs::create_directories(dir / "empty");
    EXPECT_TRUE(CRUtilities::removeDirectoryContent(s(dir / "empty")));
    writeFile(dir / "full" / "a", "a");
    writeFile(dir / "full" / ".b", "b");
    writeFile(dir / "full" / "sub" / "c", "c");
    EXPECT_TRUE(CRUtilities::removeDirectoryContent(s(dir / "full")));
    // Only the content goes, hidden files and subfolders included. The folder itself remains for
    // the next call to remove.
    EXPECT_TRUE(fs::is_directory(dir / "full"));
    EXPECT_TRUE(fs::is_empty(dir / "full"));
    EXPECT_TRUE(CRUtilities::removeDircetory(s(dir / "full")));
    // The folder went with the call above, so removing it again reports false.
    EXPECT_FALSE(CRUtilities::removeDircetory(s(dir / "full")));

    writeFile(dir / "f", "hello");
    EXPECT_EQ(CRUtilities::fileSizeAtPath(s(dir / "f")), 5u);
    // Zero stands for a missing file as well as an empty one, so the size cannot tell whether a
    // file exists.
    EXPECT_EQ(CRUtilities::fileSizeAtPath(s(dir / "missing")), 0u);
    EXPECT_TRUE(CRUtilities::fileCreationDate(s(dir / "f")));
    EXPECT_FALSE(CRUtilities::fileCreationDate(s(dir / "missing")));
    EXPECT_EQ(CRUtilities::readDataAtFilePath(s(dir / "f")), base::dataFromString("hello"));
    EXPECT_FALSE(CRUtilities::readDataAtFilePath(s(dir / "missing")));
    // Five bytes encode to eight characters: "hel" gives "aGVs", and the remaining "lo" gives
    // "bG8=" with one padding character.
    EXPECT_EQ(CRUtilities::readFileAsBase64AtPath(s(dir / "f")), "aGVsbG8=");
    EXPECT_FALSE(CRUtilities::readFileAsBase64AtPath(s(dir / "missing")));
}

TEST(CRUtilitiesTest, FindCaseInsensitiveFile) {
    testsupport::TempDir dir;
    writeFile(dir / "a" / "b" / "Chapter1.HTML", "x");
    // Matches the name searched for below apart from case, but lies in a hidden folder, which the
    // search does not enter.
    writeFile(dir / ".hidden" / "secret.txt", "x");
    writeFile(dir / "Folder.txt" / "inner", "x"); // a folder of that name is no match
    // The match lies two folders down, yet the result is the bare name as spelled on disk, without
    // the folders leading to it.
    EXPECT_EQ(CRUtilities::findCaseInsensitiveFileForFileInFolder("chapter1.html", dir.str()), "Chapter1.HTML");
    EXPECT_FALSE(CRUtilities::findCaseInsensitiveFileForFileInFolder("SECRET.txt", dir.str()));
    EXPECT_FALSE(CRUtilities::findCaseInsensitiveFileForFileInFolder("folder.txt", dir.str()));
    EXPECT_FALSE(CRUtilities::findCaseInsensitiveFileForFileInFolder("x", s(dir / "missing")));
}

TEST(CRUtilitiesTest, HTMLFileMapIsBuiltOnceAndThenReadBack) {
    testsupport::TempDir dir;
    writeFile(dir / "Index.HTML", "x");
    writeFile(dir / "img" / "Logo.PNG", "x");
    // Folders that begin with an underscore or a dot contribute nothing to the map.
    writeFile(dir / "_skip" / "hidden.html", "x");
    writeFile(dir / ".git" / "config", "x");
    EXPECT_FALSE(CRUtilities::isHTMLFileMapAvailable(dir.str()));
    auto map = CRUtilities::fileMapForHTMLZip(dir.str());
    // The key is the name in lower case and the value the name as stored on disk. The folder is
    // dropped, so "img/Logo.PNG" is found under "logo.png".
    const CRUtilities::FileMap expected{{"index.html", "Index.HTML"}, {"logo.png", "Logo.PNG"}};
    EXPECT_EQ(map, expected);
    // The first call has also stored the map, which the next line reads back without building it
    // again.
    EXPECT_TRUE(CRUtilities::isHTMLFileMapAvailable(dir.str()));
    EXPECT_EQ(CRUtilities::readFileMapForHTMLRootDirectoryforHTMLRootDirectory(dir.str()), expected);

    // The stored map stands; a file added later is not seen.
    writeFile(dir / "Late.html", "x");
    EXPECT_EQ(CRUtilities::fileMapForHTMLZip(dir.str()), expected);

    testsupport::TempDir empty;
    // The only file lies in a skipped folder, so there is nothing to map. No value is returned and
    // no empty map is stored.
    writeFile(empty / "_only" / "a.html", "x");
    EXPECT_FALSE(CRUtilities::fileMapForHTMLZip(empty.str()));
    EXPECT_FALSE(CRUtilities::isHTMLFileMapAvailable(empty.str()));
    EXPECT_FALSE(CRUtilities::readFileMapForHTMLRootDirectoryforHTMLRootDirectory(empty.str()));
}

TEST(CRUtilitiesTest, XmlEscaping) {
    struct Case {
        const char* plain;
        const char* escaped;
    };
    // Escaping has to treat the ampersand before the others. Taken last, it would turn ">&" into
    // "&amp;gt;&amp;" instead of "&gt;&amp;". Text that is already escaped is escaped once more,
    // as the "&lt;" row shows. The hyphen is replaced too.
    const Case cases[] = {
        {"a&b>c", "a&amp;b&gt;c"},
        {">&", "&gt;&amp;"},
        {"\"x\" 'y' <z> a-b", "&quot;x&quot; &#x27;y&#x27; &lt;z&gt; a&#x96;b"},
        {"&lt;", "&amp;lt;"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plain);
        EXPECT_EQ(CRUtilities::escapeXmlString(c.plain), c.escaped);
    }
    // Unescaping follows its fixed order, so an escaped "&lt;" ends as "<".
    EXPECT_EQ(CRUtilities::unescapeXmlString("a&amp;b&gt;c"), "a&b>c");
    // The first replacement leaves "&lt;", which a later one turns into "<". Unescaping is
    // therefore no exact inverse of escaping for text that held an entity to begin with.
    EXPECT_EQ(CRUtilities::unescapeXmlString("&amp;lt;"), "<");
    // Three different codes all become the plain apostrophe, so unescaping accepts more forms than
    // escaping produces.
    EXPECT_EQ(CRUtilities::unescapeXmlString("&#39;&#x92;&#x27;&#x96;&quot;"), "'''-\"");
    // "%3D" becomes an equals sign as well, while an ampersand that starts no known entity is
    // kept.
    EXPECT_EQ(CRUtilities::unescapeXmlString("a=1%3D&b=2"), "a=1=&b=2");
}

TEST(CRUtilitiesTest, JsonEscapingAndBase64) {
    // Quotes gain a backslash, the carriage return is dropped, and the line feed becomes a
    // backslash and an "n". A Windows line end thus yields one escape, not two.
    EXPECT_EQ(CRUtilities::escapeJsonString("say \"hi\"\r\nbye"), "say \\\"hi\\\"\\nbye");
    EXPECT_EQ(CRUtilities::escapeJsonString("back\\slash\t"), "back\\slash\t");

    // The umlaut takes two bytes in UTF-8, so the text has six bytes and encodes to eight
    // characters without padding.
    EXPECT_EQ(CRUtilities::base64FromString("h\xC3\xA4llo"), "aMOkbGxv");
    EXPECT_EQ(CRUtilities::base64FromString(""), "");
    EXPECT_EQ(CRUtilities::decodeBase64String("aMOkbGxv"), "h\xC3\xA4llo");
    // Empty input decodes to an empty string, which is a value. The bad inputs below give none.
    EXPECT_EQ(CRUtilities::decodeBase64String(""), "");
    // "////" is well-formed Base64 but decodes to three bytes of 0xFF, which cannot occur in
    // UTF-8. The decoded bytes are thus checked as well as the alphabet.
    for (const char* bad : {"aMOkbGx", "aMOk bGxv", "////", "#abc"}) { // length, blank, not UTF-8, alphabet
        SCOPED_TRACE(bad);
        EXPECT_FALSE(CRUtilities::decodeBase64String(bad));
    }
}

TEST(CRUtilitiesTest, HumanReadableSize) {
    // The expected texts use the comma for thousands and the point for decimals, so the locale is
    // fixed instead of taken from the machine.
    ScopedEnv locale("LC_ALL", "en_US.UTF-8");
    struct Case {
        std::int64_t bytes;
        const char* text;
    };
    // The unit is chosen by steps of 1024 before rounding. 1048575 bytes are just under 1024 KB,
    // so they print as "1,024.0 KB" and not "1.0 MB". The size without its sign picks the unit, so
    // -2048 is in KB too. INT64_MAX is one byte short of 8 EB and rounds up to it.
    const Case cases[] = {
        {0, "0.0 Byte"},  {1023, "1,023.0 Byte"}, {1024, "1.0 KB"},        {1280, "1.3 KB"}, // 1.25 rounds half up
        {1536, "1.5 KB"}, {1048576, "1.0 MB"},    {1048575, "1,024.0 KB"}, {-2048, "-2.0 KB"}, {INT64_MAX, "8.0 EB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(CRUtilities::humanReadableSize(c.bytes), c.text);
    }
}

TEST(CRUtilitiesTest, VersionsAndMenuDownloadDue) {
    // A missing part is not read as zero: the shorter version sorts first.
    EXPECT_EQ(CRUtilities::compareVersionToVersion("1.0", "1.0.0"), -1);
    // Parts are compared as numbers, so the leading zero in "01" makes no difference.
    EXPECT_EQ(CRUtilities::compareVersionToVersion("2.01", "2.1"), 0);

    // The time is passed in, so the limit can be tested to the second without depending on the
    // clock.
    const base::Date now = base::Date::fromTimeIntervalSince1970(1700000000.0);
    // With no earlier download on record, one is due.
    EXPECT_TRUE(CRUtilities::shouldDownloadMenuXMLForLastDownloadDateSyncTimeInterval(std::nullopt, 60, now));
    // The interval is in minutes while the date shift is in seconds. 3600 seconds are exactly 60
    // minutes, and reaching the interval is enough. At 3599 seconds, below, the download is not
    // due yet.
    EXPECT_TRUE(
        CRUtilities::shouldDownloadMenuXMLForLastDownloadDateSyncTimeInterval(now.addingTimeInterval(-3600), 60, now));
    EXPECT_FALSE(
        CRUtilities::shouldDownloadMenuXMLForLastDownloadDateSyncTimeInterval(now.addingTimeInterval(-3599), 60, now));
}

// Functions that work in the container folders and the app's resources.
class CRUtilitiesContainerTest : public ::testing::Test {
protected:
    // Only the resources folder is made here. Each test creates the container folders it needs.
    void SetUp() override { fs::create_directories(m_dir / "resources"); }
    static fs::path path(const std::string& folder, const std::string& name) { return fs::path(folder) / name; }
    testsupport::TempDir m_dir;
    // Built from m_dir, so it must stay declared after it: members are initialised in the order of
    // declaration.
    const corvane::CRContainerPaths m_paths{s(m_dir / "container"), s(m_dir / "resources")};
};

TEST_F(CRUtilitiesContainerTest, MoveFromDownloadToDocuments) {
    const auto download = m_paths.corvaneDownloadFolderPath();
    const auto documents = m_paths.corvaneDocumentsFolderPath();
    fs::create_directories(documents);
    writeFile(path(download, "tmp1"), "new");
    writeFile(path(documents, "doc"), "old");
    ScopedLogCapture log;

    // This helper has no overwrite flag: an existing destination always wins. The download is kept
    // too, since the later move to "doc2" still finds it.
    EXPECT_FALSE(CRUtilities::moveFileFromDownloadDirectoryToDocumentDirectoryWithName(m_paths, "tmp1", "doc"));
    EXPECT_EQ(readFile(path(documents, "doc")), "old");
    EXPECT_FALSE(CRUtilities::moveFileFromDownloadDirectoryToDocumentDirectoryWithName(m_paths, "missing", "doc2"));
    EXPECT_TRUE(CRUtilities::moveFileFromDownloadDirectoryToDocumentDirectoryWithName(m_paths, "tmp1", "doc2"));
    EXPECT_EQ(readFile(path(documents, "doc2")), "new");
    // Taken before the refused names below, so the count covers just the two failures above. The
    // successful move logged nothing.
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "[DocSync] legacy moveFromDownload skipped, destination already exists path=" +
                            s(path(documents, "doc")));
    EXPECT_THAT(lines[1], HasSubstr("[DocSync] legacy moveFromDownload failed source=" + s(path(download, "missing")) +
                                    " destination=" + s(path(documents, "doc2")) + " error="));

    // Names that would leave the folders are refused.
    writeFile(m_dir / "outside", "x");
    // A name must be a single path component: parent steps, an empty name and a separator are all
    // refused. Each is tried as source, as destination and as the name to back up.
    for (const char* name : {"../../../../../outside", "", "..", "a/b"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(CRUtilities::moveFileFromDownloadDirectoryToDocumentDirectoryWithName(m_paths, name, "x"));
        EXPECT_FALSE(CRUtilities::moveFileFromDownloadDirectoryToDocumentDirectoryWithName(m_paths, "doc2", name));
        EXPECT_FALSE(CRUtilities::moveFileToBackupDir(m_paths, name));
    }
    EXPECT_TRUE(fs::exists(m_dir / "outside"));
}

TEST_F(CRUtilitiesContainerTest, BackupMovesAndCopies) {
    const auto documents = m_paths.corvaneDocumentsFolderPath();
    const auto backup = m_paths.corvaneBackupDocumentsFolderPath();
    fs::create_directories(backup);
    writeFile(path(documents, "d"), "D");
    EXPECT_TRUE(CRUtilities::moveFileToBackupDir(m_paths, "d"));
    EXPECT_EQ(readFile(path(backup, "d")), "D");
    // The file was moved, not copied, so a second attempt finds no source.
    EXPECT_FALSE(CRUtilities::moveFileToBackupDir(m_paths, "d"));
    EXPECT_TRUE(CRUtilities::moveFileToDocumetDir(m_paths, "d"));
    EXPECT_EQ(readFile(path(documents, "d")), "D");
    writeFile(path(backup, "d"), "again");
    EXPECT_FALSE(CRUtilities::moveFileToDocumetDir(m_paths, "d")); // the target is there already
    EXPECT_EQ(readFile(path(documents, "d")), "D");

    writeFile(path(m_paths.corvaneDatabaseFolderPath(), "db.sqlite"), "DB");
    fs::create_directories(m_paths.corvaneBackupDatabaseFolderPath());
    EXPECT_TRUE(CRUtilities::moveDatabaseToBackupDir(m_paths, "db.sqlite"));
    EXPECT_EQ(readFile(path(m_paths.corvaneBackupDatabaseFolderPath(), "db.sqlite")), "DB");
    // Unlike the document helpers, this one copies despite its name: the database is still in its
    // own folder afterwards.
    EXPECT_EQ(readFile(path(m_paths.corvaneDatabaseFolderPath(), "db.sqlite")), "DB");

    writeFile(path(m_paths.applicationCachesFolderPath(), "menu.xml"), "<menu/>");
    EXPECT_TRUE(CRUtilities::migrateMenuXML(m_paths));
    EXPECT_EQ(readFile(path(m_paths.corvanePrivateFolderPath(), "menu.xml")), "<menu/>");
    EXPECT_TRUE(CRUtilities::migrateMenuXML(m_paths)); // nothing left to move: still true
}

TEST_F(CRUtilitiesContainerTest, IndexFilesAndProfileExpiry) {
    // The resources folder holds no index file yet, and having nothing to copy counts as success.
    EXPECT_TRUE(CRUtilities::copyIndexFilesToDocumentFolder(m_paths)); // none
    writeFile(m_dir / "resources" / "a.lidx", "A");
    writeFile(m_dir / "resources" / "b.txt", "B");
    fs::create_directories(m_paths.corvaneIndexFolderPath());
    EXPECT_TRUE(CRUtilities::copyIndexFilesToDocumentFolder(m_paths));
    EXPECT_EQ(readFile(path(m_paths.corvaneIndexFolderPath(), "a.lidx")), "A");
    // Only files ending in ".lidx" are taken, so the text file beside it stays out of the index
    // folder.
    EXPECT_FALSE(fs::exists(path(m_paths.corvaneIndexFolderPath(), "b.txt")));
    EXPECT_TRUE(CRUtilities::removeIndexFilesFromDocumentFolder());

    // Without a profile the result is an empty string, the same answer as for a profile with no
    // usable date.
    EXPECT_EQ(CRUtilities::checkProfileExpirationDate(m_paths), "");
    // The length of 17 is needed because the prefix contains zero bytes: a string built from the
    // literal alone would end after three bytes. The prefix makes the search work through binary
    // data. The creation date comes first, so taking the first date in the file would give the
    // wrong one.
    const std::string profile = std::string("\x30\x82\x01\x00 binary\0part ", 17) +
                                "<dict>\n\t<key>CreationDate</key>\n\t<date>2024-01-01T00:00:00Z</date>\n"
                                "\t<key>ExpirationDate</key>\n\t<date>2025-02-03T04:05:06Z</date>\n</dict>";
    writeFile(m_dir / "resources" / "embedded.mobileprovision", profile);
    EXPECT_EQ(CRUtilities::checkProfileExpirationDate(m_paths), "2025-02-03T04:05:06Z");
    // The key is present, but its value is not a date element, so it is not accepted.
    writeFile(m_dir / "resources" / "embedded.mobileprovision", "<key>ExpirationDate</key> <string>x</string>");
    EXPECT_EQ(CRUtilities::checkProfileExpirationDate(m_paths), "");
}

TEST_F(CRUtilitiesContainerTest, GeneratedDeviceName) {
    base::UserDefaults defaults((m_dir / "standard.plist").string());
    corvane::CRPreferences preferences(&defaults, m_paths, m_paths.openKeychain());
    struct Case {
        std::optional<std::string> signedInUser;
        std::optional<std::string> user;
        std::string deviceId;
        std::string expected;
    };
    // Depends on the machine, so it is read at run time and used to build the expected names.
    const std::string host = preferences.deviceName();
    // The signed-in user comes first, then the user, then the device name. An empty string counts
    // as not set. Of the device ID at most eight characters are kept, so "short" stays whole. They
    // are counted as characters and not bytes: three umlauts and "abcde" make eight characters but
    // eleven bytes.
    const Case cases[] = {
        {"pilot@example.com", "classic", "0123456789ABCDEF", "pilot@example.com (01234567)"},
        {std::nullopt, "classic", "ABCDEFGH", "classic (ABCDEFGH)"},
        {std::nullopt, std::nullopt, "short", host + " (short)"},
        {"", "",
         "\xC3\xA4\xC3\xB6\xC3\xBC"
         "abcdefg",
         host + " (\xC3\xA4\xC3\xB6\xC3\xBC"
                "abcde)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        // One store serves all rows, so each row sets all three values, including the absent ones.
        // Otherwise the signed-in user of the first row would still win in the second.
        preferences.setSignedInUser(c.signedInUser);
        preferences.setUser(c.user);
        preferences.setStringForKey(c.deviceId, "deviceID");
        EXPECT_EQ(CRUtilities::generatedDeviceName(preferences), c.expected);
    }
    preferences.setSignedInUser(std::nullopt);
    preferences.setUser(std::nullopt);
    preferences.setStringForKey(std::nullopt, "deviceID");
}

} // namespace
