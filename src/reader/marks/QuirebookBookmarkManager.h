#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/NotificationCenter.h"
#include "base/NotificationName.h"
#include "base/Result.h"
#include "reader/book/QuirebookBookmark.h"

namespace corvane {

// Posted, with nothing, whenever a book's bookmark file changes and when the
// crew pick a chapter or a bookmark in the contents.
inline constexpr base::NotificationName<void> kQuireBookBookmarkListChangedNotification{
    "quireBookBookmarkListChangedNotification"};

// The bookmarks of one book, in a JSON file of their own in the reader's
// folder named after the book's file ("Manual.epub" keeps them in
// "Manual-bookmark.json"). The manager is the file's only writer and keeps
// nothing but its place: every operation reads the whole file, every change
// rewrites it atomically, so a kill leaves the old or the new file. A file
// that cannot be read or is not a JSON object holds no bookmarks. Main
// thread only.
class QuirebookBookmarkManager {
public:
    static constexpr const char* kErrorDomain = "QuirebookBookmarkManager";

    // The manager of the book whose file is named `bookName` (the book's
    // `name`), its file in `folder`, created empty when missing. A name that
    // gives no plain file name is refused: the book's bookmarks are then not
    // kept at all rather than in a file of another name.
    static base::Result<QuirebookBookmarkManager> make(
        const std::filesystem::path& folder, std::string_view bookName,
        base::NotificationCenter& center = base::NotificationCenter::defaultCenter());

    // The file name for a book file's name: its last path component without
    // its last extension, followed by "-bookmark.json"; none when nothing of
    // a plain name is left ("", ".", "..", a name ending in "/").
    static std::optional<std::string> bookmarkFileName(std::string_view bookName);

    const std::filesystem::path& baseURL() const { return m_file; }
    // Where the changes are announced.
    base::NotificationCenter& notificationCenter() const { return *m_center; }

    // Stores the bookmark under its id (replacing one of the same id).
    base::Result<void> addBookmarkWithBookmark(const QuirebookBookmark& bookmark);
    // Removes the bookmark that `bookmarkWithBookIDPage` finds.
    base::Result<void> removeBookmarkWithBookIDPage(std::string_view bookID, int page);
    // Removes the bookmark with the record's id; its other fields are not read.
    base::Result<void> removeBookmarkWithBookmark(const QuirebookBookmark& bookmark);
    bool containsBookmarkWithBookIDPage(std::string_view bookID, int page) const;
    std::optional<QuirebookBookmark> bookmarkWithBookIDPage(std::string_view bookID, int page) const;
    // Every bookmark of the file, by page (equal pages by id).
    std::vector<QuirebookBookmark> bookmarks() const;

private:
    QuirebookBookmarkManager(std::filesystem::path file, base::NotificationCenter& center)
        : m_file(std::move(file)), m_center(&center) {}
    base::Result<void> removeKey(const std::string& key);

    std::filesystem::path m_file;
    base::NotificationCenter* m_center;
};

} // namespace corvane
