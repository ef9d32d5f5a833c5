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
#include "ui/IndexPath.h"
#include "ui/ReuseQueue.h"
#include "ui/ScrollView.h"
#include "ui/SectionedContent.h"
#include "ui/TableViewCell.h"
#include "ui/TableViewDataSource.h"
#include "ui/TableViewDelegate.h"

namespace ui {

enum class TableViewStyle { Plain, Grouped, InsetGrouped };
enum class TableViewRowAnimation { None, Fade, Right, Left, Top, Bottom, Middle, Automatic };
enum class TableViewScrollPosition { None, Top, Middle, Bottom };
enum class TableViewSeparatorStyle { None, SingleLine };

// Sections of rows whose cells a data source builds. The table keeps the row
// counts it last read; updates are checked against them (see BatchUpdates).
// Cells are built when asked for (visibleCells, cellForRowAtIndexPath) and
// then stand as the table's subviews, headers and footers between them.
class TableView : public ScrollView {
public:
    using CellFactory = std::function<std::shared_ptr<TableViewCell>(const std::string& reuseIdentifier)>;
    static constexpr int kMaxVisibleRows = 500;
    // Section headers are windowed as rows are: a list of thousands of
    // sections builds the headers of the sections near what is shown only.
    static constexpr int kMaxVisibleSections = 500;
    static constexpr int kDefaultShownSections = 40;

    explicit TableView(TableViewStyle style = TableViewStyle::Plain, Rect frame = {});
    const char* typeName() const override { return "TableView"; }
    TableViewStyle style() const { return m_style; }

    std::shared_ptr<TableViewDataSource> dataSource() const { return m_dataSource.lock(); }
    void setDataSource(const std::shared_ptr<TableViewDataSource>& ds);
    std::shared_ptr<TableViewDelegate> delegate() const { return m_delegate.lock(); }
    void setDelegate(const std::shared_ptr<TableViewDelegate>& d);

    // Cells.
    void registerCell(const std::string& reuseIdentifier, CellFactory factory);
    // A reused or new cell; null when nothing is registered and none is waiting.
    std::shared_ptr<TableViewCell> dequeueReusableCell(const std::string& reuseIdentifier);
    // Always a cell: a Default-style one when nothing is registered.
    std::shared_ptr<TableViewCell> dequeueReusableCell(const std::string& reuseIdentifier, IndexPath indexPath);
    std::shared_ptr<TableViewCell> cellForRowAtIndexPath(IndexPath indexPath);
    std::optional<IndexPath> indexPathForCell(const TableViewCell& cell) const;
    // Rows shown, in order: the window of rows (below) in the window of
    // sections, at most kMaxVisibleRows.
    std::vector<IndexPath> indexPathsForVisibleRows();
    // Cells are built for a window of rows only, however many rows there
    // are: `count` rows from row `first`, counting across sections. A drawer
    // moves the window to what it shows (a front end as its page scrolls).
    // The count is kept within 1...kMaxVisibleRows; when the rows end before
    // the window does, the window ends with the last row.
    void setShownRows(long first, int count);
    // The first row of the window as it applies now, and its size.
    long firstShownRow();
    int shownRowCount() const { return m_shownCount; }
    // Sections likewise: only the `count` sections from section `first`
    // have their headers (and rows) built; a row of the row window in a
    // section outside is not. The count is kept within
    // 1...kMaxVisibleSections; when the sections end before the window
    // does, the window ends with the last section.
    void setShownSections(long first, int count);
    long firstShownSection();
    int shownSectionCount() const { return m_shownSectionCount; }
    // Whether `section` lies in the window of sections.
    bool isSectionShown(int section);
    // The height of a section's header: the delegate's, else sectionHeaderHeight.
    double heightForHeaderInSection(int section);
    // Rows of all sections.
    long totalNumberOfRows();
    std::vector<std::shared_ptr<TableViewCell>> visibleCells();
    // True when rows or sections lie outside the windows.
    bool isTruncated();
    std::optional<std::string> titleForHeaderInSection(int section);
    std::optional<std::string> titleForFooterInSection(int section);
    std::shared_ptr<View> headerViewForSection(int section);

    // Content.
    void reloadData();
    int numberOfSections();
    int numberOfRowsInSection(int section);
    const std::shared_ptr<View>& tableHeaderView() const { return m_tableHeader; }
    void setTableHeaderView(std::shared_ptr<View> view) { m_tableHeader = std::move(view); }
    const std::shared_ptr<View>& tableFooterView() const { return m_tableFooter; }
    void setTableFooterView(std::shared_ptr<View> view) { m_tableFooter = std::move(view); }
    double rowHeight() const { return m_rowHeight; }
    void setRowHeight(double h) { m_rowHeight = h; }
    double estimatedRowHeight() const { return m_estimatedRowHeight; }
    void setEstimatedRowHeight(double h) { m_estimatedRowHeight = h; }
    double sectionHeaderHeight() const { return m_sectionHeaderHeight; }
    void setSectionHeaderHeight(double h) { m_sectionHeaderHeight = h; }
    TableViewSeparatorStyle separatorStyle() const { return m_separatorStyle; }
    void setSeparatorStyle(TableViewSeparatorStyle s) { m_separatorStyle = s; }
    const std::optional<Color>& separatorColor() const { return m_separatorColor; }
    void setSeparatorColor(std::optional<Color> c) { m_separatorColor = std::move(c); }
    const std::shared_ptr<View>& backgroundView() const { return m_backgroundView; }
    void setBackgroundView(std::shared_ptr<View> view) { m_backgroundView = std::move(view); }

    // Updates: each returns an error when the data source's new counts do not
    // match; the table then reloads from the data source so it shows the truth.
    void beginUpdates();
    base::Result<void> endUpdates();
    base::Result<void> performBatchUpdates(const std::function<void()>& updates,
                                           std::function<void(bool)> completion = {});
    base::Result<void> insertRowsAtIndexPaths(const std::vector<IndexPath>& rows, TableViewRowAnimation = TableViewRowAnimation::Automatic);
    base::Result<void> deleteRowsAtIndexPaths(const std::vector<IndexPath>& rows, TableViewRowAnimation = TableViewRowAnimation::Automatic);
    base::Result<void> reloadRowsAtIndexPaths(const std::vector<IndexPath>& rows, TableViewRowAnimation = TableViewRowAnimation::Automatic);
    base::Result<void> moveRowAtIndexPath(IndexPath from, IndexPath to);
    base::Result<void> insertSections(const std::set<int>& sections, TableViewRowAnimation = TableViewRowAnimation::Automatic);
    base::Result<void> deleteSections(const std::set<int>& sections, TableViewRowAnimation = TableViewRowAnimation::Automatic);
    base::Result<void> reloadSections(const std::set<int>& sections, TableViewRowAnimation = TableViewRowAnimation::Automatic);
    base::Result<void> moveSection(int from, int to);

    // Selection.
    bool allowsSelection() const { return m_allowsSelection; }
    void setAllowsSelection(bool on) { m_allowsSelection = on; }
    bool allowsMultipleSelection() const { return m_allowsMultiple; }
    void setAllowsMultipleSelection(bool on) { m_allowsMultiple = on; }
    bool allowsSelectionDuringEditing() const { return m_allowsSelectionEditing; }
    void setAllowsSelectionDuringEditing(bool on) { m_allowsSelectionEditing = on; }
    bool allowsMultipleSelectionDuringEditing() const { return m_allowsMultipleEditing; }
    void setAllowsMultipleSelectionDuringEditing(bool on) { m_allowsMultipleEditing = on; }
    std::optional<IndexPath> indexPathForSelectedRow() const;
    std::vector<IndexPath> indexPathsForSelectedRows() const {
        return {m_content.selected().begin(), m_content.selected().end()};
    }
    // In code: no delegate calls, as on the platform.
    void selectRowAtIndexPath(std::optional<IndexPath> indexPath, bool animated = false,
                              TableViewScrollPosition position = TableViewScrollPosition::None);
    void deselectRowAtIndexPath(IndexPath indexPath, bool animated = false);
    // A tap on a row: asks and tells the delegate; in multiple selection a tap
    // on a selected row deselects it. False when the row was not (de)selected.
    bool tapRow(IndexPath indexPath);

    bool isEditing() const { return m_editing; }
    // Leaving edit mode drops the selection made in it.
    void setEditing(bool editing, bool animated = false);

    void scrollToRowAtIndexPath(IndexPath indexPath, TableViewScrollPosition position, bool animated);

    // What a person may do to a row in edit mode: its editing style (None when
    // the data source says it cannot be edited) and whether it can be moved.
    TableViewCellEditingStyle editingStyleForRow(IndexPath indexPath);
    bool canMoveRow(IndexPath indexPath);
    // A person deleted (or inserted at) a row in edit mode: the data source
    // commits it. False when the row cannot be edited that way.
    bool commitEditingByUser(IndexPath indexPath, TableViewCellEditingStyle style);
    // A person dragged a row to another place: the data source moves it and
    // the table shows the new order. False when the row cannot be moved.
    bool moveRowByUser(IndexPath from, IndexPath to);
    // Swipe actions of a row (trailing by default); null when there are none.
    std::shared_ptr<SwipeActionsConfiguration> swipeActions(IndexPath indexPath, bool leading = false);

private:
    bool inRange(IndexPath ip) const { return m_content.inRange(ip); }
    std::vector<int> readCounts();
    void ensureLoaded() {
        if (!m_content.isLoaded()) reloadData();
    }
    base::Result<void> apply(BatchUpdates updates);
    base::Result<void> single(const std::function<void(BatchUpdates&)>& op);
    void recycleCells();
    // Cells for which `leaves` holds go back to the reuse pool.
    void recycleCellsIf(const std::function<bool(const IndexPath&)>& leaves);
    void refreshSubviews();
    bool multipleSelectionNow() const { return m_editing ? m_allowsMultipleEditing : m_allowsMultiple; }
    bool selectionAllowedNow() const { return m_editing ? (m_allowsSelectionEditing || m_allowsMultipleEditing) : m_allowsSelection; }

    TableViewStyle m_style;
    std::weak_ptr<TableViewDataSource> m_dataSource;
    std::weak_ptr<TableViewDelegate> m_delegate;
    SectionedContent m_content;
    std::map<std::string, CellFactory> m_factories;
    ReuseQueue<TableViewCell> m_reusePool;
    // Where each cell in the pool was last shown: a row built again gets its
    // own cell back, so that a reload of rows that did not change keeps every
    // row's view (and the page's node of it) where it was.
    std::map<IndexPath, const TableViewCell*> m_recycledFrom;
    std::map<IndexPath, std::shared_ptr<TableViewCell>> m_cells;
    std::map<int, std::shared_ptr<View>> m_headerViews;
    long m_firstShown = 0;
    int m_shownCount = kMaxVisibleRows;
    long m_firstShownSection = 0;
    int m_shownSectionCount = kDefaultShownSections;
    bool m_editing = false;
    bool m_allowsSelection = true;
    bool m_allowsMultiple = false;
    bool m_allowsSelectionEditing = false;
    bool m_allowsMultipleEditing = false;
    std::shared_ptr<View> m_tableHeader, m_tableFooter, m_backgroundView;
    double m_rowHeight = 44, m_estimatedRowHeight = 44, m_sectionHeaderHeight = 28;
    TableViewSeparatorStyle m_separatorStyle = TableViewSeparatorStyle::SingleLine;
    std::optional<Color> m_separatorColor;
};

} // namespace ui
