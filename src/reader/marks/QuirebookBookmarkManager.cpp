/*
 * Keeps one book's bookmarks as a JSON object that maps each bookmark's id to a flat record of id,
 * book id, title and page. Adding and removing both load the object through readBookmarkObject,
 * alter one member, serialise it and hand the text to writeBookmarkFile. The change notification
 * follows a successful write, so a listener that reads at once finds the new list. Reading is
 * lenient and turns missing or oddly typed fields into empty text or page 0, while failed writes
 * come back as errors.
 */
#include "reader/marks/QuirebookBookmarkManager.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "base/FileManager.h"
#include "base/JSON.h"

namespace corvane {

namespace {

// A book's bookmarks are a few hundred bytes each; a file far beyond any
// book's count is not read, and holds no bookmarks.
constexpr std::uintmax_t kBookmarkFileMaxBytes = 4u << 20;
// The file is an object of flat objects.
constexpr std::size_t kBookmarkFileMaxDepth = 4;

base::Error bookmarkError(long code, const std::string& description, const std::string& reason = {}) {
    return base::Error(QuirebookBookmarkManager::kErrorDomain, code, description, reason);
}

// The members of the file's top-level object; none when the file cannot be
// read or is not a JSON object.
std::optional<nlohmann::json> readBookmarkObject(const std::filesystem::path& file) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    // An empty file is the normal state of a book without bookmarks, as make creates it and
    // removeKey leaves it, so it ends here instead of reaching the parser. Testing the size first
    // keeps an oversized file out of memory.
    if (ec || size == 0 || size > kBookmarkFileMaxBytes) return std::nullopt;
    auto text = base::FileManager::readText(file);
    if (!text) return std::nullopt;
    auto json = base::parseJSON(*text, kBookmarkFileMaxDepth);
    if (!json || !json->is_object()) return std::nullopt;
    return json;
}

// Gives text for whatever type the member has: true becomes "true" and 12 becomes "12". A missing
// member, null, an array, an object or an entry that is not an object gives empty text, so a
// caller cannot tell missing from empty.
std::string bookmarkText(const nlohmann::json& entry, const char* key) {
    if (!entry.is_object()) return {};
    const auto it = entry.find(key);
    if (it == entry.end()) return {};
    if (it->is_string()) return it->get<std::string>();
    if (it->is_boolean()) return it->get<bool>() ? "true" : "false";
    if (it->is_number()) return it->dump();
    return {};
}

// Accepts the page as a number, a boolean or numeric text and falls back to 0, so an entry without
// a usable page matches a search for page 0. Fractions are cut toward zero: 12.9 and "12.9" both
// give 12, while "12a" gives 0 because the whole text must parse.
int bookmarkPage(const nlohmann::json& entry) {
    if (!entry.is_object()) return 0;
    const auto it = entry.find("page");
    if (it == entry.end()) return 0;
    auto clamp = [](double value) {
        if (!std::isfinite(value)) return 0;
        value = std::trunc(value);
        // A value outside the range of int becomes 0, not the nearest limit. The test has to come
        // before the cast, which is undefined for such a double.
        if (value > std::numeric_limits<int>::max() || value < std::numeric_limits<int>::min()) return 0;
        return static_cast<int>(value);
    };
    if (it->is_boolean()) return it->get<bool>() ? 1 : 0;
    if (it->is_number_integer()) {
        // Unsigned values are read as such, since one above the signed 64-bit maximum would turn
        // negative as int64_t; as a double it stays large and clamp rejects it.
        const auto value = it->is_number_unsigned() ? static_cast<double>(it->get<std::uint64_t>())
                                                    : static_cast<double>(it->get<std::int64_t>());
        return clamp(value);
    }
    if (it->is_number()) return clamp(it->get<double>());
    if (it->is_string()) {
        const std::string text = it->get<std::string>();
        double value = 0;
        const auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (err != std::errc() || end != text.data() + text.size()) return 0;
        return clamp(value);
    }
    return 0;
}

// The compact text of the object, or the writer's refusal (text that is not
// UTF-8 cannot be JSON).
base::Result<std::string> serialisedBookmarks(const nlohmann::json& object) {
    try {
        // The strict handler makes dump throw on invalid UTF-8 instead of replacing or dropping
        // bytes, and the catch turns that into an error before the file is touched.
        return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception& e) {
        return bookmarkError(3, "The bookmarks could not be written.", e.what());
    }
}

base::Result<void> writeBookmarkFile(const std::filesystem::path& file, std::string_view bytes) {
    auto written = base::FileManager::writeAtomically(file, bytes);
    if (!written) {
        return bookmarkError(4, "The bookmarks could not be written.", written.error().localizedDescription())
            .setUnderlyingError(written.error());
    }
    return {};
}

} // namespace

std::optional<std::string> QuirebookBookmarkManager::bookmarkFileName(std::string_view bookName) {
    // The book's own file name only: whatever folders the name mentions, the
    // file stays in the reader's folder.
    const auto slash = bookName.find_last_of("/\\");
    if (slash != std::string_view::npos) bookName.remove_prefix(slash + 1);
    if (bookName.find('\0') != std::string_view::npos) return std::nullopt;
    if (bookName.empty() || bookName == "." || bookName == "..") return std::nullopt;
    std::string stem(bookName);
    // Only the last extension goes, so "Manual.v2.epub" becomes "Manual.v2". A dot in first place
    // is kept, otherwise ".epub" would leave an empty stem.
    if (const auto dot = stem.rfind('.'); dot != std::string::npos && dot > 0) stem.erase(dot);
    return stem + "-bookmark.json";
}

base::Result<QuirebookBookmarkManager> QuirebookBookmarkManager::make(const std::filesystem::path& folder,
                                                                      std::string_view bookName,
                                                                      base::NotificationCenter& center) {
    const auto name = bookmarkFileName(bookName);
    if (!name) {
        return bookmarkError(1, "The bookmarks of this book cannot be kept.",
                             "The book has no file name to name its bookmark file after.");
    }
    QuirebookBookmarkManager manager(folder / *name, center);
    std::error_code ec;
    // An existing file is left as it is, since writing here would wipe its bookmarks.
    if (!std::filesystem::exists(manager.m_file, ec)) {
        if (auto made = writeBookmarkFile(manager.m_file, ""); !made) return made.error();
    }
    return manager;
}

base::Result<void> QuirebookBookmarkManager::addBookmarkWithBookmark(const QuirebookBookmark& bookmark) {
    // A file without a readable object counts as an empty one, so the write below replaces its
    // content with this single bookmark.
    nlohmann::json object = readBookmarkObject(m_file).value_or(nlohmann::json::object());
    object[bookmark.id] = {{"id", bookmark.id}, {"bookID", bookmark.bookID}, {"title", bookmark.title},
                           {"page", bookmark.page}};
    auto text = serialisedBookmarks(object);
    if (!text) return text.error();
    auto written = writeBookmarkFile(m_file, *text);
    if (!written) return written;
    m_center->post(kQuireBookBookmarkListChangedNotification);
    return {};
}

base::Result<void> QuirebookBookmarkManager::removeBookmarkWithBookIDPage(std::string_view bookID, int page) {
    const auto found = bookmarkWithBookIDPage(bookID, page);
    return removeKey(found ? found->id : std::string());
}

base::Result<void> QuirebookBookmarkManager::removeBookmarkWithBookmark(const QuirebookBookmark& bookmark) {
    return removeKey(bookmark.id);
}

// Both removals end here. A key that is not present is no error: erase does nothing, yet the file
// is still rewritten and the notification posted.
base::Result<void> QuirebookBookmarkManager::removeKey(const std::string& key) {
    auto object = readBookmarkObject(m_file);
    std::string bytes;
    if (object) {
        object->erase(key);
        // When the last bookmark goes, or no object could be read, bytes stays empty and the file
        // becomes empty, not "{}", the same state that make creates.
        if (!object->empty()) {
            auto text = serialisedBookmarks(*object);
            if (!text) return text.error();
            bytes = std::move(*text);
        }
    }
    auto written = writeBookmarkFile(m_file, bytes);
    if (!written) return written;
    m_center->post(kQuireBookBookmarkListChangedNotification);
    return {};
}

bool QuirebookBookmarkManager::containsBookmarkWithBookIDPage(std::string_view bookID, int page) const {
    const auto object = readBookmarkObject(m_file);
    if (!object) return false;
    for (const auto& [key, entry] : object->items()) {
        if (bookmarkText(entry, "bookID") == bookID && bookmarkPage(entry) == page) return true;
    }
    return false;
}

std::optional<QuirebookBookmark> QuirebookBookmarkManager::bookmarkWithBookIDPage(std::string_view bookID,
                                                                                 int page) const {
    const auto object = readBookmarkObject(m_file);
    if (!object) return std::nullopt;
    std::optional<QuirebookBookmark> found;
    // The loop goes on after a match, so when several entries share the book and page the last in
    // key order wins; with ids "a" and "b" that is "b".
    for (const auto& [key, entry] : object->items()) {
        if (bookmarkText(entry, "bookID") == bookID && bookmarkPage(entry) == page) {
            found = QuirebookBookmark{bookmarkText(entry, "id"), std::string(bookID), bookmarkText(entry, "title"), page};
        }
    }
    return found;
}

std::vector<QuirebookBookmark> QuirebookBookmarkManager::bookmarks() const {
    std::vector<QuirebookBookmark> list;
    const auto object = readBookmarkObject(m_file);
    if (!object) return list;
    for (const auto& [key, entry] : object->items()) {
        // The member's name is the bookmark's id, whatever the entry says:
        // deleting by it always finds the entry.
        list.push_back({key, bookmarkText(entry, "bookID"), bookmarkText(entry, "title"), bookmarkPage(entry)});
    }
    // Ids are compared as text, so on the same page "10" comes before "9".
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
        return a.page != b.page ? a.page < b.page : a.id < b.id;
    });
    return list;
}

} // namespace corvane
