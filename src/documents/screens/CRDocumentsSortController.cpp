/*
 * Sets up the sort and view choices for the documentation and confirmation lists. A shared
 * protected constructor gives both the title and the list or grid choice, then the public
 * constructors add their own sort columns and finish with init(). Ids and display names travel as
 * two parallel vectors, matched by index.
 */
#include "documents/screens/CRDocumentsSortController.h"

#include "app/ui/CRSortColumns.h"
#include "base/Localization.h"
#include "core/services/CRPreferences.h"
#include "documents/screens/CRConfirmationsSortController.h"

namespace corvane {

namespace {
// Ids stay unlocalised; the names shown are translated. The order must match in both vectors.
void listAndGrid(std::vector<std::string>& ids, std::vector<std::string>& names) {
    ids = {"List", "Grid"};
    names = {base::localized("List"), base::localized("Grid")};
}
} // namespace

CRDocumentsSortController::CRDocumentsSortController(CRPreferences& preferences, OwnColumns)
    : CRSortController(preferences) {
    setTitle(base::localized("Sort Documents by"));
    std::vector<std::string> ids, names;
    listAndGrid(ids, names);
    setViewColums(std::move(ids), std::move(names));
}

CRDocumentsSortController::CRDocumentsSortController(CRPreferences& preferences)
    : CRDocumentsSortController(preferences, OwnColumns{}) {
    // Without a stored filter the controller gets no sort columns at all.
    CRSortColumns columns;
    if (auto filter = preferences.documentationSortFilter()) columns = CRSortColumns::fromDocumentationSortFilter(*filter);
    setSortColums(std::move(columns.ids), std::move(columns.names));
    init();
}

CRSortState CRDocumentsSortController::defaultSortState() const {
    CRSortState state;
    state.setSortColumn("fileName");
    state.setSortOrder(CRSortState::kAscending);
    state.setViewColumn("List");
    return state;
}

CRConfirmationsSortController::CRConfirmationsSortController(CRPreferences& preferences)
    : CRDocumentsSortController(preferences, OwnColumns{}) {
    // The view mode is still 0 here, so all eight columns are set.
    configureColumns();
    init();
}

void CRConfirmationsSortController::setDocumentViewMode(std::uint64_t mode) {
    // The mode must be stored first, since configureColumns reads it back.
    CRDocumentsSortController::setDocumentViewMode(mode);
    configureColumns();
}

void CRConfirmationsSortController::configureColumns() {
    static const std::pair<const char*, const char*> kColumns[] = {
        {"fileName", "File Name"},
        {"displayName", "Name"},
        {"lastVersion.confirmationDate", "Confirmation Date"},
        {"lastVersion.modifiedDate", "Modification Date"},
        {"appType", "Type"},
        {"validityDate", "Validity Date"},
        {"confirmBy", "Confirm by Date"},
        {"priority", "Priority"},
    };
    std::vector<std::string> ids, names;
    for (const auto& [id, name] : kColumns) {
        // Mode 5 leaves out the confirmation date, giving seven columns.
        if (documentViewMode() == 5 && std::string_view(id) == "lastVersion.confirmationDate") continue;
        ids.emplace_back(id);
        names.push_back(base::localized(name));
    }
    setSortColums(std::move(ids), std::move(names));
}

} // namespace corvane
