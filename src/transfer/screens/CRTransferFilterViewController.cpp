/*
 * Shows the sort columns as rows and writes each accepted tap to the shared sort controller. Once
 * the view has loaded, m_selection is found from the stored column; configureCell draws from it,
 * and didSelectFilterRow moves it before the table reloads. Row numbers join two lists, the column
 * names shown and the column keys stored, so both must keep the same order.
 */
#include "transfer/screens/CRTransferFilterViewController.h"

#include <algorithm>

#include "app/ui/CRSortPopUpViewController.h"
#include "transfer/screens/CRTransferSortController.h"
#include "ui/ImageView.h"
#include "ui/TableView.h"

namespace corvane {

// The sort controller may be null: the rows are then still drawn, as ascending, and taps do
// nothing.
CRTransferFilterViewController::CRTransferFilterViewController(std::shared_ptr<CRTransferSortController> sortController,
                                                               std::shared_ptr<CRThemeManager> themeManager)
    : CRFilterViewController(nullptr, std::move(themeManager)), m_transferSort(std::move(sortController)) {}

void CRTransferFilterViewController::viewDidLoad() {
    CRFilterViewController::viewDidLoad();
    // A stored column the list no longer has shows the first row chosen.
    m_selection = 0;
    if (m_transferSort) {
        const auto& columns = CRTransferSortController::sortColumns();
        const auto found = std::find(columns.begin(), columns.end(), m_transferSort->column());
        if (found != columns.end()) m_selection = int(found - columns.begin());
    }
    if (tableView()) tableView()->reloadData();
}

void CRTransferFilterViewController::loadSortOptions() {
    sortArray() = CRTransferSortController::sortColumnNames();
}

void CRTransferFilterViewController::layoutTableView() {
    if (tableView()) view()->addSubview(tableView());
}

std::shared_ptr<ui::TableViewCell> CRTransferFilterViewController::configureCell(ui::TableView& table,
                                                                                 ui::IndexPath ip) {
    auto cell =
        std::dynamic_pointer_cast<CRFilterCellView>(table.dequeueReusableCell(CRFilterCellView::kReuseIdentifier, ip));
    if (!cell || ip.row < 0 || std::size_t(ip.row) >= sortArray().size())
        return cell ? cell : std::make_shared<ui::TableViewCell>();
    const auto& title = sortArray()[std::size_t(ip.row)];
    cell->setSelected(ip.row == m_selection);
    cell->setAscending(!m_transferSort || m_transferSort->order() == 1);
    configureSortRow(*cell, title);
    const auto& columns = CRTransferSortController::sortColumns();
    // The remainder keeps the index inside the keys should there be more names than keys; the list
    // of keys must not be empty.
    cell->setAccessibilityIdentifier("transfer.filters." + columns[std::size_t(ip.row) % columns.size()]);
    cell->setAccessibilityLabel(title);
    return cell;
}

void CRTransferFilterViewController::didSelectFilterRow(ui::IndexPath ip) {
    if (!m_transferSort || ip.section != 0 || ip.row < 0 || std::size_t(ip.row) >= sortArray().size()) return;
    const auto& columns = CRTransferSortController::sortColumns();
    if (std::size_t(ip.row) >= columns.size()) return;
    // Order 1 is ascending. With row 2 chosen and order 1, a tap on row 2 stores order 2 and the
    // next tap stores 1 again; a tap on row 0 at order 2 stores column 0 with order 2.
    int order = m_transferSort->order();
    // The chosen row tapped again reverses the direction; another row keeps it.
    if (ip.row == m_selection) order = order == 1 ? 2 : 1;
    m_selection = ip.row;
    m_transferSort->setSortState(columns[std::size_t(ip.row)], order);
    if (tableView()) tableView()->reloadData();
    // The observer is told last, with values read back from the controller, so it hears the stored
    // state.
    if (auto observer = sortObserver())
        observer->sortDidChangeSortOrderViewColumn(m_transferSort->column(), std::uint64_t(m_transferSort->order()),
                                                   std::string());
}

} // namespace corvane
