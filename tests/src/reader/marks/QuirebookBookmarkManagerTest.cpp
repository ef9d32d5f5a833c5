/*
 * Exercises a manager that keeps one book's bookmarks in a file as a JSON object keyed by bookmark
 * id, with an empty file standing for no bookmarks. The fixture reads and writes that file behind
 * the manager's back, so both what it stores and how it copes with odd content can be checked. An
 * observer on the shared notification center counts the announcements. The last test kills a
 * writing process at several moments and checks that the file it leaves is whole.
 */
#include "reader/marks/QuirebookBookmarkManager.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "base/FileManager.h"
#include "base/JSON.h"
#include "support/TempDir.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

class QuirebookBookmarkManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Counts posts from every manager built on m_center, so tests compare against a saved
        // count once earlier steps have posted.
        m_token = m_center.addObserver(kQuireBookBookmarkListChangedNotification, nullptr, nullptr,
                                       [this](const void*) { ++m_posted; });
    }
    QuirebookBookmarkManager manager(std::string_view name = "Manual.epub") {
        auto made = QuirebookBookmarkManager::make(m_tmp.path(), name, m_center);
        EXPECT_TRUE(made) << (made ? "" : made.error().localizedDescription());
        return std::move(*made);
    }
    std::string file(const std::string& name = "Manual-bookmark.json") {
        // The marker keeps a file that can't be read apart from an empty one, which is a normal
        // state here.
        return base::FileManager::readText(m_tmp.path() / name).valueOr("<missing>");
    }
    void write(const std::string& text, const std::string& name = "Manual-bookmark.json") {
        // The temporary stream is closed at the end of the statement, so the whole text is on disk
        // before the manager next reads it.
        std::ofstream(m_tmp.path() / name, std::ios::binary | std::ios::trunc) << text;
    }

    testsupport::TempDir m_tmp;
    base::NotificationCenter m_center;
    base::ObserverToken m_token;
    int m_posted = 0;
};

TEST_F(QuirebookBookmarkManagerTest, FileNamesArePlainNamesOfTheBookFile) {
    // The last path component counts, after either kind of slash, and only its final extension is
    // dropped: "Ops.Manual.epub" keeps "Ops.Manual", and the leading dot of ".hidden" starts no
    // extension. Names that leave no component, or that hold a NUL, give no file name. The NUL row
    // passes its length, 8, because a string built from the bare literal would stop after "a".
    const struct {
        std::string book;
        std::optional<std::string> file;
    } rows[] = {
        {"Manual.epub", "Manual-bookmark.json"},
        {"Ops.Manual.epub", "Ops.Manual-bookmark.json"},
        {"NoExtension", "NoExtension-bookmark.json"},
        {".hidden", ".hidden-bookmark.json"},
        {"../../etc/passwd.epub", "passwd-bookmark.json"},
        {"C:\\books\\Fleet.epub", "Fleet-bookmark.json"},
        {"", std::nullopt},
        {"..", std::nullopt},
        {"/", std::nullopt},
        {"books/", std::nullopt},
        {std::string("a\0b.epub", 8), std::nullopt},
    };
    for (const auto& row : rows) EXPECT_EQ(QuirebookBookmarkManager::bookmarkFileName(row.book), row.file) << row.book;
    EXPECT_FALSE(QuirebookBookmarkManager::make(m_tmp.path(), "..", m_center));
    EXPECT_TRUE(fs::is_empty(m_tmp.path())) << "nothing is written for a refused name";
}

TEST_F(QuirebookBookmarkManagerTest, AddLookUpAndRemove) {
    auto m = manager();
    EXPECT_EQ(file(), "") << "created empty";
    // The quotes in the title show that text is escaped on writing and comes back unchanged.
    auto first = QuirebookBookmark::make("urn:book", "Chapter \"1\"", 3);
    ASSERT_TRUE(m.addBookmarkWithBookmark(first));
    EXPECT_EQ(m_posted, 1);
    auto stored = base::parseJSON(file(), 4);
    ASSERT_TRUE(stored && stored->is_object());
    EXPECT_EQ(stored->size(), 1u);
    EXPECT_EQ((*stored)[first.id]["title"], "Chapter \"1\"");
    EXPECT_EQ(file().find("\n"), std::string::npos) << "compact";
    EXPECT_EQ(file().find("\": "), std::string::npos) << "compact";

    EXPECT_TRUE(m.containsBookmarkWithBookIDPage("urn:book", 3));
    EXPECT_FALSE(m.containsBookmarkWithBookIDPage("urn:book", 4));
    EXPECT_FALSE(m.containsBookmarkWithBookIDPage("urn:other", 3));
    EXPECT_EQ(m.bookmarkWithBookIDPage("urn:book", 3)->id, first.id);

    // A second record for the same page is kept beside the first; removal
    // by book and page removes the one the lookup finds.
    auto second = QuirebookBookmark::make("urn:book", "again", 3);
    ASSERT_TRUE(m.addBookmarkWithBookmark(second));
    ASSERT_TRUE(m.addBookmarkWithBookmark(QuirebookBookmark::make("urn:book", "ten", 10)));
    EXPECT_EQ(m.bookmarks().size(), 3u);
    // Which of the two records for page 3 the lookup returns is not assumed. Its id is remembered,
    // and after the removal the lookup must return the other one.
    const auto looked = m.bookmarkWithBookIDPage("urn:book", 3)->id;
    ASSERT_TRUE(m.removeBookmarkWithBookIDPage("urn:book", 3));
    EXPECT_EQ(m.bookmarks().size(), 2u);
    EXPECT_TRUE(m.containsBookmarkWithBookIDPage("urn:book", 3));
    EXPECT_NE(m.bookmarkWithBookIDPage("urn:book", 3)->id, looked);

    // Nothing to remove: the file is rewritten as it was, and announced.
    const auto before = file();
    const int posted = m_posted;
    ASSERT_TRUE(m.removeBookmarkWithBookIDPage("urn:book", 99));
    // Parsed values are compared, so the check holds whatever the order of the keys in the text.
    EXPECT_EQ(base::parseJSON(file(), 4), base::parseJSON(before, 4));
    EXPECT_EQ(m_posted, posted + 1);

    // Removal goes by id alone, so the other fields can be blank. The list is fetched once before
    // the loop, which then removes from the file while walking it.
    for (const auto& b : m.bookmarks()) ASSERT_TRUE(m.removeBookmarkWithBookmark({b.id, "", "", 0}));
    EXPECT_EQ(file(), "") << "the last removal leaves an empty file";
    EXPECT_TRUE(m.bookmarks().empty());
}

TEST_F(QuirebookBookmarkManagerTest, DamagedOrOddFilesReadAsFewerBookmarks) {
    auto m = manager();
    // Each member of the top-level object counts as one bookmark, even if its value is not an
    // object: a, c and d give 3. A top level that is not an object gives 0.
    const struct {
        std::string text;
        std::size_t count;
    } rows[] = {
        {"not json", 0},
        {"[1,2]", 0},
        {R"({"a":{"id":"a","bookID":"b","page":"12"}})", 1},
        {R"({"a":{"id":"a","bookID":7,"page":2.9},"c":{"bookID":true},"d":5})", 3},
        {R"({"a":{"b":{"c":{"d":{"e":1}}}}})", 0}, // deeper than any bookmark file
    };
    for (const auto& row : rows) {
        // The file is replaced under a manager that already exists, so each count must come from
        // the new text and not from anything remembered.
        write(row.text);
        EXPECT_EQ(m.bookmarks().size(), row.count) << row.text;
    }
    // Entries x and y carry no id inside, yet the lookups by book and page still find them.
    write(R"({"a":{"id":"a","bookID":"b","page":"12"},"x":{"bookID":7,"page":2.9},"y":{"bookID":true}})");
    EXPECT_TRUE(m.containsBookmarkWithBookIDPage("b", 12)) << "digits in a string";
    EXPECT_TRUE(m.containsBookmarkWithBookIDPage("7", 2)) << "a number truncated, an id as its text";
    EXPECT_TRUE(m.containsBookmarkWithBookIDPage("true", 0)) << "no page is page 0";

    // A file that is not an object is replaced by one holding the new mark.
    write("[1,2]");
    ASSERT_TRUE(m.addBookmarkWithBookmark(QuirebookBookmark::make("b", "t", 1)));
    EXPECT_EQ(m.bookmarks().size(), 1u);
    write("[1,2]");
    // An array counts as no bookmarks, so removing from it succeeds and leaves the same empty file
    // as removing the last bookmark.
    ASSERT_TRUE(m.removeBookmarkWithBookIDPage("b", 1));
    EXPECT_EQ(file(), "");
}

TEST_F(QuirebookBookmarkManagerTest, FailuresAreReportedAndChangeNothing) {
    auto m = manager();
    ASSERT_TRUE(m.addBookmarkWithBookmark(QuirebookBookmark::make("b", "kept", 1)));
    // Taken after the successful add, so the comparisons below isolate what the refused add did.
    const auto before = file();
    const int posted = m_posted;
    // Text that is not UTF-8 cannot be written as JSON.
    const auto refused = m.addBookmarkWithBookmark(QuirebookBookmark::make("b", "\xff\xfe", 2));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().domain(), QuirebookBookmarkManager::kErrorDomain);
    EXPECT_EQ(file(), before);
    EXPECT_EQ(m_posted, posted);

    // A folder that went away: the write fails and says so.
    auto gone = QuirebookBookmarkManager::make(m_tmp.path() / "sub", "Other.epub", m_center);
    EXPECT_FALSE(gone) << "the folder does not exist";
}

TEST_F(QuirebookBookmarkManagerTest, AKillDuringWritesLeavesAWholeFile) {
    auto m = manager();
    // A bookmark the writer never removes: a file cut short or emptied by the
    // kill would lose it, where an old or a new file keeps it.
    ASSERT_TRUE(m.addBookmarkWithBookmark(QuirebookBookmark::make("b", "kept", 1000)));
    // Killed at a few moments, so that some kill lands inside a write.
    for (const int delay : {60, 110, 170, 230}) {
        // The child works on a copy of this process's memory. Only the file carries its work back,
        // and its notifications never reach m_posted here.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            base::NotificationCenter quiet;
            auto own = QuirebookBookmarkManager::make(m_tmp.path(), "Manual.epub", quiet);
            // The loop has no end, so the child leaves it only by being killed and never runs on
            // into the rest of the test.
            for (int i = 0;; ++i) {
                (void)own->addBookmarkWithBookmark(QuirebookBookmark::make("b", std::string(2000, 't'), i));
                // At i = 19, 39 and so on, everything but page 1000 is removed again. Each round
                // adds 20 titles of 2000 bytes, about 40 KB, so the file keeps growing and
                // shrinking without growing for ever, and a kill can land in an add or in a
                // removal.
                if (i % 20 == 19) {
                    for (const auto& b : own->bookmarks()) {
                        if (b.page != 1000) (void)own->removeBookmarkWithBookmark(b);
                    }
                }
            }
        }
        // usleep takes microseconds, so a delay of 60 waits 60 ms.
        usleep(delay * 1000);
        // SIGKILL can't be caught, so no destructor or handler in the child gets to tidy up the
        // file.
        kill(child, SIGKILL);
        int status = 0;
        // Waiting makes sure the child is gone before the file is read, and leaves no zombie
        // behind for the next round.
        waitpid(child, &status, 0);
        const auto text = file();
        EXPECT_TRUE(text.empty() || base::parseJSON(text, 4)) << "old or new, never torn";
        EXPECT_TRUE(base::parseJSON(text, 4)) << "killed after " << delay << " ms: " << text.substr(0, 80);
        // The parent's manager was built before the fork and must find the mark in a file that the
        // child has rewritten since.
        EXPECT_TRUE(m.containsBookmarkWithBookIDPage("b", 1000)) << "killed after " << delay << " ms";
        for (const auto& b : m.bookmarks()) {
            // Comparing whole titles catches a value cut short inside text that would still parse.
            EXPECT_EQ(b.title, b.page == 1000 ? std::string("kept") : std::string(2000, 't'));
        }
    }
}

} // namespace
} // namespace corvane
