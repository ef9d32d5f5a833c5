/*
 * Keeps one text file of bookmarks per key in the store's folder. Both reading and writing first
 * turn the key into a path through fileFor, which refuses unusable names. The writer escapes
 * titles so that the reader can split the text at raw line feeds and tabs, and the two must change
 * together. One malformed line makes the whole list count as damaged.
 */
#include "pdf/BookmarkStore.h"

#include <cerrno>
#include <cctype>
#include <charconv>

#include "base/FileManager.h"
#include "pdf/PdfError.h"

namespace pdf {

namespace {

// One bookmark a line: the page index, a tab, the title with tab, line feed,
// carriage return and backslash escaped.
constexpr std::string_view kHeader = "pdf-bookmarks 1\n";

// Doubling the backslash keeps the escapes reversible: a title holding a real tab is written as
// \t, one holding a backslash and a "t" as \\t.
std::string escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out;
}

bool unescape(std::string_view text, std::string& out) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        // A backslash at the very end has nothing to escape, so the text was cut or altered.
        if (++i == text.size()) {
            return false;
        }
        switch (text[i]) {
        case '\\': out += '\\'; break;
        case 't': out += '\t'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        default: return false;
        }
    }
    return true;
}

// With no slash allowed and no leading dot, the key is always a plain file name directly inside
// the folder, never "." or "..".
bool validKey(const std::string& key) {
    if (key.empty() || key.size() > 128 || key.front() == '.') {
        return false;
    }
    for (unsigned char c : key) {
        if (!(std::isalnum(c) || c == '-' || c == '_' || c == '.')) {
            return false;
        }
    }
    return true;
}

} // namespace

base::Result<std::filesystem::path> BookmarkStore::fileFor(const std::string& key) const {
    if (!validKey(key)) {
        return pdfError(kPDFInvalidArgumentError, "The bookmark list name \"" + key + "\" cannot be used");
    }
    return m_folder / (key + ".bookmarks");
}

base::Result<std::vector<Bookmark>> BookmarkStore::bookmarks(const std::string& key) const {
    auto file = fileFor(key);
    if (!file) {
        return file.error();
    }
    if (!base::FileManager::fileExists(*file)) {
        return std::vector<Bookmark>{};
    }
    auto size = base::FileManager::fileSize(*file);
    if (!size) {
        return size.error();
    }
    auto damaged = [&] { return pdfError(kPDFDamagedError, "The bookmark list is damaged", file->string()); };
    // The size is checked before reading, so an oversized file is not loaded into memory.
    if (*size > kMaxFileBytes) {
        return damaged();
    }
    auto data = base::FileManager::readFile(*file);
    if (!data) {
        return data.error();
    }
    const std::string text = base::stringFromData(*data);
    if (text.compare(0, kHeader.size(), kHeader) != 0) {
        return damaged();
    }
    std::vector<Bookmark> result;
    std::size_t pos = kHeader.size();
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) {
            return damaged(); // a torn last line
        }
        std::string_view line(text.data() + pos, end - pos);
        pos = end + 1;
        // The first tab is the separator, because tabs inside a title were escaped.
        std::size_t tab = line.find('\t');
        if (tab == std::string_view::npos || result.size() >= kMaxBookmarks) {
            return damaged();
        }
        Bookmark bookmark;
        // The number must fill the field up to the tab: "12x" stops early and is refused, as is an
        // empty or overflowing number. from_chars accepts a minus sign, hence the check for
        // negative pages.
        auto [ptr, ec] = std::from_chars(line.data(), line.data() + tab, bookmark.pageIndex);
        if (ec != std::errc() || ptr != line.data() + tab || bookmark.pageIndex < 0 ||
            !unescape(line.substr(tab + 1), bookmark.title) || bookmark.title.size() > kMaxTitleBytes) {
            return damaged();
        }
        result.push_back(std::move(bookmark));
    }
    return result;
}

base::Result<void> BookmarkStore::setBookmarks(const std::string& key, const std::vector<Bookmark>& bookmarks) const {
    auto file = fileFor(key);
    if (!file) {
        return file.error();
    }
    if (bookmarks.size() > kMaxBookmarks) {
        return pdfError(kPDFInvalidArgumentError, "Too many bookmarks for one file");
    }
    // A missing file reads back as an empty list, so removing it is enough.
    if (bookmarks.empty()) {
        if (base::FileManager::fileExists(*file)) {
            return base::FileManager::removeItem(*file);
        }
        return {};
    }
    std::string text(kHeader);
    // The text is built in full before the disk is touched, so one bad bookmark leaves the stored
    // list as it was. The title limit counts unescaped bytes, as the reader does.
    for (const auto& bookmark : bookmarks) {
        if (bookmark.pageIndex < 0 || bookmark.title.size() > kMaxTitleBytes) {
            return pdfError(kPDFInvalidArgumentError, "A bookmark has a negative page or too long a title");
        }
        text += std::to_string(bookmark.pageIndex) + '\t' + escape(bookmark.title) + '\n';
    }
    if (auto made = base::FileManager::createDirectory(m_folder); !made) {
        return made.error();
    }
    return base::FileManager::writeAtomically(*file, text);
}

} // namespace pdf
