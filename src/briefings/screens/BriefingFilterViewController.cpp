/*
 * Builds a grouped table of sort columns and, when a preference allows it, a second section that
 * switches between visible and removed briefings. The constructor copies the columns from the
 * shared sort controller, viewDidLoad works out the marked rows from stored state, and the table
 * callbacks draw from those copies. A tap updates the copies first, then tells the owner through
 * the callbacks in m_choices, and last reloads the table so that the marks move. The view mode is
 * also written to the preferences here, while a new sort is handed on through sortChanged.
 */
#include "briefings/screens/BriefingFilterViewController.h"

#include <algorithm>

#include "app/theme/CRUITheme.h"
#include "app/ui/CRThemeObserver.h"
#include "base/Localization.h"
#include "core/services/CRPreferences.h"
#include "ui/BarButtonItem.h"
#include "ui/Image.h"
#include "ui/ImageView.h"
#include "ui/Label.h"
#include "ui/TableView.h"
#include "ui/TableViewCell.h"

namespace corvane {

BriefingFilterViewController::BriefingFilterViewController(CRPreferences& preferences,
                                                           std::shared_ptr<CRBriefingSortController> sort,
                                                           Choices choices,
                                                           std::shared_ptr<CRThemeManager> themeManager)
    : m_preferences(preferences), m_sort(std::move(sort)), m_choices(std::move(choices)),
      m_themeManager(std::move(themeManager)) {
    // Without a sort controller both lists stay empty and the sort section has no rows. Rows are
    // counted from m_columnNames, but a tap reads m_columns at the same index, so the two must
    // match in length and order.
    if (m_sort) {
        m_columns = m_sort->sortColums();
        m_columnNames = m_sort->sortColumNames();
    }
    setTitle(base::localized("Filters"));
    navigationItem().setTitle(base::localized("Filters"));
}

void BriefingFilterViewController::loadView() {
    m_table = std::make_shared<ui::TableView>(ui::TableViewStyle::Grouped);
    m_table->setAccessibilityIdentifier("briefings.filterSheet");
    setView(m_table);
}

void BriefingFilterViewController::viewDidLoad() {
    auto me = std::static_pointer_cast<BriefingFilterViewController>(shared_from_this());
    m_table->setDataSource(me);
    m_table->setDelegate(me);
    // The sheet's own navigation item holds the button, so the handler takes a weak pointer; a
    // strong one would keep the sheet alive through itself.
    std::weak_ptr<BriefingFilterViewController> weak = me;
    auto close = ui::BarButtonItem::withTitle(base::localized("Close"), ui::BarButtonItemStyle::Plain,
                                              [weak](ui::BarButtonItem&) {
                                                  if (auto sheet = weak.lock()) sheet->closeAction();
                                              });
    close->setAccessibilityIdentifier("briefings.filterSheet.close");
    navigationItem().setRightBarButtonItems({close});
    const std::string column = m_sort ? m_sort->sortState().sortColumn() : std::string();
    auto it = std::find(m_columns.begin(), m_columns.end(), column);
    // A stored column that is not in the list marks row 0. With columns a, b and c and b stored,
    // the search stops one past the start and row 1 is marked.
    m_selection[0] = it == m_columns.end() ? 0 : static_cast<int>(it - m_columns.begin());
    // Comparing optionals lets an unset key count as the visible briefings, row 0.
    m_selection[1] = m_preferences.stringForKey(BriefingListViewController::kCurrentViewKey) ==
                             std::optional<std::string>(BriefingListViewController::kHiddenBriefings)
                         ? 1
                         : 0;
    m_ascending = !m_sort || m_sort->sortState().ascending();
    if (auto theme = currentThemeOf(m_themeManager)) theme->customizeTableViewWithStyle(*m_table, 0);
}

void BriefingFilterViewController::closeAction() { dismissViewController(true); }

int BriefingFilterViewController::numberOfSectionsInTableView(ui::TableView&) {
    return m_preferences.boolForKey("removeBriefingsFromViewEnabled") ? 2 : 1;
}

int BriefingFilterViewController::tableViewNumberOfRowsInSection(ui::TableView&, int section) {
    return section == 0 ? static_cast<int>(m_columnNames.size()) : 2;
}

std::optional<std::string> BriefingFilterViewController::tableViewTitleForHeaderInSection(ui::TableView&,
                                                                                       int section) {
    return base::localized(section == 0 ? "Sort briefings by" : "Filter briefings by");
}

std::shared_ptr<ui::TableViewCell> BriefingFilterViewController::tableViewCellForRowAtIndexPath(ui::TableView&,
                                                                                               ui::IndexPath ip) {
    auto cell = std::make_shared<ui::TableViewCell>(ui::TableViewCellStyle::Default, "cell");
    const bool selected = m_selection[ip.section] == ip.row;
    std::string title;
    if (ip.section == 0)
        title = m_columnNames[ip.row];
    else
        title = base::localized(ip.row == 0 ? "Briefings" : "Removed briefings");
    cell->textLabel().setText(title);
    cell->setAccessibilityLabel(title);
    // Built from section and row, not from the localized title, so row 1 of the sort section is
    // briefings.filterSheet.sort.1 in any language.
    cell->setAccessibilityIdentifier(std::string("briefings.filterSheet.") + (ip.section == 0 ? "sort." : "view.") +
                                     std::to_string(ip.row));
    cell->setSelected(selected);
    cell->imageView().setImage(ui::Image::systemNamed(selected ? "checkmark.circle.fill" : "circlebadge"));
    if (ip.section == 0 && selected)
        cell->setAccessoryView([&] {
            auto direction = std::make_shared<ui::ImageView>();
            direction->setImage(ui::Image::named(m_ascending ? "ascendingIcon" : "descendingIcon"));
            direction->setAccessibilityLabel(base::localized(m_ascending ? "Ascending" : "Descending"));
            return direction;
        }());
    if (auto theme = currentThemeOf(m_themeManager)) {
        theme->customizeLabel(cell->textLabel());
        cell->setBackgroundColor(theme->colorForName("tableDocumentCellColor"));
    }
    return cell;
}

void BriefingFilterViewController::tableViewDidSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) {
    // The row test also covers an empty column list, where m_columns has nothing to index.
    if (ip.section < 0 || ip.section > 1 || ip.row >= tableViewNumberOfRowsInSection(table, ip.section)) return;
    if (ip.section == 0) {
        // The same column again turns the direction; a new one keeps it.
        if (m_selection[0] == ip.row) m_ascending = !m_ascending;
        // Stored after the comparison above, or any tap would look like a repeat. From row 0
        // ascending, tapping row 0 reports order 2; tapping row 2 next keeps descending and
        // reports 2 again.
        m_selection[0] = ip.row;
        if (m_choices.sortChanged) m_choices.sortChanged(m_columns[ip.row], m_ascending ? 1 : 2);
    } else {
        m_selection[1] = ip.row;
        const std::string mode = ip.row == 1 ? BriefingListViewController::kHiddenBriefings
                                             : BriefingListViewController::kVisibleBriefings;
        // Written before the callback, so a list that fetches again in viewChanged already reads
        // the new mode.
        m_preferences.setStringForKey(mode, BriefingListViewController::kCurrentViewKey);
        if (m_choices.viewChanged) m_choices.viewChanged(mode);
    }
    table.reloadData();
}

} // namespace corvane
