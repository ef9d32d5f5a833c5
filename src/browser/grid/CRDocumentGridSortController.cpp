/*
 * Turns the sort settings into the columns, titles and menu items of a sort menu. The preferences
 * are read once, in the constructor; what the setters change later stays in this object and is not
 * written back. m_columns and m_names run in parallel, so one index gives both a column's id and
 * its title.
 */
#include "browser/grid/CRDocumentGridSortController.h"

#include "app/ui/CRMenuItem.h"
#include "app/ui/CRSortColumns.h"
#include "base/Localization.h"
#include "core/services/CRPreferences.h"

namespace corvane {

namespace {

// Offered when the operator configures no sort columns.
const std::pair<const char*, const char*> kDefaultColumns[] = {
    {"fileName", "File name"},      {"displayName", "Title"},
    {"validityDate", "Valid from"}, {"lastVersion.lastSyncDate", "Downloaded"},
    {"priority", "Priority"},
};

} // namespace

CRDocumentGridSortController::CRDocumentGridSortController(CRPreferences& preferences) {
    if (auto filter = preferences.documentationSortFilter()) {
        auto columns = CRSortColumns::fromDocumentationSortFilter(*filter);
        m_columns = std::move(columns.ids);
        m_names = std::move(columns.names);
    }
    // Also covers a configured filter that yields no columns, so the menu is not left empty.
    if (m_columns.empty()) {
        for (const auto& [column, name] : kDefaultColumns) {
            m_columns.emplace_back(column);
            m_names.push_back(base::localized(name));
        }
    }
    // Not checked against m_columns: a stored column that is not offered stays chosen, and
    // indexForSortColumn gives -1 for it.
    if (auto column = preferences.documentationSortColumn()) m_sortColumn = *column;
    // Any stored value other than 1 becomes 2, so 0 gives 2.
    m_sortOrder = preferences.documentationSortOrder() == 1 ? 1 : 2;
    // Only the exact text "Grid" selects the grid; a missing or unknown value gives the list.
    m_viewColumn = preferences.documentationViewColumn().value_or("List") == "Grid" ? "Grid" : "List";
}

std::string CRDocumentGridSortController::title() const { return base::localized("Sort Documents by"); }

std::vector<std::shared_ptr<CRMenuItem>> CRDocumentGridSortController::viewColumsAsMenuItems() const {
    std::vector<std::shared_ptr<CRMenuItem>> items;
    // The item id stays the untranslated word, the same one viewColums returns; only the title is
    // localised.
    for (const char* column : {"List", "Grid"})
        items.push_back(CRMenuItem::menuItemWithItemIdTitleItemObjectImage(column, base::localized(column), {}, {}));
    return items;
}

std::vector<std::shared_ptr<CRMenuItem>> CRDocumentGridSortController::sortColumnsAsMenuItems() const {
    std::vector<std::shared_ptr<CRMenuItem>> items;
    for (size_t i = 0; i < m_columns.size(); ++i)
        items.push_back(CRMenuItem::menuItemWithItemIdTitleItemObjectImage(m_columns[i], m_names[i], {}, {}));
    return items;
}

// Compares exactly and returns the first match if a column is listed twice.
std::int64_t CRDocumentGridSortController::indexForSortColumn(const std::string& column) const {
    for (size_t i = 0; i < m_columns.size(); ++i)
        if (m_columns[i] == column) return std::int64_t(i);
    return -1;
}

} // namespace corvane
