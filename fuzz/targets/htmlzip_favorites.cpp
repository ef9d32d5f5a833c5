// fuzz-deps: corvane_viewers_formats
// The favourites file "bookmark.json" of an HTML-zip package, as it may be
// found in a package folder: any text reads as some favourites or none,
// every favourite with a finite position.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "viewers/formats/CRHTMLZipFavoriteManager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const auto& [path, favorite] : corvane::CRHTMLZipFavoriteManager::favoritesFromData(text)) {
        if (!std::isfinite(favorite.scrollPosition)) std::abort();
        if (favorite.titleText && *favorite.titleText != favorite.title) std::abort();
        (void)path;
    }
    return 0;
}
