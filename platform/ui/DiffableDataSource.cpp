/*
 * Feeds a collection view from a snapshot of section and item identifiers. Applying a new snapshot
 * works out the difference from the current one, stores the new one and then sends the structural
 * changes to the view as one batch. The view's later requests for cells and moves are answered
 * from the stored snapshot, by turning index paths into identifiers. Applying and the move
 * callback both replace that snapshot, and applying must happen on the main thread.
 */
#include "ui/DiffableDataSource.h"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "ui/CollectionView.h"
#include "ui/MainThread.h"

namespace ui {

namespace {

// Positions (into `values`) of one longest strictly increasing run; those stay put, the rest move.
std::vector<bool> longestIncreasing(const std::vector<int>& values) {
    // tails[k] is the smallest value that ends an increasing run of length k + 1, tailIndex[k] its
    // position, and previous links each position to the one before it in its run. For {2, 0, 1}, 0
    // replaces 2 and 1 extends it, so positions 1 and 2 are kept.
    std::vector<int> tails, tailIndex, previous(values.size(), -1);
    for (int i = 0; i < int(values.size()); ++i) {
        // lower_bound finds the first tail not below the value, so an equal value replaces a tail
        // instead of extending the run, which keeps runs strict.
        auto pos = int(std::lower_bound(tails.begin(), tails.end(), values[size_t(i)]) - tails.begin());
        if (pos == int(tails.size())) {
            tails.push_back(values[size_t(i)]);
            tailIndex.push_back(i);
        } else {
            tails[size_t(pos)] = values[size_t(i)];
            tailIndex[size_t(pos)] = i;
        }
        // Recorded now because later values can overwrite tailIndex.
        previous[size_t(i)] = pos > 0 ? tailIndex[size_t(pos - 1)] : -1;
    }
    std::vector<bool> keep(values.size(), false);
    // Follows the links back from the end of the longest run; empty input skips the loop.
    for (int i = tailIndex.empty() ? -1 : tailIndex.back(); i >= 0; i = previous[size_t(i)]) keep[size_t(i)] = true;
    return keep;
}

} // namespace

bool DiffableDataSource::Changes::empty() const {
    return deletedSections.empty() && insertedSections.empty() && movedSections.empty() && deletedItems.empty() &&
           insertedItems.empty() && movedItems.empty() && reloadedItems.empty();
}

BatchUpdates DiffableDataSource::Changes::batchUpdates() const {
    // Deletions and move sources are positions before the update, insertions and move targets
    // positions after it.
    BatchUpdates u;
    u.deleteSections(deletedSections);
    u.insertSections(insertedSections);
    for (auto& [from, to] : movedSections) u.moveSection(from, to);
    u.deleteRows(deletedItems);
    u.insertRows(insertedItems);
    for (auto& [from, to] : movedItems) u.moveRow(from, to);
    return u;
}

DiffableDataSource::Changes DiffableDataSource::difference(const DiffableDataSourceSnapshot& from,
                                                           const DiffableDataSourceSnapshot& to) {
    // Sections are settled first, because how an item is classed depends on whether its old and
    // new sections survive.
    Changes c;
    const auto oldSections = from.sectionIdentifiers(), newSections = to.sectionIdentifiers();
    // Sections: gone, new, and among those in both, the ones out of order move.
    std::vector<std::optional<int>> oldToNew(oldSections.size());
    for (int s = 0; s < int(oldSections.size()); ++s) {
        oldToNew[size_t(s)] = to.indexOfSection(oldSections[size_t(s)]);
        if (!oldToNew[size_t(s)]) c.deletedSections.insert(s);
    }
    for (int s = 0; s < int(newSections.size()); ++s)
        if (!from.indexOfSection(newSections[size_t(s)])) c.insertedSections.insert(s);
    {
        // order lists the new positions of surviving sections in their old order. From A B C to C
        // A B it is {1, 2, 0}: A and B form the longest run and stay, and C moves from 2 to 0.
        // Keeping a longest run makes the number of moves as small as possible.
        std::vector<int> order, oldIndex;
        for (int s = 0; s < int(oldSections.size()); ++s)
            if (oldToNew[size_t(s)]) {
                order.push_back(*oldToNew[size_t(s)]);
                oldIndex.push_back(s);
            }
        auto keep = longestIncreasing(order);
        for (size_t i = 0; i < order.size(); ++i)
            if (!keep[i]) c.movedSections.emplace_back(oldIndex[i], order[i]);
    }

    // Items: in a section that survives on both sides, an item present before
    // and after either stays (in order with the others of its section), moves,
    // or is deleted and inserted when its section came or went.
    std::map<int, std::vector<std::pair<int, IndexPath>>> stayingByNewSection; // new section -> (old row, new path)
    for (int s = 0; s < int(oldSections.size()); ++s) {
        const auto& items = from.itemsOfSectionAt(s);
        for (int i = 0; i < int(items.size()); ++i) {
            IndexPath before = IndexPath::forItem(i, s);
            auto after = to.indexPathForItem(items[size_t(i)]);
            if (!oldToNew[size_t(s)]) continue; // goes with its section
            // An item whose new section is inserted arrives with that section, so here it is just
            // a deletion.
            if (!after || c.insertedSections.count(after->section)) {
                c.deletedItems.push_back(before);
                continue;
            }
            // Staying in the same section doesn't yet mean keeping its place; that is decided per
            // section further down. A change between surviving sections is a move in any case.
            if (after->section == *oldToNew[size_t(s)]) stayingByNewSection[after->section].emplace_back(i, *after);
            else c.movedItems.emplace_back(before, *after);
        }
    }
    for (int s = 0; s < int(newSections.size()); ++s) {
        if (c.insertedSections.count(s)) continue; // comes with its section
        const auto& items = to.itemsOfSectionAt(s);
        for (int i = 0; i < int(items.size()); ++i) {
            auto before = from.indexPathForItem(items[size_t(i)]);
            // An item from a deleted section went away with it, so it counts as inserted even
            // though its identifier was there before.
            if (!before || c.deletedSections.count(before->section)) c.insertedItems.push_back(IndexPath::forItem(i, s));
        }
    }
    for (auto& [section, staying] : stayingByNewSection) {
        // Sorted by new path, so that oldRows gives the old rows in their new order; rows that
        // already ascend can stay. Rows 0, 1, 2 reordered to 2, 0, 1 need one move, that of old
        // row 2.
        std::sort(staying.begin(), staying.end(), [](auto& a, auto& b) { return a.second < b.second; });
        std::vector<int> oldRows;
        for (auto& entry : staying) oldRows.push_back(entry.first);
        auto keep = longestIncreasing(oldRows);
        // Has a value here, since the map was filled from sections found in both snapshots.
        auto oldSection = from.indexOfSection(newSections[size_t(section)]);
        for (size_t i = 0; i < staying.size(); ++i)
            if (!keep[i]) c.movedItems.emplace_back(IndexPath::forItem(staying[i].first, *oldSection), staying[i].second);
    }
    // Moves between sections and within a section were collected separately; sorting puts them in
    // one order, by old path first.
    std::sort(c.movedItems.begin(), c.movedItems.end());

    // Reloads: marked items that stay where the update puts them anyway.
    for (auto& id : to.reloadedItemIdentifiers()) {
        auto before = from.indexPathForItem(id);
        // Items that are new, or whose old section is deleted, have no place in the old layout to
        // reload.
        if (!before || c.deletedSections.count(before->section)) continue;
        bool moved = std::any_of(c.movedItems.begin(), c.movedItems.end(), [&](auto& m) { return m.first == *before; });
        bool deleted = std::find(c.deletedItems.begin(), c.deletedItems.end(), *before) != c.deletedItems.end();
        // Reload paths are old positions, like the deletions.
        if (!moved && !deleted) c.reloadedItems.push_back(*before);
    }
    std::sort(c.reloadedItems.begin(), c.reloadedItems.end());
    return c;
}

std::shared_ptr<DiffableDataSource> DiffableDataSource::make(const std::shared_ptr<CollectionView>& collectionView,
                                                             CellProvider cellProvider) {
    // Using the constructor alone leaves the view's data source unset; applySnapshot would then
    // store snapshots without updating the view.
    auto ds = std::make_shared<DiffableDataSource>(collectionView, std::move(cellProvider));
    if (collectionView) collectionView->setDataSource(ds);
    return ds;
}

// The view is held weakly and has to be locked before each use, so this object doesn't keep it
// alive.
DiffableDataSource::DiffableDataSource(const std::shared_ptr<CollectionView>& collectionView, CellProvider cellProvider)
    : m_collectionView(collectionView), m_cellProvider(std::move(cellProvider)) {}

base::Result<void> DiffableDataSource::applySnapshot(DiffableDataSourceSnapshot snapshot, bool,
                                                     std::function<void()> completion) {
    checkMainThread("DiffableDataSource::applySnapshot");
    // Must come before m_snapshot is replaced, as it compares the old content with the new.
    m_lastChanges = difference(m_snapshot, snapshot);
    // The marks have been read by now. Left in place, they would count again in later differences.
    snapshot.clearReloadedItems();
    m_snapshot = std::move(snapshot);
    base::Result<void> result;
    auto view = m_collectionView.lock();
    // If the view is gone or takes its data from another source, the snapshot is still stored, but
    // no changes are sent: they would not match that view's content.
    if (view && view->dataSource().get() == this) {
        // The collection view reads the new counts from here while it checks the update.
        // Inside a batch each call only collects; the batch as a whole is checked at its end.
        result = view->performBatchUpdates([&] {
            (void)view->deleteSections(m_lastChanges.deletedSections);
            (void)view->insertSections(m_lastChanges.insertedSections);
            for (auto& [a, b] : m_lastChanges.movedSections) (void)view->moveSection(a, b);
            (void)view->deleteItemsAtIndexPaths(m_lastChanges.deletedItems);
            (void)view->insertItemsAtIndexPaths(m_lastChanges.insertedItems);
            for (auto& [a, b] : m_lastChanges.movedItems) (void)view->moveItemAtIndexPath(a, b);
        });
    }
    // Posted whatever the batch returned, and even without a view, so it doesn't run inside this
    // call.
    if (completion) postToMainLoop(std::move(completion));
    return result;
}

void DiffableDataSource::applySnapshotUsingReloadData(DiffableDataSourceSnapshot snapshot, std::function<void()> completion) {
    checkMainThread("DiffableDataSource::applySnapshotUsingReloadData");
    // Nothing is compared on this path, so the changes of an earlier apply are cleared rather than
    // left as if they belonged to this one.
    m_lastChanges = Changes{};
    snapshot.clearReloadedItems();
    m_snapshot = std::move(snapshot);
    auto view = m_collectionView.lock();
    if (view && view->dataSource().get() == this) view->reloadData();
    if (completion) postToMainLoop(std::move(completion));
}

bool DiffableDataSource::collectionViewCanMoveItemAtIndexPath(CollectionView&, IndexPath ip) {
    auto id = m_snapshot.itemIdentifierAt(ip);
    // Without a canReorder handler no item can move.
    return id && m_reordering.canReorder && m_reordering.canReorder(*id);
}

void DiffableDataSource::collectionViewMoveItemAtIndexPath(CollectionView&, IndexPath from, IndexPath to) {
    auto id = m_snapshot.itemIdentifierAt(from);
    // Moves stay within one section; an unknown source item or a different target section leaves
    // the snapshot as it is.
    if (!id || from.section != to.section || from.section < 0 || from.section >= m_snapshot.numberOfSections()) return;
    auto items = m_snapshot.itemsOfSectionAt(from.section);
    // The target must be an existing row. Checked before the erase, this also keeps the insert
    // position within the shortened list.
    if (to.item() < 0 || size_t(to.item()) >= items.size()) return;
    const auto initial = m_snapshot;
    // The target row is the final position, so the item is taken out first: moving row 0 of A B C
    // to row 2 leaves B C, then gives B C A.
    items.erase(items.begin() + from.item());
    items.insert(items.begin() + to.item(), *id);
    // Rebuilt section by section in the old order, with the reordered items put in for the one
    // section that changed.
    DiffableDataSourceSnapshot final;
    for (int s = 0; s < initial.numberOfSections(); ++s) {
        const auto section = initial.sectionIdentifiers()[size_t(s)];
        (void)final.appendSections({section});
        (void)final.appendItems(s == from.section ? items : initial.itemsOfSectionAt(s), section);
    }
    // Stored before the handler is called, so a handler that reads this source sees the new order.
    m_snapshot = final;
    if (m_reordering.didReorder) m_reordering.didReorder(initial, final);
}

std::shared_ptr<CollectionViewCell> DiffableDataSource::collectionViewCellForItemAtIndexPath(CollectionView& view,
                                                                                            IndexPath ip) {
    auto id = m_snapshot.itemIdentifierAt(ip);
    // A path outside the snapshot, or a missing provider, gives no cell.
    if (!id || !m_cellProvider) return nullptr;
    return m_cellProvider(view, ip, *id);
}

std::shared_ptr<CollectionReusableView> DiffableDataSource::collectionViewViewForSupplementaryElementOfKind(
    CollectionView& view, const std::string& kind, IndexPath ip) {
    // Headers and footers come straight from their provider, which gets the path and not an
    // identifier; without a provider there are none.
    return m_supplementaryProvider ? m_supplementaryProvider(view, kind, ip) : nullptr;
}

} // namespace ui
