/*
 * Shows a data source's sections and items through a limited window of cells. Item counts are read
 * into m_content on first need, and range checks and layout work from that copy until a reload or
 * an accepted update replaces it. A cell is built when asked for, kept in m_cells by index path,
 * and becomes a subview when visibleCells() puts the window's views in reading order. Reloads,
 * updates and window moves send cells back to m_reusePool, from which the dequeue calls draw them.
 * Selection lives in m_content, and cells mirror it.
 */
#include "ui/CollectionView.h"

#include <algorithm>

#include "ui/MainThread.h"
#include "ui/RefreshControl.h"

namespace ui {

namespace {
// Cells and supplementary views share one pool, so the part before the line break keeps a cell "a"
// apart from a header "a". The word "cell" is thereby taken as a kind: dequeueReusableCell casts
// whatever it finds under such a key.
std::string cellPoolKey(const std::string& reuseIdentifier) { return "cell\n" + reuseIdentifier; }
std::string supplementaryPoolKey(const std::string& kind, const std::string& reuseIdentifier) {
    return kind + "\n" + reuseIdentifier;
}
} // namespace

CollectionView::CollectionView(Rect frame, std::shared_ptr<CollectionViewLayout> layout)
    : ScrollView(frame), m_layout(std::move(layout)) {}

void CollectionView::setCollectionViewLayout(std::shared_ptr<CollectionViewLayout> layout, bool,
                                             std::function<void(bool)> completion) {
    checkMainThread("CollectionView::setCollectionViewLayout");
    m_layout = std::move(layout);
    // Before the first load there are no counts to measure; reloadData() sizes the content then.
    if (m_content.isLoaded()) updateContentSize();
    if (completion) postToMainLoop([completion = std::move(completion)] { completion(true); });
}

void CollectionView::setDataSource(const std::shared_ptr<CollectionViewDataSource>& ds) {
    m_dataSource = ds;
    // The counts came from the former source. Marking them stale makes the next ensureLoaded()
    // read the new one, which also recycles the old cells.
    m_content.invalidate();
}

void CollectionView::setDelegate(const std::shared_ptr<CollectionViewDelegate>& d) {
    m_delegate = d;
    // The same object hears about scrolling through the base class.
    setScrollDelegate(d);
}

// ---- content

std::vector<int> CollectionView::readCounts() {
    // Negative answers count as 0, and without a data source the result is empty, meaning no
    // sections.
    std::vector<int> counts;
    auto ds = dataSource();
    if (!ds) return counts;
    int sections = std::max(0, ds->numberOfSectionsInCollectionView(*this));
    for (int s = 0; s < sections; ++s) counts.push_back(std::max(0, ds->collectionViewNumberOfItemsInSection(*this, s)));
    return counts;
}

void CollectionView::reloadData() {
    setNeedsWindowRedraw();
    checkMainThread("CollectionView::reloadData");
    // The data source is called below and could drop the last owner of this view; this reference
    // keeps it alive until the method ends. The view must therefore be owned by a shared_ptr.
    auto self = shared_from_this();
    // The new counts go in first, since updateContentSize() measures from m_content.
    m_content.load(readCounts());
    recycleViews();
    updateContentSize();
}

void CollectionView::updateContentSize() {
    if (m_layout) setContentSize(m_layout->contentSize(m_content.counts(), frame().size));
}

int CollectionView::numberOfSections() {
    ensureLoaded();
    return m_content.numberOfSections();
}

int CollectionView::numberOfItemsInSection(int section) {
    ensureLoaded();
    return m_content.numberOfItemsInSection(section);
}

std::optional<Rect> CollectionView::frameForItemAtIndexPath(IndexPath ip) {
    ensureLoaded();
    if (!inRange(ip) || !m_layout) return std::nullopt;
    return m_layout->frameForItem(ip, m_content.counts(), frame().size);
}

void CollectionView::registerCell(const std::string& reuseIdentifier, CellFactory factory) {
    m_factories[reuseIdentifier] = std::move(factory);
}

void CollectionView::registerSupplementaryView(const std::string& kind, const std::string& reuseIdentifier,
                                               SupplementaryFactory factory) {
    m_supplementaryFactories[{kind, reuseIdentifier}] = std::move(factory);
}

std::shared_ptr<CollectionViewCell> CollectionView::dequeueReusableCell(const std::string& reuseIdentifier,
                                                                    IndexPath indexPath) {
    std::shared_ptr<CollectionReusableView> view;
    // Asks the pool for the very cell this place had before. After a reload of items 0, 1 and 2,
    // each gets its own cell back, whereas a plain pop might give item 0 the cell of item 2. The
    // note is used once, then erased.
    if (auto last = m_recycledFrom.find(indexPath); last != m_recycledFrom.end()) {
        view = m_reusePool.take(cellPoolKey(reuseIdentifier), last->second);
        m_recycledFrom.erase(last);
    }
    // Reached when the place has no note, or its former cell is not in the pool under this
    // identifier; another pooled cell with the same identifier will do.
    if (!view) view = m_reusePool.pop(cellPoolKey(reuseIdentifier));
    if (view) {
        auto cell = std::static_pointer_cast<CollectionViewCell>(view);
        // Clears what the last item left behind; cellForItemAtIndexPath() sets the selection again
        // from m_content.
        cell->setSelected(false);
        cell->prepareForReuse();
        return cell;
    }
    // An empty factory, or one that returns null, falls through to the plain cell, so the caller
    // gets a cell in any case.
    if (auto it = m_factories.find(reuseIdentifier); it != m_factories.end() && it->second)
        if (auto cell = it->second(reuseIdentifier)) return cell;
    return std::make_shared<CollectionViewCell>(reuseIdentifier);
}

// The index path is ignored: no place is remembered for these views, and one with the same kind
// and identifier serves any section.
std::shared_ptr<CollectionReusableView> CollectionView::dequeueReusableSupplementaryView(
    const std::string& kind, const std::string& reuseIdentifier, IndexPath) {
    if (auto view = m_reusePool.pop(supplementaryPoolKey(kind, reuseIdentifier))) {
        view->prepareForReuse();
        return view;
    }
    if (auto it = m_supplementaryFactories.find({kind, reuseIdentifier});
        it != m_supplementaryFactories.end() && it->second)
        if (auto view = it->second(reuseIdentifier)) return view;
    return std::make_shared<CollectionReusableView>(reuseIdentifier);
}

// Sends the built cells and supplementary views to the pool and leaves both maps empty. The notes
// in m_recycledFrom are dropped once they pass 4 * 500 = 2000, before new ones are added; losing
// them costs just the preference for the same cell.
void CollectionView::recycleViews() {
    // Bounded: a long scroll leaves a trail of places no item comes back to.
    if (m_recycledFrom.size() > 4 * std::size_t(kMaxVisibleItems)) m_recycledFrom.clear();
    for (auto& [ip, cell] : m_cells) {
        cell->removeFromSuperview();
        // A pooled cell belongs to no place, so it must not go on naming this view as its
        // collection.
        cell->m_collection = nullptr;
        m_recycledFrom[ip] = cell.get();
        // Filed under the cell's own identifier, which need not be the one the data source asked
        // for.
        m_reusePool.push(cellPoolKey(cell->reuseIdentifier()), cell);
    }
    m_cells.clear();
    for (auto& [key, view] : m_supplementary) {
        view->removeFromSuperview();
        m_reusePool.push(supplementaryPoolKey(key.first, view->reuseIdentifier()), view);
    }
    m_supplementary.clear();
}

// Returns the cell already standing at the place or has the data source build one. The cell gets
// its frame here but is not yet a subview; refreshSubviews() sees to that.
std::shared_ptr<CollectionViewCell> CollectionView::cellForItemAtIndexPath(IndexPath ip) {
    checkMainThread("CollectionView::cellForItemAtIndexPath");
    ensureLoaded();
    if (!inRange(ip)) return nullptr;
    if (auto it = m_cells.find(ip); it != m_cells.end()) return it->second;
    auto ds = dataSource();
    if (!ds) return nullptr;
    auto self = shared_from_this();
    auto cell = ds->collectionViewCellForItemAtIndexPath(*this, ip);
    if (!cell) {
        // The platform stops the app here; an empty item is the safer answer.
        warn("collection data source gave no cell for item " + ip.description());
        cell = std::make_shared<CollectionViewCell>();
    }
    // A data source may hand out a cell it already placed elsewhere; it stands at one place only.
    for (auto it = m_cells.begin(); it != m_cells.end(); ++it)
        if (it->second == cell) {
            m_cells.erase(it);
            break;
        }
    cell->m_collection = this;
    // The cell may come from another item, so its state is taken from the selection kept by index
    // path.
    cell->setSelected(m_content.selected().count(ip) > 0);
    if (m_layout) cell->setFrame(m_layout->frameForItem(ip, m_content.counts(), frame().size));
    // Stored before the delegate hears of it, so that a delegate asking for this item's cell or
    // index path finds this one instead of causing a second build.
    m_cells[ip] = cell;
    if (auto d = delegate()) d->collectionViewWillDisplayCell(*this, *cell, ip);
    return cell;
}

std::optional<IndexPath> CollectionView::indexPathForCell(const CollectionViewCell& cell) const {
    for (auto& [ip, c] : m_cells)
        if (c.get() == &cell) return ip;
    return std::nullopt;
}

std::shared_ptr<CollectionReusableView> CollectionView::supplementaryViewForElementKind(const std::string& kind,
                                                                                        IndexPath ip) {
    ensureLoaded();
    // Just the section is checked and used as the key; the item part of the path goes to the data
    // source but does not tell views apart.
    if (!m_content.sectionInRange(ip.section)) return nullptr;
    if (auto it = m_supplementary.find({kind, ip.section}); it != m_supplementary.end()) return it->second;
    auto ds = dataSource();
    if (!ds) return nullptr;
    auto view = ds->collectionViewViewForSupplementaryElementOfKind(*this, kind, ip);
    // A null answer is not stored, so the data source is asked again next time.
    if (view) m_supplementary[{kind, ip.section}] = view;
    return view;
}

std::vector<IndexPath> CollectionView::indexPathsForVisibleItems() {
    ensureLoaded();
    return m_content.indexPaths(firstShownItem(), m_shownCount);
}

bool CollectionView::isTruncated() {
    ensureLoaded();
    return firstShownItem() > 0 || m_content.exceeds(m_shownCount);
}

long CollectionView::totalNumberOfItems() {
    ensureLoaded();
    long total = 0;
    for (int c : m_content.counts()) total += c;
    return total;
}

long CollectionView::firstShownItem() {
    // Holds the window inside the items without changing m_firstShown. With 300 items, a window of
    // 120 and a wish to start at 250, the result is min(250, 180) = 180; with 50 items it is 0. If
    // items are added later, the window can move back towards 250.
    return std::clamp(m_firstShown, 0L, std::max(0L, totalNumberOfItems() - m_shownCount));
}

void CollectionView::setShownItems(long first, int count) {
    checkMainThread("CollectionView::setShownItems");
    count = std::clamp(count, 1, kMaxVisibleItems);
    first = std::max(0L, first);
    // Compared after clamping, so a drawer repeating the same window causes no redraw.
    if (first == m_firstShown && count == m_shownCount) return;
    m_firstShown = first;
    m_shownCount = count;
    // Cells that left the window go back to the reuse pool; the others stay.
    ensureLoaded();
    auto shown = m_content.indexPaths(firstShownItem(), m_shownCount);
    std::set<IndexPath> keep(shown.begin(), shown.end());
    for (auto it = m_cells.begin(); it != m_cells.end();) {
        if (keep.count(it->first)) {
            ++it;
            continue;
        }
        // The pointer is moved out before the erase, because the cell is still needed for
        // detaching and for its pool key.
        auto cell = std::move(it->second);
        it = m_cells.erase(it);
        cell->removeFromSuperview();
        cell->m_collection = nullptr;
        m_reusePool.push(cellPoolKey(cell->reuseIdentifier()), cell);
    }
    setNeedsWindowRedraw();
}

std::vector<std::shared_ptr<CollectionViewCell>> CollectionView::visibleCells() {
    std::vector<std::shared_ptr<CollectionViewCell>> out;
    // Cells are built before refreshSubviews() runs, as that method places cells found in m_cells
    // and builds none.
    const auto shown = indexPathsForVisibleItems();
    out.reserve(shown.size());
    for (auto& ip : shown)
        if (auto cell = cellForItemAtIndexPath(ip)) out.push_back(cell);
    refreshSubviews();
    return out;
}

void CollectionView::refreshSubviews() {
    std::vector<std::shared_ptr<View>> wanted;
    // Sections whose items meet the window, and empty ones at its place.
    const long first = firstShownItem(), end = first + m_shownCount;
    long start = 0;
    const auto& counts = m_content.counts();
    // `start` is the position of the section's first item counted across sections. The test is <=
    // so that an empty section exactly at the window's end still shows its header and footer.
    for (int s = 0; s < int(counts.size()) && start <= end; ++s) {
        const long items = counts[size_t(s)];
        const bool inWindow = items > 0 ? start < end && start + items > first : start >= first;
        if (inWindow) {
            if (auto h = supplementaryViewForElementKind(kElementKindSectionHeader, {s, 0})) wanted.push_back(h);
            // With sections of 100, 50 and 200 items and a window from 120 up to 240, the second
            // section starts at 100 and gives items 20 to 49, the third starts at 150 and gives 0
            // to 89: 120 in all.
            for (long i = std::max(0L, first - start); i < items && start + i < end; ++i)
                if (auto it = m_cells.find({s, int(i)}); it != m_cells.end()) wanted.push_back(it->second);
            if (auto f = supplementaryViewForElementKind(kElementKindSectionFooter, {s, 0})) wanted.push_back(f);
        }
        start += items;
    }
    // Every look at the visible cells (each drawing of the collection) comes
    // here, and nearly always finds the window's views in place: adding each
    // again would move every cell along the list, lay the collection out
    // anew and tell the window of a change once per cell. The order left is
    // the one the adding gives: the refresh control, then the wanted views.
    {
        const auto& subs = subviews();
        const View* refresh = refreshControl().get();
        // A refresh control at the front is skipped in the comparison, as it is not among the
        // wanted views.
        size_t at = !subs.empty() && refresh && subs.front().get() == refresh ? 1 : 0;
        bool inPlace = subs.size() - at == wanted.size();
        for (size_t i = 0; inPlace && i < wanted.size(); ++i) inPlace = subs[at + i] == wanted[i];
        if (inPlace) return;
    }
    // Walks a copy, because removing a view changes the list being read.
    for (auto& sub : std::vector<std::shared_ptr<View>>(subviews()))
        if (sub != refreshControl() && std::find(wanted.begin(), wanted.end(), sub) == wanted.end())
            sub->removeFromSuperview();
    for (auto& v : wanted) addSubview(v);
}

// ---- updates

base::Result<void> CollectionView::performBatchUpdates(const std::function<void()>& updates,
                                                       std::function<void(bool)> completion) {
    // Calls made inside `updates` are gathered through single() and applied together afterwards,
    // so the data source may change in steps as long as its counts are right when the block ends.
    m_content.beginUpdates();
    if (updates) updates();
    base::Result<void> result;
    if (auto collected = m_content.endUpdates()) result = apply(std::move(*collected));
    // The outcome is captured now and the completion posted, so it runs after this call has
    // returned.
    if (completion) postToMainLoop([completion = std::move(completion), ok = result.ok()] { completion(ok); });
    return result;
}

base::Result<void> CollectionView::apply(BatchUpdates updates) {
    setNeedsWindowRedraw();
    checkMainThread("CollectionView::performBatchUpdates");
    auto self = shared_from_this();
    if (!m_content.isLoaded()) {
        // Nothing was shown yet: the first load reads the data source as it is now.
        reloadData();
        return {};
    }
    // Checks the updates against both the counts held so far and those the data source gives now.
    auto valid = m_content.apply(updates, readCounts());
    if (!valid) {
        warn("collection update refused: " + valid.error().failureReason());
        // After a refusal the data source is taken as the truth; the caller still receives the
        // error.
        reloadData();
        return valid;
    }
    // All cells go back, not just the changed ones; m_recycledFrom lets places ask for their
    // former cell when they are built again.
    recycleViews();
    updateContentSize();
    return {};
}

base::Result<void> CollectionView::single(const std::function<void(BatchUpdates&)>& op) {
    // Inside a batch the operation is merely recorded and success returned; a mismatch shows up in
    // the result of performBatchUpdates(). Outside one it becomes a batch of its own.
    if (m_content.collect(op)) return {};
    BatchUpdates updates;
    op(updates);
    return apply(std::move(updates));
}

// Outside a batch the data source must already hold the change: inserting one item into a section
// of 3 requires it to answer 4 by now.
base::Result<void> CollectionView::insertItemsAtIndexPaths(const std::vector<IndexPath>& items) {
    return single([&](BatchUpdates& u) { u.insertRows(items); });
}
base::Result<void> CollectionView::deleteItemsAtIndexPaths(const std::vector<IndexPath>& items) {
    return single([&](BatchUpdates& u) { u.deleteRows(items); });
}
// A reload leaves the counts as they are, so the data source must still report the same number of
// items.
base::Result<void> CollectionView::reloadItemsAtIndexPaths(const std::vector<IndexPath>& items) {
    return single([&](BatchUpdates& u) { u.reloadRows(items); });
}
base::Result<void> CollectionView::moveItemAtIndexPath(IndexPath from, IndexPath to) {
    return single([&](BatchUpdates& u) { u.moveRow(from, to); });
}
base::Result<void> CollectionView::insertSections(const std::set<int>& sections) {
    return single([&](BatchUpdates& u) { u.insertSections(sections); });
}
base::Result<void> CollectionView::deleteSections(const std::set<int>& sections) {
    return single([&](BatchUpdates& u) { u.deleteSections(sections); });
}
base::Result<void> CollectionView::reloadSections(const std::set<int>& sections) {
    return single([&](BatchUpdates& u) { u.reloadSections(sections); });
}
base::Result<void> CollectionView::moveSection(int from, int to) {
    return single([&](BatchUpdates& u) { u.moveSection(from, to); });
}

// ---- selection

void CollectionView::setAllowsMultipleSelection(bool on) {
    m_allowsMultiple = on;
    // Leaving multiple selection keeps only the first selected item.
    const auto& selected = m_content.selected();
    // The set is ordered, so the item kept is the one with the lowest index path, not the one
    // chosen first. The rest are copied because deselecting erases from the set.
    if (!on && selected.size() > 1)
        for (auto& s : std::set<IndexPath>(std::next(selected.begin()), selected.end())) deselectItemAtIndexPath(s);
}

void CollectionView::selectItemAtIndexPath(std::optional<IndexPath> ip, bool animated,
                                           CollectionViewScrollPosition position) {
    setNeedsWindowRedraw();
    ensureLoaded();
    if (!ip) {
        // Copied for the same reason: deselectItemAtIndexPath() erases from the set being walked.
        for (auto& s : std::set<IndexPath>(m_content.selected())) deselectItemAtIndexPath(s);
        return;
    }
    if (!inRange(*ip) || !m_allowsSelection) return;
    if (!m_allowsMultiple)
        for (auto& s : std::set<IndexPath>(m_content.selected()))
            if (s != *ip) deselectItemAtIndexPath(s);
    m_content.selected().insert(*ip);
    // An item without a built cell needs nothing more; its cell picks up the selection when it is
    // made.
    if (auto it = m_cells.find(*ip); it != m_cells.end()) it->second->setSelected(true);
    if (position != CollectionViewScrollPosition::None) scrollToItemAtIndexPath(*ip, position, animated);
}

void CollectionView::deselectItemAtIndexPath(IndexPath ip, bool) {
    setNeedsWindowRedraw();
    m_content.selected().erase(ip);
    if (auto it = m_cells.find(ip); it != m_cells.end()) it->second->setSelected(false);
}

bool CollectionView::canMoveItem(IndexPath ip) {
    ensureLoaded();
    auto ds = dataSource();
    return ds && inRange(ip) && ds->collectionViewCanMoveItemAtIndexPath(*this, ip);
}

bool CollectionView::moveItemByUser(IndexPath from, IndexPath to) {
    checkMainThread("CollectionView::moveItemByUser");
    // Staying within one section keeps the counts unchanged, and `to` must be an existing place,
    // so one past the last item is refused.
    if (!canMoveItem(from) || !inRange(to) || from == to || from.section != to.section) return false;
    auto self = shared_from_this();
    // The data source reorders first, since the reload then reads from it.
    if (auto ds = dataSource()) ds->collectionViewMoveItemAtIndexPath(*this, from, to);
    reloadData();
    return true;
}

bool CollectionView::tapItem(IndexPath ip) {
    setNeedsWindowRedraw();
    checkMainThread("CollectionView::tapItem");
    ensureLoaded();
    if (!inRange(ip) || !m_allowsSelection) return false;
    auto self = shared_from_this();
    // Held for the whole tap, so the questions and the reports go to the same delegate even if it
    // is replaced midway.
    auto d = delegate();
    if (d && !d->collectionViewShouldHighlightItemAtIndexPath(*this, ip)) return false;
    if (m_allowsMultiple && m_content.selected().count(ip)) {
        if (d && !d->collectionViewShouldDeselectItemAtIndexPath(*this, ip)) return false;
        deselectItemAtIndexPath(ip);
        if (d) d->collectionViewDidDeselectItemAtIndexPath(*this, ip);
        return true;
    }
    // Asked before other items are deselected, so a refusal leaves the selection as it was.
    if (d && !d->collectionViewShouldSelectItemAtIndexPath(*this, ip)) return false;
    if (!m_allowsMultiple)
        for (auto& s : std::set<IndexPath>(m_content.selected()))
            if (s != ip) {
                // The state changes before the delegate is told, so a delegate reading the
                // selection sees this item gone.
                deselectItemAtIndexPath(s);
                if (d) d->collectionViewDidDeselectItemAtIndexPath(*this, s);
            }
    // With single selection, a tap on the selected item also arrives here: the set stays the same,
    // but the delegate is told and the result is true.
    m_content.selected().insert(ip);
    if (auto it = m_cells.find(ip); it != m_cells.end()) it->second->setSelected(true);
    if (d) d->collectionViewDidSelectItemAtIndexPath(*this, ip);
    return true;
}

void CollectionView::scrollToItemAtIndexPath(IndexPath ip, CollectionViewScrollPosition position, bool animated) {
    auto target = frameForItemAtIndexPath(ip);
    if (!target) return;
    const Size view = frame().size;
    const Size content = contentSize();
    Point offset = contentOffset();
    using P = CollectionViewScrollPosition;
    switch (position) {
    case P::Top: offset.y = target->y(); break;
    // An item at y 500 and 100 high in a view 400 high gives 500 + 50 - 200 = 350.
    case P::CenteredVertically: offset.y = target->y() + target->height() / 2 - view.height / 2; break;
    case P::Bottom: offset.y = target->y() + target->height() - view.height; break;
    case P::Left: offset.x = target->x(); break;
    case P::CenteredHorizontally: offset.x = target->x() + target->width() / 2 - view.width / 2; break;
    case P::Right: offset.x = target->x() + target->width() - view.width; break;
    // An item already in view leaves the offset alone. With the offset at 0 and a view 400 high,
    // an item from 500 to 600 ends below the view and gives 600 - 400 = 200.
    case P::None:
        // Just into view: the nearest edge.
        if (target->y() < offset.y) offset.y = target->y();
        else if (target->y() + target->height() > offset.y + view.height) offset.y = target->y() + target->height() - view.height;
        if (target->x() < offset.x) offset.x = target->x();
        else if (target->x() + target->width() > offset.x + view.width) offset.x = target->x() + target->width() - view.width;
        break;
    }
    // The limit turns negative when the content is smaller than the view, so the max with 0 must
    // come last. For content 1000 high and a view of 400, an offset of 900 becomes 600.
    offset.x = std::max(0.0, std::min(offset.x, content.width - view.width));
    offset.y = std::max(0.0, std::min(offset.y, content.height - view.height));
    setContentOffset(offset, animated);
}

} // namespace ui
