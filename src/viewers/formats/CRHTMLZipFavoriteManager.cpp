/*
 * Keeps the bookmarks of one unpacked package in a JSON file inside its folder, as an object keyed
 * by page path. Nothing is cached: every question and every change reads the file again. Changes
 * edit the parsed JSON itself rather than the Favorites map, so fields this code does not know
 * survive in the other entries. Both adding and removing end in write, which replaces the file and
 * then announces the change.
 */
#include "viewers/formats/CRHTMLZipFavoriteManager.h"

#include <cmath>
#include <filesystem>
#include <limits>

#include "base/FileManager.h"
#include "base/JSON.h"
#include "base/Localization.h"
#include "base/NotificationCenter.h"
#include "log/Log.h"
#include "viewers/formats/CRHTMLZipManager.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

// What a stored title reads as, wherever it came from.
std::string titleText(const nlohmann::json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
    if (value.is_number_integer()) return std::to_string(value.get<long long>());
    if (value.is_number()) return value.dump();
    // Null, arrays and objects have no title text.
    return {};
}

// Takes a position stored as a boolean, a number or a numeric string; other kinds give 0.
double scrollNumber(const nlohmann::json& value) {
    double number = 0;
    if (value.is_boolean())
        number = value.get<bool>() ? 1 : 0;
    else if (value.is_number())
        number = value.get<double>();
    else if (value.is_string()) {
        const std::string text = value.get<std::string>();
        try {
            std::size_t used = 0;
            // Reads the leading number, so "12.5px" gives 12.5. Text that starts with no number,
            // or with one out of range, throws and ends as 0.
            number = std::stod(text, &used);
        } catch (const std::exception&) {
            number = 0;
        }
    }
    // Beyond single precision (or no number at all) is no place on a page.
    if (!std::isfinite(number) || std::fabs(number) > std::numeric_limits<float>::max()) return 0;
    // Stored positions have always come back through single precision.
    return static_cast<double>(static_cast<float>(number));
}

// The message is the same for every failure; the code tells them apart: 1 for a page lacking
// needed fields, 2 for a file over the size limit, 3 for text that cannot be written as JSON.
base::Error favoriteError(long code, const std::string& reason) {
    return base::Error(CRHTMLZipFavoriteManager::kErrorDomain, code,
                       base::localized("The bookmark could not be saved."), reason);
}

} // namespace

CRHTMLZipFavoriteManager::CRHTMLZipFavoriteManager(const std::string& packageFolder)
    : m_fileURL((fs::path(packageFolder) / kFileName).string()) {
    createBookmarkFileIfNeeded();
}

void CRHTMLZipFavoriteManager::createBookmarkFileIfNeeded() {
    // An existing file is left as it is. A new one has zero bytes, which reads back as an empty
    // list.
    if (base::FileManager::fileExists(m_fileURL)) return;
    if (auto written = base::FileManager::writeAtomicallyPrivate(m_fileURL, std::string_view()); !written)
        LOG_ERROR("[htmlzip] the bookmark file could not be created: %@", written.error().localizedDescription());
}

CRHTMLZipFavoriteManager::Favorites CRHTMLZipFavoriteManager::favoritesFromData(std::string_view data) {
    Favorites favorites;
    if (data.empty()) return favorites;
    auto json = base::parseJSON(data, kMaxDepth);
    if (!json || !json->is_object()) return favorites;
    for (auto& [path, value] : json->items()) {
        // An entry whose value is not an object still counts as a bookmark, with default fields:
        // {"a.html": 1} makes a.html a favorite.
        Favorite favorite;
        if (value.is_object()) {
            if (auto title = value.find("title"); title != value.end()) {
                favorite.title = titleText(*title);
                // Set only for a title stored as a string. A stored 5 gives the title "5" but
                // leaves this field at its default.
                if (title->is_string()) favorite.titleText = favorite.title;
            }
            if (auto scroll = value.find("scrollPosition"); scroll != value.end())
                favorite.scrollPosition = scrollNumber(*scroll);
        }
        favorites.emplace(path, std::move(favorite));
    }
    return favorites;
}

// Fills text only when it returns Object, and that state promises just that the bytes were read,
// not that they are valid JSON. Callers that write must stop on Untouchable, or they would replace
// the oversized file.
CRHTMLZipFavoriteManager::ReadState CRHTMLZipFavoriteManager::read(std::string& text) const {
    std::error_code ec;
    auto size = fs::file_size(m_fileURL, ec);
    if (ec) return ReadState::NoObject;
    // Not ours to overwrite: a file this large was not written by this list.
    if (size > kMaxFileBytes) return ReadState::Untouchable;
    auto bytes = base::FileManager::readText(m_fileURL);
    if (!bytes) return ReadState::NoObject;
    text = std::move(*bytes);
    return ReadState::Object;
}

CRHTMLZipFavoriteManager::Favorites CRHTMLZipFavoriteManager::updateFavoriteDictionary() const {
    std::string text;
    if (read(text) != ReadState::Object) return {};
    return favoritesFromData(text);
}

bool CRHTMLZipFavoriteManager::isFavorite(const std::string& path) const {
    return updateFavoriteDictionary().contains(path);
}

void CRHTMLZipFavoriteManager::openFavoriteWithPath(const std::string& path) {
    auto favorites = updateFavoriteDictionary();
    auto found = favorites.find(path);
    // Does nothing for a path that is not bookmarked or while no zip manager is set.
    if (found == favorites.end() || !m_htmlZipManager) return;
    m_htmlZipManager->setPage(CRHTMLZipPage{found->second.title, path, found->second.scrollPosition});
}

std::optional<base::Error> CRHTMLZipFavoriteManager::write(const std::string& bytes) {
    if (auto written = base::FileManager::writeAtomicallyPrivate(m_fileURL, bytes); !written) {
        LOG_ERROR("[htmlzip] the bookmark file was not written: %@", written.error().localizedDescription());
        return written.error();
    }
    // Posted only after a successful write, so observers that read the list again find the new
    // content.
    base::NotificationCenter::defaultCenter().post(kHTMLZipFavoriteListChangedNotification, nullptr);
    return std::nullopt;
}

std::optional<base::Error> CRHTMLZipFavoriteManager::addFavoriteWithFavorite(const CRHTMLZipPage& page) {
    // The path becomes the key, so an empty one is refused; an empty title is accepted.
    if (!page.title || !page.path || page.path->empty()) return favoriteError(1, "The page has no title or path.");
    std::string text;
    if (read(text) == ReadState::Untouchable) return favoriteError(2, "The bookmark file is too large.");
    nlohmann::json object = nlohmann::json::object();
    // A missing or zero-byte file does not parse, and the list then starts from the empty object
    // above.
    if (auto json = base::parseJSON(text, kMaxDepth); json && json->is_object()) object = std::move(*json);
    // Adding a path that is already present replaces its entry, so a page has one bookmark with
    // its latest title and position.
    object[*page.path] = {{"title", *page.title},
                          {"path", *page.path},
                          {"scrollPosition", page.scrollPosition.value_or(0)}};
    std::string bytes;
    try {
        bytes = object.dump();
    } catch (const nlohmann::json::exception& e) {
        // Text that is not UTF-8 cannot be written as JSON.
        return favoriteError(3, e.what());
    }
    return write(bytes);
}

std::optional<base::Error> CRHTMLZipFavoriteManager::removeFavoriteWithFavorite(const CRHTMLZipPage& page) {
    if (!page.path) return favoriteError(1, "The page has no path.");
    std::string text;
    if (read(text) == ReadState::Untouchable) return favoriteError(2, "The bookmark file is too large.");
    std::string bytes;
    if (auto json = base::parseJSON(text, kMaxDepth); json && json->is_object()) {
        json->erase(*page.path);
        // Once the last entry is gone, bytes stays empty and the file goes back to zero bytes, as
        // when first created, rather than holding "{}".
        if (!json->empty()) {
            try {
                bytes = json->dump();
            } catch (const nlohmann::json::exception& e) {
                return favoriteError(3, e.what());
            }
        }
    }
    // Reached also when the path was not in the list; the file is then rewritten and the change
    // announced all the same.
    return write(bytes);
}

} // namespace corvane
