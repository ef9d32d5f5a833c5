// fuzz-deps: corvane_reader_marks
// A book's bookmark file as found in the reader's folder: whatever it holds,
// it reads as some bookmarks or none, and a change writes a JSON object.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "base/FileManager.h"
#include "base/JSON.h"
#include "reader/marks/QuirebookBookmarkManager.h"

namespace {

namespace fs = std::filesystem;

struct BookmarkFolder {
    fs::path path = fs::temp_directory_path() / ("corvane-fuzz-bookmarks-" + std::to_string(::getpid()));
    BookmarkFolder() { fs::create_directories(path); }
    ~BookmarkFolder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const BookmarkFolder folder;
    static base::NotificationCenter center;
    const fs::path file = folder.path / "Book-bookmark.json";
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    auto manager = corvane::QuirebookBookmarkManager::make(folder.path, "Book.epub", center);
    if (!manager) std::abort();
    for (const auto& b : manager->bookmarks()) (void)manager->containsBookmarkWithBookIDPage(b.bookID, b.page);
    if (manager->addBookmarkWithBookmark(corvane::QuirebookBookmark::make("b", "t", 1))) {
        const auto text = base::FileManager::readText(file);
        if (!text || !base::parseJSON(*text, 4)) std::abort();
    }
    return 0;
}
