/*
 * Shows a data source's rows through a limited window of rows and sections, so a long table has
 * few live views. m_content keeps the counts, the selection and the open update batch; m_cells
 * holds the built cells by index path, and cells taken out go to m_reusePool. Content changes only
 * recycle cells and request a redraw; visibleCells() then builds the missing ones, and
 * refreshSubviews() brings the view tree in line. Taps and edits by the user consult the delegate
 * and data source, while selection from code does so for neither.
 */
#include "ui/TableView.h"

#include <algorithm>

#include "ui/ContextualAction.h"
#include "ui/MainThread.h"
#include "ui/RefreshControl.h"
#include "ui/SwipeActionsConfiguration.h"

namespace ui {

TableView::TableView(TableViewStyle style, Rect frame) : ScrollView(frame), m_style(style) {}

void TableView::setDataSource(const std::shared_ptr<TableViewDataSource>& ds) {
    m_dataSource = ds;
    // The counts were read from the previous source and say nothing about the new one.
    m_content.invalidate();
}

void TableView::setDelegate(const std::shared_ptr<TableViewDelegate>& d) {
    m_delegate = d;
    // One object serves both roles, so a scroll delegate set earlier is replaced here.
    setScrollDelegate(d);
}

// ---- content

std::vector<int> TableView::readCounts() {
    std::vector<int> counts;
    auto ds = dataSource();
    if (!ds) return counts;
    int sections = std::max(0, ds->numberOfSectionsInTableView(*this));
    // A negative count becomes zero and the section keeps its place: answers of 3, -1 and 2 give
    // {3, 0, 2}, so later section numbers do not shift.
    for (int s = 0; s < sections; ++s) counts.push_back(std::max(0, ds->tableViewNumberOfRowsInSection(*this, s)));
    return counts;
}

void TableView::reloadData() {
    setNeedsWindowRedraw();
    checkMainThread("TableView::reloadData");
    // Holds the table through the callbacks below, which may release its last other owner. The
    // table must therefore be owned by a shared_ptr.
    auto self = shared_from_this();
    // All counts are read before the old ones are replaced, and the cells go last, since their
    // paths refer to the old content.
    m_content.load(readCounts());
    recycleCells();
}

int TableView::numberOfSections() {
    ensureLoaded();
    return m_content.numberOfSections();
}

int TableView::numberOfRowsInSection(int section) {
    ensureLoaded();
    return m_content.numberOfItemsInSection(section);
}

void TableView::registerCell(const std::string& reuseIdentifier, CellFactory factory) {
    m_factories[reuseIdentifier] = std::move(factory);
}

// Tries the pool, then the registered factory, and gives null when neither has a cell. Only a
// pooled cell is reset; the selection is cleared first, so prepareForReuse() runs on an unselected
// cell.
std::shared_ptr<TableViewCell> TableView::dequeueReusableCell(const std::string& reuseIdentifier) {
    if (auto cell = m_reusePool.pop(reuseIdentifier)) {
        cell->setSelected(false);
        cell->prepareForReuse();
        return cell;
    }
    auto it = m_factories.find(reuseIdentifier);
    if (it != m_factories.end() && it->second) return it->second(reuseIdentifier);
    return nullptr;
}

std::shared_ptr<TableViewCell> TableView::dequeueReusableCell(const std::string& reuseIdentifier, IndexPath indexPath) {
    // A row rebuilt at the same path gets its former cell back if the pool still has it, which
    // spares the view tree a change. The entry is good for one try and is erased even when that
    // cell is gone.
    if (auto last = m_recycledFrom.find(indexPath); last != m_recycledFrom.end()) {
        const TableViewCell* own = last->second;
        m_recycledFrom.erase(last);
        if (auto cell = m_reusePool.take(reuseIdentifier, own)) {
            cell->setSelected(false);
            cell->prepareForReuse();
            return cell;
        }
    }
    if (auto cell = dequeueReusableCell(reuseIdentifier)) return cell;
    // Unlike the overload without a path, this one does not return null for an unregistered
    // identifier: a plain default cell stands in.
    return std::make_shared<TableViewCell>(TableViewCellStyle::Default, reuseIdentifier);
}

void TableView::recycleCells() {
    recycleCellsIf([](const IndexPath&) { return true; });
    // Header views have no reuse pool; they are released and the delegate is asked again when they
    // are next needed.
    for (auto& [s, v] : m_headerViews) v->removeFromSuperview();
    m_headerViews.clear();
}

void TableView::recycleCellsIf(const std::function<bool(const IndexPath&)>& leaves) {
    // Bounded: a long scroll leaves a trail of places no row comes back to.
    if (m_recycledFrom.size() > 4 * std::size_t(kMaxVisibleRows)) m_recycledFrom.clear();
    for (auto it = m_cells.begin(); it != m_cells.end();) {
        if (!leaves(it->first)) {
            ++it;
            continue;
        }
        // Both the path and the cell are taken out before the erase, which destroys the map entry
        // holding them.
        const IndexPath ip = it->first;
        auto cell = std::move(it->second);
        it = m_cells.erase(it);
        cell->removeFromSuperview();
        // A cell without an identifier could not be asked for again, so the table just lets go of
        // it.
        if (!cell->reuseIdentifier().empty()) {
            m_recycledFrom[ip] = cell.get();
            m_reusePool.push(cell->reuseIdentifier(), cell);
        }
    }
}

// Returns the built cell when there is one, otherwise has the data source make it. Null means the
// row is out of range or there is no data source.
std::shared_ptr<TableViewCell> TableView::cellForRowAtIndexPath(IndexPath ip) {
    checkMainThread("TableView::cellForRowAtIndexPath");
    ensureLoaded();
    if (!inRange(ip)) return nullptr;
    if (auto it = m_cells.find(ip); it != m_cells.end()) return it->second;
    auto ds = dataSource();
    if (!ds) return nullptr;
    auto self = shared_from_this();
    auto cell = ds->tableViewCellForRowAtIndexPath(*this, ip);
    if (!cell) {
        // The platform stops the app here; an empty row is the safer answer.
        warn("table data source gave no cell for row " + ip.description());
        cell = std::make_shared<TableViewCell>();
    }
    cell->m_table = this;
    // The selection lives in m_content, not in the cells. A dequeued cell arrives unselected and
    // takes the state of its new row here.
    cell->setSelected(m_content.selected().count(ip) > 0);
    cell->setEditing(m_editing);
    // The cell takes the table's width but keeps its own height. Before the table has a width, the
    // cell's frame is left alone.
    if (frame().width() > 0) cell->setFrame(Rect(0, 0, frame().width(), cell->frame().height()));
    // Stored before the delegate is told, so a lookup of this row or cell from the callback finds
    // it instead of building a second one.
    m_cells[ip] = cell;
    if (auto d = delegate()) d->tableViewWillDisplayCell(*this, *cell, ip);
    return cell;
}

std::optional<IndexPath> TableView::indexPathForCell(const TableViewCell& cell) const {
    // Only built cells are searched; one that was recycled no longer has a path.
    for (auto& [ip, c] : m_cells)
        if (c.get() == &cell) return ip;
    return std::nullopt;
}

std::vector<IndexPath> TableView::indexPathsForVisibleRows() {
    ensureLoaded();
    auto rows = m_content.indexPaths(firstShownRow(), m_shownCount);
    const long firstSection = firstShownSection(), endSection = firstSection + m_shownSectionCount;
    // Rows are first chosen by their position in the whole table, then cut to the section window,
    // so fewer than m_shownCount may remain. With sections of 3 and 4 rows, rows 0 to 4 and only
    // section 1 shown, {1, 0} and {1, 1} are left.
    std::erase_if(rows, [&](const IndexPath& ip) { return ip.section < firstSection || ip.section >= endSection; });
    return rows;
}

bool TableView::isTruncated() {
    ensureLoaded();
    return firstShownRow() > 0 || m_content.exceeds(m_shownCount) || firstShownSection() > 0 ||
           m_content.numberOfSections() > m_shownSectionCount;
}

long TableView::firstShownSection() {
    ensureLoaded();
    // The requested start is limited when read, not when stored, so it adapts as the table shrinks
    // or grows. With 10 sections, a window of 4 and a request for 8, the first shown is 6.
    return std::clamp(m_firstShownSection, 0L, std::max(0L, long(m_content.numberOfSections()) - m_shownSectionCount));
}

bool TableView::isSectionShown(int section) {
    const long first = firstShownSection();
    return section >= first && section < first + m_shownSectionCount;
}

double TableView::heightForHeaderInSection(int section) {
    auto d = delegate();
    auto h = d ? d->tableViewHeightForHeaderInSection(*this, section) : std::nullopt;
    // Only a missing answer falls back to the table's height; a delegate that answers 0 gets 0.
    return h.value_or(m_sectionHeaderHeight);
}

void TableView::setShownSections(long first, int count) {
    checkMainThread("TableView::setShownSections");
    count = std::clamp(count, 1, kMaxVisibleSections);
    first = std::max(0L, first);
    if (first == m_firstShownSection && count == m_shownSectionCount) return;
    // Both fields must be written before the clean-up below, because isSectionShown() reads them.
    m_firstShownSection = first;
    m_shownSectionCount = count;
    // Headers and cells of sections that left the window go; the others stay.
    for (auto it = m_headerViews.begin(); it != m_headerViews.end();) {
        if (isSectionShown(it->first)) {
            ++it;
            continue;
        }
        it->second->removeFromSuperview();
        it = m_headerViews.erase(it);
    }
    recycleCellsIf([this](const IndexPath& ip) { return !isSectionShown(ip.section); });
    setNeedsWindowRedraw();
}

long TableView::totalNumberOfRows() {
    ensureLoaded();
    long total = 0;
    for (int c : m_content.counts()) total += c;
    return total;
}

long TableView::firstShownRow() {
    // The last window stays full where there are enough rows: 100 rows, a window of 30 and a
    // request for 90 start at 70. A table shorter than its window starts at 0.
    return std::clamp(m_firstShown, 0L, std::max(0L, totalNumberOfRows() - m_shownCount));
}

void TableView::setShownRows(long first, int count) {
    checkMainThread("TableView::setShownRows");
    count = std::clamp(count, 1, kMaxVisibleRows);
    first = std::max(0L, first);
    if (first == m_firstShown && count == m_shownCount) return;
    m_firstShown = first;
    m_shownCount = count;
    // Cells that left the window go back to the reuse pool; the others stay.
    ensureLoaded();
    // Uses the limited start rather than the requested one, which may lie past the end and would
    // then keep no cell at all.
    auto shown = m_content.indexPaths(firstShownRow(), m_shownCount);
    std::set<IndexPath> keep(shown.begin(), shown.end());
    recycleCellsIf([&keep](const IndexPath& ip) { return !keep.count(ip); });
    setNeedsWindowRedraw();
}

// The cells are built before refreshSubviews() runs, as that method places only cells already in
// m_cells and does not create them.
std::vector<std::shared_ptr<TableViewCell>> TableView::visibleCells() {
    std::vector<std::shared_ptr<TableViewCell>> out;
    for (auto& ip : indexPathsForVisibleRows())
        if (auto cell = cellForRowAtIndexPath(ip)) out.push_back(cell);
    refreshSubviews();
    return out;
}

std::optional<std::string> TableView::titleForHeaderInSection(int section) {
    auto ds = dataSource();
    return ds ? ds->tableViewTitleForHeaderInSection(*this, section) : std::nullopt;
}

std::optional<std::string> TableView::titleForFooterInSection(int section) {
    auto ds = dataSource();
    return ds ? ds->tableViewTitleForFooterInSection(*this, section) : std::nullopt;
}

// A view is kept until its section leaves the window or the cells are recycled. A null answer is
// not remembered, so the delegate is asked again next time.
std::shared_ptr<View> TableView::headerViewForSection(int section) {
    if (auto it = m_headerViews.find(section); it != m_headerViews.end()) return it->second;
    auto d = delegate();
    if (!d) return nullptr;
    auto view = d->tableViewViewForHeaderInSection(*this, section);
    if (view) {
        m_headerViews[section] = view;
        d->tableViewWillDisplayHeaderView(*this, *view, section);
    }
    return view;
}

void TableView::refreshSubviews() {
    // The shown views, in reading order: table header, then per section its header and rows, then the table footer.
    std::vector<std::shared_ptr<View>> wanted;
    if (m_tableHeader) wanted.push_back(m_tableHeader);
    // Sections whose rows meet the window, and empty ones at its place.
    const long first = firstShownRow(), end = first + m_shownCount;
    const long firstSection = firstShownSection(), endSection = firstSection + m_shownSectionCount;
    long start = 0;
    const auto& counts = m_content.counts();
    // start is the table-wide position of the section's first row. Reaching end is still allowed,
    // so that an empty section right after the last shown row gets its header: counts {5, 0} with
    // rows 0 to 4 shown include section 1.
    for (int s = 0; s < int(counts.size()) && start <= end && s < endSection; ++s) {
        const long rows = counts[size_t(s)];
        // A section with rows must overlap [first, end); an empty one needs its place inside or at
        // the edge. For counts {3, 0, 4} with first 3 and end 5, section 0 is left out, the empty
        // section 1 passes at position 3, and section 2 passes with its first two rows.
        if (s >= firstSection && (rows > 0 ? start < end && start + rows > first : start >= first)) {
            if (auto h = headerViewForSection(s)) wanted.push_back(h);
            // Skips the section's rows above the window: if it starts at position 5 and first is
            // 8, r begins at 3.
            for (long r = std::max(0L, first - start); r < rows && start + r < end; ++r)
                if (auto it = m_cells.find({s, int(r)}); it != m_cells.end()) wanted.push_back(it->second);
        }
        start += rows;
    }
    if (m_tableFooter) wanted.push_back(m_tableFooter);
    // A copy, so removing views below does not disturb the walk. The refresh control is left out,
    // since it is not part of the reading order and must not be removed as unwanted.
    std::vector<std::shared_ptr<View>> current;
    for (auto& sub : subviews())
        if (sub != refreshControl()) current.push_back(sub);
    // Asked on every drawing: the tree is touched only when it differs.
    if (current == wanted) return;
    for (auto& sub : current)
        if (std::find(wanted.begin(), wanted.end(), sub) == wanted.end()) sub->removeFromSuperview();
    // Views already present are added again too, because a new one may belong between them.
    for (auto& v : wanted) addSubview(v);
}

// ---- updates

void TableView::beginUpdates() { m_content.beginUpdates(); }

base::Result<void> TableView::endUpdates() {
    auto updates = m_content.endUpdates();
    // No batch handed back means there is nothing to apply at this point, which counts as success.
    if (!updates) return {};
    return apply(std::move(*updates));
}

base::Result<void> TableView::performBatchUpdates(const std::function<void()>& updates,
                                                  std::function<void(bool)> completion) {
    beginUpdates();
    if (updates) updates();
    auto result = endUpdates();
    // Posted rather than called, so the caller has the result before the completion runs. Its
    // argument tells whether the batch was accepted, not whether an animation ended.
    if (completion) postToMainLoop([completion = std::move(completion), ok = result.ok()] { completion(ok); });
    return result;
}

base::Result<void> TableView::apply(BatchUpdates updates) {
    setNeedsWindowRedraw();
    checkMainThread("TableView::endUpdates");
    auto self = shared_from_this();
    if (!m_content.isLoaded()) {
        // Nothing was shown yet: the first load reads the data source as it is now.
        reloadData();
        return {};
    }
    // The batch is checked against counts read now, so the data source must already hold the new
    // content: after one insertion into a section of 3 rows it should report 4.
    auto valid = m_content.apply(updates, readCounts());
    if (!valid) {
        warn("table update refused: " + valid.error().failureReason());
        // A refused batch still leaves the table matching its data source, by a full reload; the
        // caller gets the error all the same.
        reloadData();
        return valid;
    }
    // An insertion or deletion shifts the paths of later rows, so no cell may stay filed under its
    // old one.
    recycleCells();
    return {};
}

// Inside an open batch the operation is only collected and reports success; its check comes with
// endUpdates(). Outside one it forms a batch of its own and is applied at once.
base::Result<void> TableView::single(const std::function<void(BatchUpdates&)>& op) {
    if (m_content.collect(op)) return {};
    BatchUpdates updates;
    op(updates);
    return apply(std::move(updates));
}

// Outside a batch, change the data source before calling this or any of the edits below, since the
// counts are read again during the call.
base::Result<void> TableView::insertRowsAtIndexPaths(const std::vector<IndexPath>& rows, TableViewRowAnimation) {
    return single([&](BatchUpdates& u) { u.insertRows(rows); });
}
base::Result<void> TableView::deleteRowsAtIndexPaths(const std::vector<IndexPath>& rows, TableViewRowAnimation) {
    return single([&](BatchUpdates& u) { u.deleteRows(rows); });
}
base::Result<void> TableView::reloadRowsAtIndexPaths(const std::vector<IndexPath>& rows, TableViewRowAnimation) {
    return single([&](BatchUpdates& u) { u.reloadRows(rows); });
}
base::Result<void> TableView::moveRowAtIndexPath(IndexPath from, IndexPath to) {
    return single([&](BatchUpdates& u) { u.moveRow(from, to); });
}
base::Result<void> TableView::insertSections(const std::set<int>& sections, TableViewRowAnimation) {
    return single([&](BatchUpdates& u) { u.insertSections(sections); });
}
base::Result<void> TableView::deleteSections(const std::set<int>& sections, TableViewRowAnimation) {
    return single([&](BatchUpdates& u) { u.deleteSections(sections); });
}
base::Result<void> TableView::reloadSections(const std::set<int>& sections, TableViewRowAnimation) {
    return single([&](BatchUpdates& u) { u.reloadSections(sections); });
}
base::Result<void> TableView::moveSection(int from, int to) {
    return single([&](BatchUpdates& u) { u.moveSection(from, to); });
}

// ---- selection

std::optional<IndexPath> TableView::indexPathForSelectedRow() const {
    if (m_content.selected().empty()) return std::nullopt;
    // With several rows selected this is the first in path order, not the one chosen last.
    return *m_content.selected().begin();
}

// Selection from code: the delegate is neither asked nor told. No path clears the selection, while
// a path out of range leaves it as it is.
void TableView::selectRowAtIndexPath(std::optional<IndexPath> ip, bool animated, TableViewScrollPosition position) {
    setNeedsWindowRedraw();
    ensureLoaded();
    if (!ip) {
        // Walks a copy, because deselectRowAtIndexPath() erases from the set itself.
        for (auto& s : std::set<IndexPath>(m_content.selected())) deselectRowAtIndexPath(s);
        return;
    }
    if (!inRange(*ip)) return;
    if (!multipleSelectionNow())
        for (auto& s : std::set<IndexPath>(m_content.selected()))
            if (s != *ip) deselectRowAtIndexPath(s);
    m_content.selected().insert(*ip);
    // A row without a cell needs nothing here; cellForRowAtIndexPath() reads the selection when it
    // builds one.
    if (auto it = m_cells.find(*ip); it != m_cells.end()) it->second->setSelected(true, animated);
    if (position != TableViewScrollPosition::None) scrollToRowAtIndexPath(*ip, position, animated);
}

void TableView::deselectRowAtIndexPath(IndexPath ip, bool animated) {
    setNeedsWindowRedraw();
    m_content.selected().erase(ip);
    if (auto it = m_cells.find(ip); it != m_cells.end()) it->second->setSelected(false, animated);
}

// The data source decides first whether the row can be edited at all; only then does the delegate
// choose the style. Without a delegate an editable row gets Delete.
TableViewCellEditingStyle TableView::editingStyleForRow(IndexPath ip) {
    ensureLoaded();
    if (!inRange(ip)) return TableViewCellEditingStyle::None;
    auto ds = dataSource();
    if (!ds || !ds->tableViewCanEditRowAtIndexPath(*this, ip)) return TableViewCellEditingStyle::None;
    auto d = delegate();
    return d ? d->tableViewEditingStyleForRowAtIndexPath(*this, ip) : TableViewCellEditingStyle::Delete;
}

bool TableView::canMoveRow(IndexPath ip) {
    ensureLoaded();
    auto ds = dataSource();
    return inRange(ip) && ds && ds->tableViewCanMoveRowAtIndexPath(*this, ip);
}

bool TableView::commitEditingByUser(IndexPath ip, TableViewCellEditingStyle style) {
    checkMainThread("TableView::commitEditingByUser");
    // The style must be the one the row offers now, so a Delete on a row that offers Insert is
    // refused.
    if (!m_editing || style == TableViewCellEditingStyle::None || editingStyleForRow(ip) != style) return false;
    auto self = shared_from_this();
    // The table removes or adds nothing itself; the data source changes its content and then calls
    // the matching update method.
    if (auto ds = dataSource()) ds->tableViewCommitEditingStyle(*this, style, ip);
    return true;
}

bool TableView::moveRowByUser(IndexPath from, IndexPath to) {
    checkMainThread("TableView::moveRowByUser");
    if (!m_editing || !canMoveRow(from) || !inRange(to) || from == to) return false;
    auto self = shared_from_this();
    // The data source must reorder its content before the reload, which would otherwise bring back
    // the old order.
    if (auto ds = dataSource()) ds->tableViewMoveRowAtIndexPath(*this, from, to);
    // The row already stands at its new place on screen; the table reads the new order.
    reloadData();
    return true;
}

bool TableView::tapRow(IndexPath ip) {
    setNeedsWindowRedraw();
    checkMainThread("TableView::tapRow");
    ensureLoaded();
    if (!inRange(ip) || !selectionAllowedNow()) return false;
    auto self = shared_from_this();
    // A strong reference for the whole tap, so the delegate outlives its own callbacks even if one
    // of them replaces it.
    auto d = delegate();
    if (d && !d->tableViewShouldHighlightRowAtIndexPath(*this, ip)) return false;
    bool multiple = multipleSelectionNow();
    // With multiple selection a tap on a selected row takes it out. With single selection the same
    // tap goes on below and is announced as a selection again.
    if (multiple && m_content.selected().count(ip)) {
        auto target = d ? d->tableViewWillDeselectRowAtIndexPath(*this, ip) : std::optional<IndexPath>(ip);
        if (!target) return false;
        deselectRowAtIndexPath(*target);
        if (d) d->tableViewDidDeselectRowAtIndexPath(*this, *target);
        return true;
    }
    // The delegate may refuse with no path or redirect the tap: answering {0, 2} to a tap on {0,
    // 4} selects {0, 2}. The answer can be any path, hence the second range check.
    auto target = d ? d->tableViewWillSelectRowAtIndexPath(*this, ip) : std::optional<IndexPath>(ip);
    if (!target || !inRange(*target)) return false;
    if (!multiple)
        for (auto& s : std::set<IndexPath>(m_content.selected()))
            if (s != *target) {
                deselectRowAtIndexPath(s);
                // The old row's deselection is announced before the new row is selected, so the
                // delegate sees no moment with two rows selected.
                if (d) d->tableViewDidDeselectRowAtIndexPath(*this, s);
            }
    m_content.selected().insert(*target);
    if (auto it = m_cells.find(*target); it != m_cells.end()) it->second->setSelected(true);
    if (d) d->tableViewDidSelectRowAtIndexPath(*this, *target);
    return true;
}

void TableView::setEditing(bool editing, bool animated) {
    setNeedsWindowRedraw();
    if (editing == m_editing) return;
    // Worked out before m_editing is overwritten. It is true only when leaving an editing mode
    // that allowed multiple selection; entering editing keeps the selection.
    bool dropSelection = m_editing && m_allowsMultipleEditing;
    m_editing = editing;
    if (dropSelection)
        for (auto& s : std::set<IndexPath>(m_content.selected())) deselectRowAtIndexPath(s);
    // Reaches only the cells built so far; later ones get the mode in cellForRowAtIndexPath().
    for (auto& [ip, cell] : m_cells) cell->setEditing(editing, animated);
}

void TableView::scrollToRowAtIndexPath(IndexPath ip, TableViewScrollPosition, bool animated) {
    ensureLoaded();
    if (!inRange(ip)) return;
    double y = 0;
    auto d = delegate();
    // Adds the heights of the rows before the target, asking the delegate for each. For {1, 2}
    // after a section of 3 rows, that is 5 rows, or 220 at a height of 44 each.
    for (int s = 0; s <= ip.section; ++s)
        for (int r = 0; r < (s == ip.section ? ip.row : m_content.numberOfItemsInSection(s)); ++r) {
            std::optional<double> h = d ? d->tableViewHeightForRowAtIndexPath(*this, {s, r}) : std::nullopt;
            y += h.value_or(m_rowHeight);
        }
    // The row comes into the window of built rows.
    long ordinal = ip.row;
    for (int s = 0; s < ip.section; ++s) ordinal += m_content.numberOfItemsInSection(s);
    long first = firstShownRow();
    // The window moves only if the row is outside it, and then puts the row near its middle:
    // position 50 with a window of 20 starts at 40.
    if (ordinal < first || ordinal >= first + m_shownCount) setShownRows(std::max(0L, ordinal - m_shownCount / 2), m_shownCount);
    // The section window must hold the row as well, as only rows inside both windows are shown.
    if (!isSectionShown(ip.section)) setShownSections(std::max(0L, long(ip.section) - m_shownSectionCount / 2), m_shownSectionCount);
    setContentOffset({contentOffset().x, y}, animated);
}

std::shared_ptr<SwipeActionsConfiguration> TableView::swipeActions(IndexPath ip, bool leading) {
    ensureLoaded();
    if (!inRange(ip)) return nullptr;
    auto d = delegate();
    auto ds = dataSource();
    if (d) {
        auto config = leading ? d->tableViewLeadingSwipeActionsConfigurationForRowAtIndexPath(*this, ip)
                              : d->tableViewTrailingSwipeActionsConfigurationForRowAtIndexPath(*this, ip);
        // For the leading side the delegate's answer is final, even when null. A null trailing
        // answer goes on to the built-in Delete action.
        if (config || leading) return config;
    }
    if (leading || !ds || !ds->tableViewCanEditRowAtIndexPath(*this, ip)) return nullptr;
    // Without a delegate an editable row gets the built-in action; with one, its editing style for
    // the row must be Delete.
    if (d && d->tableViewEditingStyleForRowAtIndexPath(*this, ip) != TableViewCellEditingStyle::Delete) return nullptr;
    // The platform's own "Delete" swipe hands the deletion to the data source.
    std::weak_ptr<View> weak = weak_from_this();
    auto action = ContextualAction::make(
        ContextualActionStyle::Destructive, "Delete",
        [weak, ip](ContextualAction&, View&, std::function<void(bool)> done) {
            // The action may outlive the table, so it holds it weakly. The cast relies on the
            // pointer having been taken from this TableView.
            auto table = std::static_pointer_cast<TableView>(weak.lock());
            auto source = table ? table->dataSource() : nullptr;
            if (source) source->tableViewCommitEditingStyle(*table, TableViewCellEditingStyle::Delete, ip);
            // Reports false when the table or its data source is gone, as no deletion was then
            // requested.
            if (done) done(source != nullptr);
        });
    return std::make_shared<SwipeActionsConfiguration>(std::vector<std::shared_ptr<ContextualAction>>{action});
}

} // namespace ui
