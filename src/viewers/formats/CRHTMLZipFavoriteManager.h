#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/Error.h"
#include "base/NotificationName.h"
#include "viewers/formats/CRHTMLZipPage.h"

namespace corvane {

class CRHTMLZipManager;

// Posted after every change of a package's favourites, with no sender and no
// object: receivers read the file again.
inline constexpr base::NotificationName<void> kHTMLZipFavoriteListChangedNotification{
    "htmlZipFavoriteListChangedNotification"};

// The favourites ("bookmarks") of the pages of one HTML-zip package, kept in
// "bookmark.json" in the package folder: one JSON object whose members are
// named by page path, each {"title", "path", "scrollPosition"}. The file is
// the only store: every operation reads it again, every change rewrites it
// whole, atomically and private to the user, so a crash mid-write keeps the
// favourites as they were. Main thread only.
class CRHTMLZipFavoriteManager {
public:
    static constexpr const char* kFileName = "bookmark.json";
    static constexpr const char* kErrorDomain = "CRHTMLZipFavoriteManager";
    // Far beyond any list a person keeps; a larger file is left untouched.
    static constexpr std::size_t kMaxFileBytes = 4 * 1024 * 1024;
    static constexpr std::size_t kMaxDepth = 8;

    // One stored favourite as read back.
    struct Favorite {
        // The stored "title" when it is text; the list shows a row without text otherwise.
        std::optional<std::string> titleText;
        // The title as an opened favourite gets it: text as it stands, a
        // number in decimals, a boolean as "true"/"false", else empty.
        std::string title;
        // Read through single precision, as it was always stored.
        double scrollPosition = 0;
    };
    using Favorites = std::map<std::string, Favorite>;

    static std::string htmlZipFavoriteListChangedNotificationName() {
        return kHTMLZipFavoriteListChangedNotification.str();
    }

    // `packageFolder`: the unpacked package; its "bookmark.json" is created
    // empty when there is none.
    explicit CRHTMLZipFavoriteManager(const std::string& packageFolder);

    // The favourites file (named `baseURL` where it was first written down).
    const std::string& baseURL() const { return m_fileURL; }
    const std::shared_ptr<CRHTMLZipManager>& htmlZipManger() const { return m_htmlZipManager; }
    void setHtmlZipManger(std::shared_ptr<CRHTMLZipManager> manager) { m_htmlZipManager = std::move(manager); }

    // The favourites by page path; empty when the file holds no object.
    Favorites updateFavoriteDictionary() const;
    bool isFavorite(const std::string& path) const;
    // Makes the favourite of `path` the package manager's page; nothing when
    // it is not a favourite or there is no package manager.
    void openFavoriteWithPath(const std::string& path);
    // Adds (or replaces) the page's favourite. An error, and the file left as
    // it was, for a page without title or path or when it cannot be written.
    std::optional<base::Error> addFavoriteWithFavorite(const CRHTMLZipPage& page);
    // Removes the favourite of the page's path; the file is empty when none is left.
    std::optional<base::Error> removeFavoriteWithFavorite(const CRHTMLZipPage& page);
    void createBookmarkFileIfNeeded();

    // The favourites in a file's bytes: none for text that is not a JSON
    // object (or nests too deep); members whose value is not an object count
    // with no title and position 0.
    static Favorites favoritesFromData(std::string_view data);

private:
    enum class ReadState { Object, NoObject, Untouchable };
    ReadState read(std::string& text) const;
    std::optional<base::Error> write(const std::string& bytes);

    std::string m_fileURL;
    std::shared_ptr<CRHTMLZipManager> m_htmlZipManager;
};

} // namespace corvane
