/*
 * Shows two table sections, sort columns in section 0 and view modes in section 1, with
 * m_selection keeping one chosen row for each. The base class loads first in viewDidLoad, then the
 * sections are built from the arrays that loadSortOptions and loadViewModes fill. A tap takes
 * effect at once: a sort row goes to the sort observer as column and order, a view mode is written
 * to the preferences and then announced through m_viewModeChanged.
 */
#include "eforms/screens/CREFormsFilterViewController.h"

#include "base/Localization.h"
#include "base/Value.h"
#include "core/services/CRPreferences.h"
#include "eforms/screens/CREReportsSortController.h"
#include "ui/ImageView.h"
#include "ui/TableView.h"
#include "ui/View.h"

namespace corvane {

namespace {

// The position here is the row in section 1 and the number kept in m_selection[1], so a reordering
// moves the rows with it.
const char* const kModes[] = {CREFormsFilterViewController::kViewAllEForms,
                              CREFormsFilterViewController::kViewGroupedForms,
                              CREFormsFilterViewController::kViewDraftEForms,
                              CREFormsFilterViewController::kViewOutboxEforms};

} // namespace

// The base class is initialised first and gets a copy of the pointer; moving it into m_eFormsSort
// is therefore fine afterwards.
CREFormsFilterViewController::CREFormsFilterViewController(std::shared_ptr<CREReportsSortController> sortController,
                                                           CRPreferences& preferences,
                                                           std::shared_ptr<CRThemeManager> themeManager)
    : CRFilterViewController(sortController, std::move(themeManager)), m_eFormsSort(std::move(sortController)),
      m_preferences(preferences) {
    // Only a stored view mode makes the sheet follow the stored sort too.
    if (auto view = m_preferences.stringForKey(kCurrentViewKey)) {
        const auto index = m_eFormsSort->indexForSortColumn(m_eFormsSort->sortState().sortColumn());
        int mode = 0;
        // Begins at 1 because mode 0 is the default already: a stored text that matches no mode
        // leaves "All eForms" marked.
        for (int i = 1; i < 4; ++i)
            if (*view == kModes[i]) mode = i;
        // A negative index means the sort column is not among the offered ones; the first row is
        // marked then.
        m_selection = {index < 0 ? 0 : int(index), mode};
    }
}

void CREFormsFilterViewController::viewDidLoad() {
    // Order 1 is ascending. The direction is read before the cells are configured with it.
    m_ascending = m_eFormsSort->sortState().sortOrder() == 1;
    CRFilterViewController::viewDidLoad();
    m_sections = {{base::localized("Sort eForms by"), sortArray()},
                  {base::localized("Filter eForms by"), filterViewModeArray()}};
    if (tableView()) tableView()->reloadData();
}

void CREFormsFilterViewController::loadSortOptions() { sortArray() = m_eFormsSort->sortColumNames(); }

void CREFormsFilterViewController::loadViewModes() {
    auto& modes = filterViewModeArray();
    modes.clear();
    // Only the label is localised; the preferences keep the plain text of kModes, so the choice
    // survives a change of language.
    for (const char* mode : kModes) modes.push_back(base::localized(mode));
}

void CREFormsFilterViewController::layoutTableView() {
    if (tableView()) view()->addSubview(tableView());
}

std::optional<std::string> CREFormsFilterViewController::tableViewTitleForHeaderInSection(ui::TableView&, int section) {
    if (section < 0 || size_t(section) >= m_sections.size()) return std::nullopt;
    return m_sections[size_t(section)].name;
}

int CREFormsFilterViewController::tableViewNumberOfRowsInSection(ui::TableView&, int section) {
    if (section < 0 || size_t(section) >= m_sections.size()) return 0;
    return int(m_sections[size_t(section)].items.size());
}

std::shared_ptr<ui::TableViewCell> CREFormsFilterViewController::configureCell(ui::TableView& table, ui::IndexPath ip) {
    auto cell =
        std::dynamic_pointer_cast<CRFilterCellView>(table.dequeueReusableCell(CRFilterCellView::kReuseIdentifier, ip));
    if (!cell || ip.section < 0 || size_t(ip.section) >= m_sections.size()) return std::make_shared<ui::TableViewCell>();
    const auto& items = m_sections[size_t(ip.section)].items;
    if (ip.row < 0 || size_t(ip.row) >= items.size()) return cell;
    cell->setSelected(m_selection[ip.section == 0 ? 0 : 1] == ip.row);
    cell->setAscending(m_ascending);
    configureSortRow(*cell, items[size_t(ip.row)]);
    // A view-mode row never shows a direction.
    if (ip.section != 0) cell->sortDirectionImageView().setImage(std::nullopt);
    cell->setAccessibilityIdentifier(ip.section == 0 ? "eforms.filters.sort" : "eforms.filters.filter");
    cell->setAccessibilityLabel(items[size_t(ip.row)]);
    return cell;
}

void CREFormsFilterViewController::tableViewDidSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) {
    const int section = ip.section == 0 ? 0 : 1;
    if (size_t(section) >= m_sections.size() || ip.row < 0 || size_t(ip.row) >= m_sections[size_t(section)].items.size())
        return;
    // The direction flips only on a second tap of the same row. From name ascending, a tap on name
    // gives order 2; a tap on the date after that keeps order 2.
    if (section == 0 && m_selection[0] == ip.row) m_ascending = !m_ascending;
    m_selection[size_t(section)] = ip.row;
    table.reloadData();
    if (section == 1) {
        // Stored before the callback runs, since the listener reads the mode back from the
        // preferences.
        m_preferences.setObjectForKey(base::Value(std::string(ip.row >= 1 && ip.row <= 3 ? kModes[ip.row] : kModes[0])),
                                      kCurrentViewKey);
        if (m_viewModeChanged) m_viewModeChanged();
        return;
    }
    const auto columns = m_eFormsSort->sortColums();
    // Row numbers of the names serve as indexes into the columns; a row beyond the columns keeps
    // the present column.
    const std::string column =
        size_t(ip.row) < columns.size() ? columns[size_t(ip.row)] : m_eFormsSort->sortState().sortColumn();
    if (auto observer = sortObserver())
        observer->sortDidChangeSortOrderViewColumn(column, m_ascending ? 1 : 2, m_eFormsSort->sortState().viewColumn());
}

} // namespace corvane
