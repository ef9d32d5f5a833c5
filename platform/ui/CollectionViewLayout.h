#pragma once

#include <vector>

#include "ui/IndexPath.h"
#include "ui/Rect.h"

namespace ui {

// Places a collection view's items: sections one after another along the
// scrolling direction. `counts` holds the items of each section; `container`
// is the collection view's size. Pure functions of their arguments.
class CollectionViewLayout {
public:
    virtual ~CollectionViewLayout() = default;
    virtual const char* typeName() const = 0;
    // The frame of an item that exists in `counts`.
    virtual Rect frameForItem(IndexPath indexPath, const std::vector<int>& counts, Size container) const = 0;
    virtual Size contentSize(const std::vector<int>& counts, Size container) const = 0;
};

} // namespace ui
