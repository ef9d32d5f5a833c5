/*
 * Reads and writes the sort choice of the eForms lists straight through the preferences and keeps
 * no copy of its own. Both directions are guarded: an unknown column is not stored, and one found
 * in the settings reads as "displayName", while an order other than 2 counts as 1.
 */
#include "eforms/screens/CREReportsSortController.h"

#include "base/Localization.h"
#include "base/Value.h"
#include "core/services/CRPreferences.h"

namespace corvane {

CREReportsSortController::CREReportsSortController(CRPreferences& preferences) : m_preferences(preferences) {}

std::string CREReportsSortController::title() const { return base::localized("Sort eForms by"); }

std::vector<std::string> CREReportsSortController::sortColumNames() const {
    return {base::localized("Name"), base::localized("Submitted Date")};
}

// The match is exact and case-sensitive; -1 marks an unknown column, which both the getter and the
// setter of the column test for.
std::int64_t CREReportsSortController::indexForSortColumn(const std::string& column) const {
    const auto columns = sortColums();
    for (std::size_t i = 0; i < columns.size(); ++i)
        if (columns[i] == column) return static_cast<std::int64_t>(i);
    return -1;
}

std::string CREReportsSortController::sortColumn() const {
    auto stored = m_preferences.stringForKey(kSortColumnKey).value_or("");
    return indexForSortColumn(stored) >= 0 ? stored : std::string("displayName");
}

void CREReportsSortController::setSortColumn(std::string column) {
    if (indexForSortColumn(column) < 0) return;
    m_preferences.setObjectForKey(base::Value(column), kSortColumnKey);
}

std::uint64_t CREReportsSortController::sortOrder() const {
    return m_preferences.stringForKey(kSortOrderKey).value_or("1") == "2" ? 2 : 1;
}

// Kept as text because sortOrder reads it with stringForKey: 2 is stored as "2", while 0 or 7
// becomes "1".
void CREReportsSortController::setSortOrder(std::uint64_t order) {
    m_preferences.setObjectForKey(base::Value(std::string(order == 2 ? "2" : "1")), kSortOrderKey);
}

} // namespace corvane
