/*
 * Fills a two-section sheet, sort columns in section 0 and view modes in section 1, and passes
 * each choice on. The constructor reads the current choices into m_selection and m_ascending,
 * viewDidLoad builds m_sections from the option lists, and the table callbacks work from those
 * members. The section number indexes both m_sections and m_selection, so their order must agree.
 */
#include "weblinks/screens/WebLinkFilterViewController.h"

#include "base/Localization.h"
#include "core/services/CRPreferences.h"
#include "ui/ImageView.h"
#include "ui/TableView.h"
#include "weblinks/screens/WebLinksSortController.h"

namespace corvane {

// The base class is initialised first and takes a copy of sortController; only then is it moved
// into the member. The preferences are held by reference and must outlive this sheet.
WebLinkFilterViewController::WebLinkFilterViewController(std::shared_ptr<WebLinksSortController> sortController,
                                                         CRPreferences& preferences,
                                                         std::shared_ptr<CRThemeManager> themeManager)
    : CRFilterViewController(sortController, std::move(themeManager)), m_weblinksSort(std::move(sortController)),
      m_preferences(preferences) {
    if (!m_weblinksSort) return;
    auto& state = m_weblinksSort->sortState();
    const auto row = m_weblinksSort->indexForSortColumn(state.sortColumn());
    // A negative index means the current column is not among those offered; the first row is then
    // marked.
    m_selection[0] = row < 0 ? 0 : int(row);
    // An unset or unknown setting counts as all weblinks.
    m_selection[1] = m_preferences.weblinksCurrentView().value_or("") == kViewGrouped ? 1 : 0;
    m_ascending = state.sortOrder() == 1;
}

void WebLinkFilterViewController::viewDidLoad() {
    CRFilterViewController::viewDidLoad();
    // The lists are copied, so both must be filled by now; a later change to them does not reach
    // the table.
    m_sections = {{base::localized("Sort weblinks by"), sortArray()},
                  {base::localized("Filter weblinks by"), filterViewModeArray()}};
    if (tableView()) tableView()->reloadData();
}

// Row i here must name column i of sortColums(), as a tap uses the row number to find the column.
void WebLinkFilterViewController::loadSortOptions() {
    sortArray() = m_weblinksSort ? m_weblinksSort->sortColumNames() : std::vector<std::string>{};
}

void WebLinkFilterViewController::loadViewModes() {
    // Row 0 is all links and row 1 the grouped view, as the constructor and the selection handler
    // assume. Only the shown text is localised; the setting holds the plain constants.
    filterViewModeArray() = {base::localized(kViewAll), base::localized(kViewGrouped)};
}

void WebLinkFilterViewController::layoutTableView() {
    if (tableView()) view()->addSubview(tableView());
}

std::optional<std::string> WebLinkFilterViewController::tableViewTitleForHeaderInSection(ui::TableView&,
                                                                                         int section) {
    if (section < 0 || size_t(section) >= m_sections.size()) return std::nullopt;
    return m_sections[size_t(section)].name;
}

int WebLinkFilterViewController::tableViewNumberOfRowsInSection(ui::TableView&, int section) {
    if (section < 0 || size_t(section) >= m_sections.size()) return 0;
    return int(m_sections[size_t(section)].items.size());
}

// Also keeps m_selection in range, since m_sections has no more than two entries.
bool WebLinkFilterViewController::isRow(ui::IndexPath ip) const {
    return ip.section >= 0 && size_t(ip.section) < m_sections.size() && ip.row >= 0 &&
           size_t(ip.row) < m_sections[size_t(ip.section)].items.size();
}

std::shared_ptr<ui::TableViewCell> WebLinkFilterViewController::configureCell(ui::TableView& table, ui::IndexPath ip) {
    auto cell =
        std::dynamic_pointer_cast<CRFilterCellView>(table.dequeueReusableCell(CRFilterCellView::kReuseIdentifier, ip));
    if (!cell || !isRow(ip)) return cell ? cell : std::make_shared<ui::TableViewCell>();
    const auto& title = m_sections[size_t(ip.section)].items[size_t(ip.row)];
    cell->setSelected(m_selection[size_t(ip.section)] == ip.row);
    cell->setAscending(m_ascending);
    // The image is cleared after this call; in the other order a view-mode row could end up with a
    // direction.
    configureSortRow(*cell, title);
    // Only the chosen sort row shows the direction.
    if (ip.section != 0) cell->sortDirectionImageView().setImage(std::nullopt);
    cell->setAccessibilityIdentifier(ip.section == 0 ? "filters.sort" : "filters.filter");
    cell->setAccessibilityLabel(title);
    return cell;
}

void WebLinkFilterViewController::tableViewDidSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) {
    if (!isRow(ip)) return;
    const size_t section = size_t(ip.section);
    // Must compare before the selection is overwritten. With row 2 chosen and ascending, tapping
    // row 2 sends order 2 (descending); tapping row 0 next keeps that direction and sends order 2
    // for column 0.
    if (section == 0 && m_selection[0] == ip.row) m_ascending = !m_ascending;
    m_selection[section] = ip.row;
    table.reloadData();
    if (section == 1) {
        m_preferences.setWeblinksCurrentView(std::string(ip.row == 0 ? kViewAll : kViewGrouped));
        return;
    }
    if (!m_weblinksSort) return;
    auto& state = m_weblinksSort->sortState();
    const auto columns = m_weblinksSort->sortColums();
    // If the row has no matching column, the current one is kept.
    const std::string column = size_t(ip.row) < columns.size() ? columns[size_t(ip.row)] : state.sortColumn();
    const std::uint64_t order = m_ascending ? 1 : 2;
    if (auto observer = sortObserver()) observer->sortDidChangeSortOrderViewColumn(column, order, state.viewColumn());
}

} // namespace corvane
