#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/Result.h"
#include "pdf/Types.h"

namespace pdf {

// The user's bookmark lists of PDF files, one list per file, kept in a folder
// of their own and keyed by a name the caller picks for the file (its content
// hash, say), so that files with the same content share their list and the
// PDF files themselves stay unchanged.
class BookmarkStore {
public:
    static constexpr std::size_t kMaxBookmarks = 10000;
    static constexpr std::size_t kMaxTitleBytes = 4096;
    static constexpr std::uintmax_t kMaxFileBytes = 4 * 1024 * 1024;

    explicit BookmarkStore(std::filesystem::path folder) : m_folder(std::move(folder)) {}

    const std::filesystem::path& folder() const { return m_folder; }

    // An empty list when none was written. Keys are 1 to 128 letters, digits,
    // '-', '_' or '.', not starting with '.'.
    base::Result<std::vector<Bookmark>> bookmarks(const std::string& key) const;
    // Replaces the list atomically; an empty list removes it.
    base::Result<void> setBookmarks(const std::string& key, const std::vector<Bookmark>& bookmarks) const;

private:
    base::Result<std::filesystem::path> fileFor(const std::string& key) const;
    std::filesystem::path m_folder;
};

} // namespace pdf
