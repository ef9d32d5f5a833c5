/*
 * Callbacks by which a collection view asks whether an item may be highlighted, selected or
 * deselected, and reports what happened. The defaults allow all three, ignore the reports and
 * offer no context menu, so a subclass overrides just what it needs. The scroll callbacks are
 * inherited, so one object can serve both roles.
 */
#pragma once

#include <memory>

#include "ui/IndexPath.h"
#include "ui/ScrollViewDelegate.h"

namespace ui {

class CollectionView;
class CollectionViewCell;
class ContextMenuConfiguration;

// Told about selection and display; every method has a default.
class CollectionViewDelegate : public ScrollViewDelegate {
public:
    virtual bool collectionViewShouldHighlightItemAtIndexPath(CollectionView&, IndexPath) { return true; }
    virtual bool collectionViewShouldSelectItemAtIndexPath(CollectionView&, IndexPath) { return true; }
    virtual void collectionViewDidSelectItemAtIndexPath(CollectionView&, IndexPath) {}
    virtual bool collectionViewShouldDeselectItemAtIndexPath(CollectionView&, IndexPath) { return true; }
    virtual void collectionViewDidDeselectItemAtIndexPath(CollectionView&, IndexPath) {}
    virtual void collectionViewWillDisplayCell(CollectionView&, CollectionViewCell&, IndexPath) {}
    virtual std::shared_ptr<ContextMenuConfiguration> collectionViewContextMenuConfigurationForItemAtIndexPath(
        CollectionView&, IndexPath) { return nullptr; }
};

} // namespace ui
