/*
 * The interface a table pulls its content through: counts, then a cell for a row, with titles,
 * editing and moving as extras. The defaults give one section, no titles, and rows that can be
 * edited but not moved.
 */
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/IndexPath.h"

namespace ui {

// Declared by name alone, since TableView.h includes this header and including it back would make
// a cycle.
class TableView;
class TableViewCell;

enum class TableViewCellEditingStyle { None, Delete, Insert };

// Supplies a table's content; only rows and cells must be given.
class TableViewDataSource {
public:
    virtual ~TableViewDataSource() = default;
    virtual int numberOfSectionsInTableView(TableView&) { return 1; }
    virtual int tableViewNumberOfRowsInSection(TableView&, int section) = 0;
    virtual std::shared_ptr<TableViewCell> tableViewCellForRowAtIndexPath(TableView&, IndexPath indexPath) = 0;
    virtual std::optional<std::string> tableViewTitleForHeaderInSection(TableView&, int section) { return std::nullopt; }
    virtual std::optional<std::string> tableViewTitleForFooterInSection(TableView&, int section) { return std::nullopt; }
    virtual bool tableViewCanEditRowAtIndexPath(TableView&, IndexPath) { return true; }
    virtual bool tableViewCanMoveRowAtIndexPath(TableView&, IndexPath) { return false; }
    virtual void tableViewCommitEditingStyle(TableView&, TableViewCellEditingStyle, IndexPath) {}
    // A source that allows moves has to reorder its own data here, as the default leaves it
    // unchanged.
    virtual void tableViewMoveRowAtIndexPath(TableView&, IndexPath from, IndexPath to) {}
    virtual std::vector<std::string> sectionIndexTitlesForTableView(TableView&) { return {}; }
};

} // namespace ui
