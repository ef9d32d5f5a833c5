/*
 * Checks that a BookmarkStore keeps one list per key, in a file named after the key, and returns
 * it exactly as it was set. Because keys become file names they are checked on reading as well as
 * writing, and a damaged file gives an error instead of a partial list.
 */
#include <gtest/gtest.h>

#include "base/FileManager.h"
#include "pdf/BookmarkStore.h"
#include "pdf/PdfError.h"
#include "support/TempDir.h"

using pdf::Bookmark;
using pdf::BookmarkStore;

namespace {

TEST(BookmarkStoreTest, WritesAndReadsBackPerKey) {
    testsupport::TempDir dir;
    BookmarkStore store(dir / "bookmarks");
    EXPECT_TRUE(store.bookmarks("0cc175b9c0f1b6a8")->empty());

    // The second title holds the characters the file format itself uses: tab, line break and
    // backslash. The pages are out of order on purpose, since the order must survive too.
    std::vector<Bookmark> list = {{0, "Cover"}, {12, "Tab\there, line\nbreak, back\\slash"}, {3, "Ünïcode ✈"}, {7, ""}};
    ASSERT_TRUE(store.setBookmarks("0cc175b9c0f1b6a8", list).ok());
    auto read = store.bookmarks("0cc175b9c0f1b6a8");
    ASSERT_TRUE(read.ok()) << read.error().debugDescription();
    EXPECT_EQ(*read, list);
    EXPECT_TRUE(store.bookmarks("other")->empty());

    // A second store on the same folder sees the list; an empty list removes it.
    BookmarkStore again(dir / "bookmarks");
    EXPECT_EQ(*again.bookmarks("0cc175b9c0f1b6a8"), list);
    ASSERT_TRUE(again.setBookmarks("0cc175b9c0f1b6a8", {}).ok());
    EXPECT_TRUE(store.bookmarks("0cc175b9c0f1b6a8")->empty());
    // The file itself is gone, not merely emptied.
    EXPECT_TRUE(base::FileManager::contentsOfDirectory(dir / "bookmarks")->empty());
}

TEST(BookmarkStoreTest, RefusesKeysThatLeaveTheFolder) {
    testsupport::TempDir dir;
    BookmarkStore store(dir / "bookmarks");
    const std::vector<std::string> keys = {"", "../x", "a/b", ".hidden", std::string(129, 'a'), std::string("a\0b", 3)};
    for (const auto& key : keys) {
        EXPECT_FALSE(store.setBookmarks(key, {{1, "x"}}).ok()) << key;
        EXPECT_FALSE(store.bookmarks(key).ok()) << key;
    }
    // Where "../x" would have been written, one level above the store's folder.
    EXPECT_FALSE(base::FileManager::fileExists(dir / "x.bookmarks"));
    EXPECT_FALSE(store.setBookmarks("k", {{-1, "negative"}}).ok());
}

TEST(BookmarkStoreTest, DamagedListsGiveErrors) {
    testsupport::TempDir dir;
    BookmarkStore store(dir.path());
    // Each text breaks one rule: the header, the closing line end, a numeric page, a page not
    // below zero, the tab, a known escape, and a number that fits.
    const std::string cases[] = {
        "not a list\n",
        "pdf-bookmarks 1\n3\tno line end",
        "pdf-bookmarks 1\nx\ttitle\n",
        "pdf-bookmarks 1\n-2\ttitle\n",
        "pdf-bookmarks 1\n2 title without tab\n",
        "pdf-bookmarks 1\n2\tbad escape \\q\n",
        "pdf-bookmarks 1\n99999999999999999999\tbig\n",
    };
    for (const auto& text : cases) {
        testsupport::writeFile(dir / "k.bookmarks", text);
        auto read = store.bookmarks("k");
        ASSERT_FALSE(read.ok()) << text;
        EXPECT_TRUE(read.error().is(pdf::kPDFErrorDomain, pdf::kPDFDamagedError));
    }
}

} // namespace
