#pragma once

#include <memory>
#include <string>

#include "ui/IndexPath.h"

namespace ui {

class CollectionView;
class CollectionViewCell;
class CollectionReusableView;

// Supplies a collection view's content; only items and cells must be given.
class CollectionViewDataSource {
public:
    virtual ~CollectionViewDataSource() = default;
    virtual int numberOfSectionsInCollectionView(CollectionView&) { return 1; }
    virtual int collectionViewNumberOfItemsInSection(CollectionView&, int section) = 0;
    virtual std::shared_ptr<CollectionViewCell> collectionViewCellForItemAtIndexPath(CollectionView&, IndexPath) = 0;
    // A section header or footer (`kind` is CollectionView::kElementKindSectionHeader or ...Footer).
    virtual std::shared_ptr<CollectionReusableView> collectionViewViewForSupplementaryElementOfKind(
        CollectionView&, const std::string& kind, IndexPath) { return nullptr; }
    virtual bool collectionViewCanMoveItemAtIndexPath(CollectionView&, IndexPath) { return false; }
    virtual void collectionViewMoveItemAtIndexPath(CollectionView&, IndexPath from, IndexPath to) {}
};

} // namespace ui
