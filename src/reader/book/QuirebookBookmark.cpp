/*
 * Builds a bookmark under a fresh random UUID, so equal arguments still give separate bookmarks.
 */
#include "reader/book/QuirebookBookmark.h"

#include "base/UUID.h"

namespace corvane {

QuirebookBookmark QuirebookBookmark::make(std::string bookID, std::string title, int page) {
    return QuirebookBookmark{base::UUID::random().uuidString(), std::move(bookID), std::move(title), page};
}

} // namespace corvane
