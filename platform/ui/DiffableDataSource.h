#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/Result.h"
#include "ui/BatchUpdates.h"
#include "ui/CollectionViewDataSource.h"
#include "ui/DiffableDataSourceSnapshot.h"

namespace ui {

// A collection view's data source fed whole snapshots of identifiers. Applying
// a snapshot works out, by identifier, which sections and items were inserted,
// deleted and moved, and hands that to the collection view as one update, so
// selection follows the items. The collection view holds its data source
// weakly: the owner keeps this object.
class DiffableDataSource : public CollectionViewDataSource {
public:
    using Identifier = DiffableDataSourceSnapshot::Identifier;
    using CellProvider = std::function<std::shared_ptr<CollectionViewCell>(CollectionView&, IndexPath,
                                                                           const Identifier& itemIdentifier)>;
    using SupplementaryViewProvider =
        std::function<std::shared_ptr<CollectionReusableView>(CollectionView&, const std::string& kind, IndexPath)>;

    // What turns one snapshot into another. Deletions and moves' sources are
    // positions before; insertions and moves' targets are positions after.
    struct Changes {
        std::set<int> deletedSections, insertedSections;
        std::vector<std::pair<int, int>> movedSections;
        std::vector<IndexPath> deletedItems, insertedItems;
        std::vector<std::pair<IndexPath, IndexPath>> movedItems;
        // Items marked for reloading that stayed (positions before).
        std::vector<IndexPath> reloadedItems;
        bool empty() const;
        // The structural part (not the reloads) as a collection update.
        BatchUpdates batchUpdates() const;
    };
    static Changes difference(const DiffableDataSourceSnapshot& from, const DiffableDataSourceSnapshot& to);

    // Makes the data source and sets it as `collectionView`'s.
    static std::shared_ptr<DiffableDataSource> make(const std::shared_ptr<CollectionView>& collectionView,
                                                    CellProvider cellProvider);
    DiffableDataSource(const std::shared_ptr<CollectionView>& collectionView, CellProvider cellProvider);

    void setSupplementaryViewProvider(SupplementaryViewProvider provider) { m_supplementaryProvider = std::move(provider); }

    // Lets the user reorder items: `canReorder` decides for an item, and
    // `didReorder` hears the snapshot before and after the move (the data
    // source already shows the new order).
    struct ReorderingHandlers {
        std::function<bool(const Identifier&)> canReorder;
        std::function<void(const DiffableDataSourceSnapshot& initial, const DiffableDataSourceSnapshot& final)> didReorder;
    };
    void setReorderingHandlers(ReorderingHandlers handlers) { m_reordering = std::move(handlers); }
    bool collectionViewCanMoveItemAtIndexPath(CollectionView&, IndexPath) override;
    void collectionViewMoveItemAtIndexPath(CollectionView&, IndexPath from, IndexPath to) override;

    const DiffableDataSourceSnapshot& snapshot() const { return m_snapshot; }
    // Shows `snapshot`. The completion runs on the next turn of the main loop.
    // An error means the collection view disagreed and reloaded everything.
    base::Result<void> applySnapshot(DiffableDataSourceSnapshot snapshot, bool animatingDifferences = true,
                                     std::function<void()> completion = {});
    // Shows `snapshot` by reloading all, without working out changes.
    void applySnapshotUsingReloadData(DiffableDataSourceSnapshot snapshot, std::function<void()> completion = {});
    const Changes& lastChanges() const { return m_lastChanges; }

    std::optional<Identifier> itemIdentifierForIndexPath(IndexPath indexPath) const { return m_snapshot.itemIdentifierAt(indexPath); }
    std::optional<IndexPath> indexPathForItemIdentifier(const Identifier& id) const { return m_snapshot.indexPathForItem(id); }

    int numberOfSectionsInCollectionView(CollectionView&) override { return m_snapshot.numberOfSections(); }
    int collectionViewNumberOfItemsInSection(CollectionView&, int section) override {
        return int(m_snapshot.itemsOfSectionAt(section).size());
    }
    std::shared_ptr<CollectionViewCell> collectionViewCellForItemAtIndexPath(CollectionView& view, IndexPath ip) override;
    std::shared_ptr<CollectionReusableView> collectionViewViewForSupplementaryElementOfKind(CollectionView& view,
                                                                                           const std::string& kind,
                                                                                           IndexPath ip) override;

private:
    std::weak_ptr<CollectionView> m_collectionView;
    CellProvider m_cellProvider;
    SupplementaryViewProvider m_supplementaryProvider;
    DiffableDataSourceSnapshot m_snapshot;
    Changes m_lastChanges;
    ReorderingHandlers m_reordering;
};

} // namespace ui
