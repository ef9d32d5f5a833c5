#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/Result.h"
#include "ui/BatchUpdates.h"
#include "ui/CollectionViewCell.h"
#include "ui/CollectionViewDataSource.h"
#include "ui/CollectionViewDelegate.h"
#include "ui/CollectionViewLayout.h"
#include "ui/IndexPath.h"
#include "ui/ReuseQueue.h"
#include "ui/ScrollView.h"
#include "ui/SectionedContent.h"

namespace ui {

enum class CollectionViewScrollPosition { None, Top, CenteredVertically, Bottom, Left, CenteredHorizontally, Right };

// Sections of items whose cells a data source builds, placed by a layout. Like
// a table it keeps the item counts it last read and checks updates against
// them (see BatchUpdates); an inconsistent update is an error and the view
// reloads from its data source. Cells are built when asked for and then stand
// as subviews in reading order, each section's header first.
class CollectionView : public ScrollView {
public:
    using CellFactory = std::function<std::shared_ptr<CollectionViewCell>(const std::string& reuseIdentifier)>;
    using SupplementaryFactory = std::function<std::shared_ptr<CollectionReusableView>(const std::string& reuseIdentifier)>;
    static constexpr const char* kElementKindSectionHeader = "sectionHeader";
    static constexpr const char* kElementKindSectionFooter = "sectionFooter";
    static constexpr int kMaxVisibleItems = 500;
    // The window before a drawer says what it shows: a screen of tiles on a
    // large display, not the most a window may hold, which a drawer asks for
    // only when it shows that many.
    static constexpr int kDefaultShownItems = 120;

    CollectionView(Rect frame, std::shared_ptr<CollectionViewLayout> layout);
    const char* typeName() const override { return "CollectionView"; }

    const std::shared_ptr<CollectionViewLayout>& collectionViewLayout() const { return m_layout; }
    // A new layout places the items at once; the completion runs on the next turn.
    void setCollectionViewLayout(std::shared_ptr<CollectionViewLayout> layout, bool animated = false,
                                 std::function<void(bool)> completion = {});

    std::shared_ptr<CollectionViewDataSource> dataSource() const { return m_dataSource.lock(); }
    void setDataSource(const std::shared_ptr<CollectionViewDataSource>& ds);
    std::shared_ptr<CollectionViewDelegate> delegate() const { return m_delegate.lock(); }
    void setDelegate(const std::shared_ptr<CollectionViewDelegate>& d);

    // Cells and supplementary views.
    void registerCell(const std::string& reuseIdentifier, CellFactory factory);
    void registerSupplementaryView(const std::string& kind, const std::string& reuseIdentifier,
                                   SupplementaryFactory factory);
    // Always a cell: a reused one, a registered one, or a plain cell when nothing is registered.
    std::shared_ptr<CollectionViewCell> dequeueReusableCell(const std::string& reuseIdentifier, IndexPath indexPath);
    std::shared_ptr<CollectionReusableView> dequeueReusableSupplementaryView(const std::string& kind,
                                                                             const std::string& reuseIdentifier,
                                                                             IndexPath indexPath);
    std::shared_ptr<CollectionViewCell> cellForItemAtIndexPath(IndexPath indexPath);
    std::optional<IndexPath> indexPathForCell(const CollectionViewCell& cell) const;
    // The header or footer of a section (index path {section, 0}); null when the data source gives none.
    std::shared_ptr<CollectionReusableView> supplementaryViewForElementKind(const std::string& kind, IndexPath indexPath);
    // Items shown, in order: the window of items (below), at most kMaxVisibleItems.
    std::vector<IndexPath> indexPathsForVisibleItems();
    std::vector<std::shared_ptr<CollectionViewCell>> visibleCells();
    // Cells are built for a window of items only, however many there are:
    // `count` items from item `first`, counting across sections. A drawer
    // moves the window to what it shows (a front end as its page scrolls).
    // The count is kept within 1...kMaxVisibleItems; when the items end
    // before the window does, the window ends with the last item.
    void setShownItems(long first, int count);
    // The first item of the window as it applies now, and its size.
    long firstShownItem();
    int shownItemCount() const { return m_shownCount; }
    // Items of all sections.
    long totalNumberOfItems();
    // True when items lie outside the window.
    bool isTruncated();

    // Content.
    void reloadData();
    int numberOfSections();
    int numberOfItemsInSection(int section);
    // Where the layout places an item; none for an item that does not exist.
    std::optional<Rect> frameForItemAtIndexPath(IndexPath indexPath);

    // Updates: each returns an error when the data source's new counts do not match.
    base::Result<void> performBatchUpdates(const std::function<void()>& updates,
                                           std::function<void(bool)> completion = {});
    base::Result<void> insertItemsAtIndexPaths(const std::vector<IndexPath>& items);
    base::Result<void> deleteItemsAtIndexPaths(const std::vector<IndexPath>& items);
    base::Result<void> reloadItemsAtIndexPaths(const std::vector<IndexPath>& items);
    base::Result<void> moveItemAtIndexPath(IndexPath from, IndexPath to);
    base::Result<void> insertSections(const std::set<int>& sections);
    base::Result<void> deleteSections(const std::set<int>& sections);
    base::Result<void> reloadSections(const std::set<int>& sections);
    base::Result<void> moveSection(int from, int to);

    // Selection.
    bool allowsSelection() const { return m_allowsSelection; }
    void setAllowsSelection(bool on) { m_allowsSelection = on; }
    bool allowsMultipleSelection() const { return m_allowsMultiple; }
    void setAllowsMultipleSelection(bool on);
    std::vector<IndexPath> indexPathsForSelectedItems() const {
        return {m_content.selected().begin(), m_content.selected().end()};
    }
    // In code: no delegate calls. None clears the selection.
    void selectItemAtIndexPath(std::optional<IndexPath> indexPath, bool animated = false,
                               CollectionViewScrollPosition position = CollectionViewScrollPosition::None);
    void deselectItemAtIndexPath(IndexPath indexPath, bool animated = false);
    // A tap on an item: asks and tells the delegate; with multiple selection a
    // tap on a selected item deselects it. False when nothing changed.
    bool tapItem(IndexPath indexPath);
    // Whether the data source lets the user move the item.
    bool canMoveItem(IndexPath indexPath);
    // The user moved an item within its section (a drag, or the page's move
    // buttons): the data source takes the new order and the view reads it.
    // False when the item may not move or the place does not exist.
    bool moveItemByUser(IndexPath from, IndexPath to);

    // Scrolls so the item's frame stands at `position` (None: just into view), within the content.
    void scrollToItemAtIndexPath(IndexPath indexPath, CollectionViewScrollPosition position, bool animated);

    // Inside performBatchUpdates: the update being collected.
    bool isUpdating() const { return m_content.isUpdating(); }

private:
    bool inRange(IndexPath ip) const { return m_content.inRange(ip); }
    std::vector<int> readCounts();
    void ensureLoaded() {
        if (!m_content.isLoaded()) reloadData();
    }
    base::Result<void> apply(BatchUpdates updates);
    base::Result<void> single(const std::function<void(BatchUpdates&)>& op);
    void recycleViews();
    void refreshSubviews();
    void updateContentSize();

    std::shared_ptr<CollectionViewLayout> m_layout;
    std::weak_ptr<CollectionViewDataSource> m_dataSource;
    std::weak_ptr<CollectionViewDelegate> m_delegate;
    SectionedContent m_content;
    std::map<std::string, CellFactory> m_factories;
    std::map<std::pair<std::string, std::string>, SupplementaryFactory> m_supplementaryFactories;
    ReuseQueue<CollectionReusableView> m_reusePool;
    std::map<IndexPath, std::shared_ptr<CollectionViewCell>> m_cells;
    // The cell each place had when its cells last went back to the pool:
    // the place asks for it first, so that an update that leaves an item
    // where it was draws it in the same cell (compared, never followed).
    std::map<IndexPath, const CollectionReusableView*> m_recycledFrom;
    std::map<std::pair<std::string, int>, std::shared_ptr<CollectionReusableView>> m_supplementary;
    bool m_allowsSelection = true;
    bool m_allowsMultiple = false;
    long m_firstShown = 0;
    int m_shownCount = kDefaultShownItems;
};

} // namespace ui
