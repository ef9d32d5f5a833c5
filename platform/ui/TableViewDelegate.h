/*
 * The hooks through which a table asks how rows and headers should look and behave, and reports
 * selection, on top of the scrolling hooks it inherits. A null or empty answer means the delegate
 * has nothing of its own to offer. An implementer therefore overrides just the hooks it cares
 * about.
 */
#pragma once

#include <memory>
#include <optional>

#include "ui/IndexPath.h"
#include "ui/ScrollViewDelegate.h"
#include "ui/TableViewDataSource.h"

namespace ui {

// Names are enough here, since these types pass by reference or shared_ptr; an override that
// builds one needs its full header.
class ContextMenuConfiguration;
class SwipeActionsConfiguration;
class TableView;
class TableViewCell;
class View;

// Told about selection and asked about looks; every method has a default.
class TableViewDelegate : public ScrollViewDelegate {
public:
    // Return another row to select instead, or none to refuse.
    virtual std::optional<IndexPath> tableViewWillSelectRowAtIndexPath(TableView&, IndexPath ip) { return ip; }
    virtual void tableViewDidSelectRowAtIndexPath(TableView&, IndexPath) {}
    virtual std::optional<IndexPath> tableViewWillDeselectRowAtIndexPath(TableView&, IndexPath ip) { return ip; }
    virtual void tableViewDidDeselectRowAtIndexPath(TableView&, IndexPath) {}
    virtual bool tableViewShouldHighlightRowAtIndexPath(TableView&, IndexPath) { return true; }
    virtual void tableViewAccessoryButtonTappedForRowWithIndexPath(TableView&, IndexPath) {}
    virtual void tableViewWillDisplayCell(TableView&, TableViewCell&, IndexPath) {}
    virtual std::optional<double> tableViewHeightForRowAtIndexPath(TableView&, IndexPath) { return std::nullopt; }
    virtual std::shared_ptr<View> tableViewViewForHeaderInSection(TableView&, int section) { return nullptr; }
    virtual std::shared_ptr<View> tableViewViewForFooterInSection(TableView&, int section) { return nullptr; }
    // Without a value the table uses its sectionHeaderHeight, 28 unless set. An optional holding 0
    // is still a value, not the same as none.
    virtual std::optional<double> tableViewHeightForHeaderInSection(TableView&, int section) { return std::nullopt; }
    virtual void tableViewWillDisplayHeaderView(TableView&, View&, int section) {}
    // Rows are also editable by default in the data source, so deletion is offered unless one of
    // the two objects says otherwise.
    virtual TableViewCellEditingStyle tableViewEditingStyleForRowAtIndexPath(TableView&, IndexPath) {
        return TableViewCellEditingStyle::Delete;
    }
    virtual std::shared_ptr<SwipeActionsConfiguration> tableViewTrailingSwipeActionsConfigurationForRowAtIndexPath(
        TableView&, IndexPath) { return nullptr; }
    virtual std::shared_ptr<SwipeActionsConfiguration> tableViewLeadingSwipeActionsConfigurationForRowAtIndexPath(
        TableView&, IndexPath) { return nullptr; }
    virtual std::shared_ptr<ContextMenuConfiguration> tableViewContextMenuConfigurationForRowAtIndexPath(
        TableView&, IndexPath) { return nullptr; }
};

} // namespace ui
