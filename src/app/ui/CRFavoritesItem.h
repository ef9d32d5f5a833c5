#pragma once

#include "base/Date.h"
#include "base/Result.h"

namespace corvane {

// What the shared screen parts need of a library item (the document library's
// BaseItem and its Favorite record), handed up by the library: whether the
// user marked it as a favourite, and the change of that mark.
class CRFavoritesItem {
public:
    virtual ~CRFavoritesItem() = default;
    // True when the item's favourite record exists and is marked.
    virtual bool isFavorite() const = 0;
    // Marks or unmarks the item (its favourite record is created when it has
    // none), stamps its last change and saves its context.
    virtual base::Result<void> setFavoriteMark(bool mark, base::Date lastChange) = 0;
};

} // namespace corvane
