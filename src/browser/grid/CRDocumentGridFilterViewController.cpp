/*
 * Backs a settings sheet with two table sections, sort columns and view filters, plus a segmented
 * switch between list and symbol view. viewDidLoad turns the stored settings into row numbers in
 * m_selection and fills m_sections, from which the table callbacks then answer. A tap goes through
 * updateSelectionAtIndexPath, which moves the selection and may flip m_ascending; after that the
 * sort goes to the observer or a view mode is stored. Filters are held as titles, not numbers, so
 * titleForViewMode serves both to build the rows and to find the mode behind a tapped row.
 */
#include "browser/grid/CRDocumentGridFilterViewController.h"

#include "app/theme/CRUITheme.h"
#include "app/ui/CRThemeObserver.h"
#include "base/Localization.h"
#include "browser/grid/CRDocumentGridSortController.h"
#include "core/screens/CRUtilitiesUI.h"
#include "core/services/CRPreferences.h"
#include "ui/ImageView.h"
#include "ui/Label.h"
#include "ui/SegmentedControl.h"
#include "ui/TableView.h"

namespace corvane {

namespace {

// The position is the mode number, so mode 3 reads "expired documents". Reordering would retitle
// modes already stored in the settings, and a new title also needs the upper bound in
// titleForViewMode raised.
const char* const kModeTitles[] = {
    "folder view",       "all documents",  "newest documents",         "expired documents",
    "future documents",  "Confirmation",   "pending confirmations",    "confirmed documents",
    "missing documents", "favorites view", "non-searchable documents", "recent downloads"};

// The order in which a chosen title is matched to its mode: where two modes
// share a title, the earlier one here wins.
const std::int64_t kMatchOrder[] = {6, 5, 7, 3, 9, 0, 8, 2, 10, 4, 11};

} // namespace

// The base is initialised before the members, so it gets a copy of sortController before the
// pointer is moved into m_documentsSort. The preferences are kept by reference and must outlive
// the sheet.
CRDocumentGridFilterViewController::CRDocumentGridFilterViewController(
    std::shared_ptr<CRDocumentGridSortController> sortController, CRDocumentModuleKind moduleKind,
    CRPreferences& preferences, std::shared_ptr<CRThemeManager> themeManager)
    : CRFilterViewController(sortController, std::move(themeManager)), m_documentsSort(std::move(sortController)),
      m_kind(moduleKind), m_preferences(preferences) {}

std::string CRDocumentGridFilterViewController::titleForViewMode(std::int64_t mode, const CRPreferences& preferences) {
    if (mode < 0 || mode > 11) return base::localized("Unknown");
    if (mode >= 5 && mode <= 7) {
        // Modes 5 to 7 take their titles from the configured texts once that dictionary has
        // entries; without one they fall through to kModeTitles.
        if (auto texts = preferences.confirmationTextDictionary(); texts && !texts->empty()) {
            static const char* const keys[] = {"viewTitleConfirmation", "viewTitleConfirmationOutbox",
                                               "viewTitleConfirmed"};
            // Mode 6, for example, reads keys[1], "viewTitleConfirmationOutbox". A key that is
            // absent or not a string gives an empty title, not the built-in one.
            auto it = texts->find(keys[mode - 5]);
            const auto* text = it == texts->end() ? nullptr : it->second.asString();
            return text ? *text : std::string();
        }
    }
    return base::localized(kModeTitles[mode]);
}

// The switch and m_ascending are set before the base class loads, because layoutTableView skips a
// switch that does not exist yet and configureCell reads m_ascending.
void CRDocumentGridFilterViewController::viewDidLoad() {
    m_segmentedControl = std::make_shared<ui::SegmentedControl>(
        std::vector<std::string>{base::localized("List"), base::localized("Symbol")});
    m_segmentedControl->setAccessibilityIdentifier("filters.viewColumn");
    m_segmentedControl->setSelectedSegmentIndex(m_preferences.documentationViewColumn().value_or("") == "Grid" ? 1 : 0);
    // The sheet owns the switch and the switch holds this action, so a strong pointer here would
    // keep both alive for good.
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    m_segmentedControl->addAction(ui::ControlEvent::ValueChanged, [weak](ui::Control& control) {
        auto sheet = std::static_pointer_cast<CRDocumentGridFilterViewController>(weak.lock());
        auto* segments = dynamic_cast<ui::SegmentedControl*>(&control);
        if (sheet && segments) sheet->viewModeChanged(segments->selectedSegmentIndex());
    });
    m_ascending = m_documentsSort->sortState().sortOrder() == 1;
    CRFilterViewController::viewDidLoad();

    if (auto column = m_preferences.documentationSortColumn()) {
        const auto columns = m_documentsSort->sortColums();
        // A sort column or filter title that is not found below leaves its row at 0.
        int sortRow = 0, filterRow = 0;
        for (size_t i = 0; i < columns.size(); ++i)
            if (columns[i] == *column) {
                sortRow = int(i);
                break;
            }
        std::int64_t mode = 0;
        switch (m_kind) {
        case CRDocumentModuleKind::confirmation: mode = m_preferences.confirmationLastViewMode(); break;
        case CRDocumentModuleKind::memo: mode = m_preferences.memoLastViewMode(); break;
        case CRDocumentModuleKind::notices: mode = m_preferences.noticesLastViewMode(); break;
        case CRDocumentModuleKind::documentation: mode = m_preferences.documentationLastViewMode(); break;
        }
        // The filter rows carry no mode numbers, so the stored mode is turned into its title and
        // looked up among them; the first row with that title is marked.
        const auto title = titleForViewMode(mode, m_preferences);
        const auto& filters = filterViewModeArray();
        for (size_t i = 0; i < filters.size(); ++i)
            if (filters[i] == title) {
                filterRow = int(i);
                break;
            }
        m_selection = {sortRow, filterRow};
    }
    // The sections take copies of both arrays, so a later change to sortArray or
    // filterViewModeArray does not reach the table by itself. Before this point m_sections is
    // empty and the table reports no sections.
    m_sections = {{base::localized("Sort documents by"), sortArray()},
                  {base::localized("Filter documents by"), filterViewModeArray()}};
    if (tableView()) tableView()->reloadData();
}

void CRDocumentGridFilterViewController::loadSortOptions() { sortArray() = m_documentsSort->sortColumNames(); }

// Confirmation has a filter setting of its own; the other kinds share the documentation one.
// Without a setting the filter section stays empty, and entries that are not integers are skipped.
void CRDocumentGridFilterViewController::loadViewModes() {
    auto& modes = filterViewModeArray();
    modes.clear();
    auto setting = m_kind == CRDocumentModuleKind::confirmation ? m_preferences.confirmationViewFilter()
                                                                : m_preferences.documentationViewFilter();
    if (!setting) return;
    for (const auto& entry : *setting) {
        std::optional<std::int64_t> number = entry.asInteger();
        if (!number) continue;
        // Read as unsigned: a negative number is far past the known modes.
        const std::int64_t mode = *number < 0 ? 12 : *number;
        modes.push_back(titleForViewMode(mode, m_preferences));
    }
}

void CRDocumentGridFilterViewController::layoutTableView() {
    if (tableView()) view()->addSubview(tableView());
    if (m_segmentedControl) view()->addSubview(m_segmentedControl);
    if (auto theme = currentThemeOf(themeManager()); theme && m_segmentedControl)
        theme->customizeSegmentedControl(*m_segmentedControl);
}

std::optional<std::string> CRDocumentGridFilterViewController::tableViewTitleForHeaderInSection(ui::TableView&,
                                                                                                int section) {
    if (section < 0 || size_t(section) >= m_sections.size()) return std::nullopt;
    return m_sections[size_t(section)].name;
}

int CRDocumentGridFilterViewController::tableViewNumberOfRowsInSection(ui::TableView&, int section) {
    if (section < 0 || size_t(section) >= m_sections.size()) return 0;
    return int(m_sections[size_t(section)].items.size());
}

// A cell of the wrong type or an unknown section yields a plain empty cell, and a row past the end
// yields the dequeued cell without its contents, so a table that is out of step with m_sections
// does not index past it.
std::shared_ptr<ui::TableViewCell> CRDocumentGridFilterViewController::configureCell(ui::TableView& table,
                                                                                     ui::IndexPath ip) {
    auto cell =
        std::dynamic_pointer_cast<CRFilterCellView>(table.dequeueReusableCell(CRFilterCellView::kReuseIdentifier, ip));
    if (!cell || ip.section < 0 || size_t(ip.section) >= m_sections.size())
        return std::make_shared<ui::TableViewCell>();
    const auto& items = m_sections[size_t(ip.section)].items;
    if (ip.row < 0 || size_t(ip.row) >= items.size()) return cell;
    const bool chosen = m_selection[ip.section == 0 ? 0 : 1] == ip.row;
    cell->setSelected(chosen);
    cell->setAscending(m_ascending);
    configureSortRow(*cell, items[size_t(ip.row)]);
    // Only the chosen sort row shows the direction.
    if (ip.section != 0) cell->sortDirectionImageView().setImage(std::nullopt);
    cell->setAccessibilityIdentifier(ip.section == 0 ? "filters.sort" : "filters.filter");
    cell->setAccessibilityLabel(items[size_t(ip.row)]);
    return cell;
}

void CRDocumentGridFilterViewController::updateSelectionAtIndexPath(ui::TableView& table, ui::IndexPath ip) {
    const int section = ip.section == 0 ? 0 : 1;
    if (size_t(section) >= m_sections.size() || ip.row < 0 ||
        size_t(ip.row) >= m_sections[size_t(section)].items.size())
        return;
    // Tapping the sort row already chosen flips the direction; another row keeps it. With row 2
    // chosen and ascending, a tap on row 2 makes it descending, and a tap on row 3 then sorts by
    // row 3, still descending. This must compare before the next line overwrites the old row.
    if (section == 0 && m_selection[0] == ip.row) m_ascending = !m_ascending;
    m_selection[size_t(section)] = ip.row;
    table.reloadData();
}

void CRDocumentGridFilterViewController::tableViewDidSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) {
    const int section = ip.section == 0 ? 0 : 1;
    if (size_t(section) >= m_sections.size() || ip.row < 0 ||
        size_t(ip.row) >= m_sections[size_t(section)].items.size())
        return;
    // Runs first because the sort branch below reads m_ascending, which this call may have
    // flipped.
    updateSelectionAtIndexPath(table, ip);
    if (section != 0) {
        const auto& title = m_sections[1].items[size_t(ip.row)];
        // Mode 1 is absent from kMatchOrder because it is the fallback: "all documents" normally
        // matches no candidate and so keeps 1, as does an "Unknown" row.
        std::int64_t mode = 1;
        for (auto candidate : kMatchOrder)
            if (titleForViewMode(candidate, m_preferences) == title) {
                mode = candidate;
                break;
            }
        storeViewMode(mode);
        return;
    }
    // The rows show sortColumNames while the keys come from sortColums, so both must keep the same
    // order. A row without a key keeps the current sort column.
    const auto columns = m_documentsSort->sortColums();
    const std::string key =
        size_t(ip.row) < columns.size() ? columns[size_t(ip.row)] : m_documentsSort->sortState().sortColumn();
    m_documentsSort->sortState().setSortColumn(key);
    // 1 stands for ascending and 2 for descending, the same coding viewDidLoad reads back.
    m_documentsSort->sortState().setSortOrder(m_ascending ? 1 : 2);
    if (auto observer = sortObserver())
        observer->sortDidChangeSortOrderViewColumn(key, m_ascending ? 1 : 2, m_documentsSort->sortState().viewColumn());
}

// Must write the same setting per module that viewDidLoad reads, or the sheet would reopen with
// another filter marked.
void CRDocumentGridFilterViewController::storeViewMode(std::int64_t mode) {
    switch (m_kind) {
    case CRDocumentModuleKind::confirmation: m_preferences.setConfirmationLastViewMode(mode); break;
    case CRDocumentModuleKind::memo: m_preferences.setMemoLastViewMode(mode); break;
    case CRDocumentModuleKind::notices: m_preferences.setNoticesLastViewMode(mode); break;
    case CRDocumentModuleKind::documentation: m_preferences.setDocumentationLastViewMode(mode); break;
    }
}

// Segment 0 is "List" and any other "Grid", the inverse of the test in viewDidLoad. The setting is
// shared: it is written whatever module the sheet was opened for.
void CRDocumentGridFilterViewController::viewModeChanged(int segment) {
    const std::string value = segment != 0 ? "Grid" : "List";
    m_documentsSort->sortState().setViewColumn(value);
    m_preferences.setDocumentationViewColumn(value);
}

} // namespace corvane
