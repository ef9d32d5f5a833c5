/*
 * Keeps the chosen sort column and order, takes them from the user defaults when made and writes
 * them back on each accepted change. The keys and the localised names are two parallel lists,
 * matched by index for the header. File items are ordered in place by one comparison, and plain
 * file names go through temporary items so that they end in the same order.
 */
#include "transfer/screens/CRTransferSortController.h"

#include <algorithm>

#include "base/Format.h"
#include "base/Localization.h"
#include "base/UserDefaults.h"
#include "transfer/model/CRFileItem.h"

namespace corvane {

namespace {

// A missing date counts as less than a present one: none against a date gives -1, a date against
// none gives 1. Two missing dates give 0, which leaves the choice to the name.
int compareOptionalDates(const std::optional<base::Date>& a, const std::optional<base::Date>& b) {
    if (!a || !b) return a ? 1 : b ? -1 : 0;
    return *a < *b ? -1 : *b < *a ? 1 : 0;
}

} // namespace

CRTransferSortController::CRTransferSortController(base::UserDefaults* defaults) : m_defaults(defaults) {
    if (!m_defaults) return;
    auto stored = m_defaults->stringForKey(kPersistingKey);
    if (!stored) return;
    // "size:2" splits into the column "size" and the order "2". Both parts are checked before
    // either member is set, so a bad entry leaves name, ascending.
    auto colon = stored->rfind(':');
    if (colon == std::string::npos) return;
    const std::string column = stored->substr(0, colon);
    const std::string order = stored->substr(colon + 1);
    const auto& columns = sortColumns();
    if (std::find(columns.begin(), columns.end(), column) == columns.end()) return;
    if (order != "1" && order != "2") return;
    m_column = column;
    m_order = order == "2" ? 2 : 1;
}

const std::vector<std::string>& CRTransferSortController::sortColumns() {
    static const std::vector<std::string> columns{"name", "size", "type", "creationDate", "modificationDate"};
    return columns;
}

std::vector<std::string> CRTransferSortController::sortColumnNames() {
    return {base::localized("Name"), base::localized("Size"), base::localized("Type"), base::localized("Creation Date"),
            base::localized("Modification Date")};
}

std::string CRTransferSortController::title() const { return base::localized("Sort Documents by"); }

void CRTransferSortController::setSortState(const std::string& column, int order) {
    const auto& columns = sortColumns();
    if (std::find(columns.begin(), columns.end(), column) == columns.end() || (order != 1 && order != 2)) return;
    m_column = column;
    m_order = order;
    if (m_defaults) m_defaults->setStringForKey(m_column + ":" + std::to_string(m_order), kPersistingKey);
}

void CRTransferSortController::sort(std::vector<std::unique_ptr<CRFileItem>>& items) const {
    auto compare = [this](const CRFileItem& a, const CRFileItem& b) -> int {
        if (m_column == "size") return a.size() < b.size() ? -1 : b.size() < a.size() ? 1 : 0;
        if (m_column == "type") return a.type().compare(b.type());
        if (m_column == "creationDate") return compareOptionalDates(a.creationDate(), b.creationDate());
        if (m_column == "modificationDate") return compareOptionalDates(a.modificationDate(), b.modificationDate());
        // The name is the fall-through, so a new column needs its own branch above as well as an
        // entry in both lists.
        return a.name().compare(b.name());
    };
    const bool descending = m_order == 2;
    std::stable_sort(items.begin(), items.end(), [&](const auto& a, const auto& b) {
        int c = compare(*a, *b);
        // The name breaks a tie before the direction is applied: a and b of 10 bytes each come as
        // b, a with order 2.
        if (c == 0) c = a->name().compare(b->name());
        // The comparison must stay strict: std::stable_sort requires that an item never comes
        // before its equal.
        return descending ? c > 0 : c < 0;
    });
}

std::vector<std::string> CRTransferSortController::sortedFileNames(const std::string& folder,
                                                                   const std::vector<std::string>& names) const {
    std::vector<std::unique_ptr<CRFileItem>> items;
    items.reserve(names.size());
    for (const auto& name : names) items.push_back(std::make_unique<CRFileItem>(folder + "/" + name));
    sort(items);
    std::vector<std::string> sorted;
    sorted.reserve(items.size());
    for (const auto& item : items) sorted.push_back(item->name());
    return sorted;
}

std::string CRTransferSortController::headerTitle(std::size_t count) const {
    if (count == 0) return base::localized("No Documents");
    if (count == 1) return base::localized("1 Document");
    const auto& columns = sortColumns();
    const auto names = sortColumnNames();
    // The search always finds an entry, because m_column starts as "name" and changes only to
    // values found in sortColumns(). The index holds for the names as long as both lists keep the
    // same order and length.
    auto at = std::find(columns.begin(), columns.end(), m_column) - columns.begin();
    const std::string columnName = names[static_cast<std::size_t>(at)];
    return base::format("%@ (%@ %@ %@)", base::format(base::localized("%ld Documents"), static_cast<long>(count)),
                        base::localized("Sorted by"), columnName,
                        base::localized(m_order == 2 ? "descending" : "ascending"));
}

} // namespace corvane
