/*
 * Splits the configured sort filter into two parallel lists of column ids and display names. Both
 * are appended together, so an index is valid in either one.
 */
#include "app/ui/CRSortColumns.h"

#include "base/Localization.h"

namespace corvane {

CRSortColumns CRSortColumns::fromDocumentationSortFilter(const base::ValueArray& filter) {
    CRSortColumns columns;
    for (const auto& entry : filter) {
        const auto* dictionary = entry.asDictionary();
        if (!dictionary || dictionary->empty()) continue;
        // Only the first pair of a dictionary is read.
        const auto& [column, nameKey] = *dictionary->begin();
        const auto* key = nameKey.asString();
        columns.ids.push_back(column);
        // A name key that is not a string falls back to the column id.
        columns.names.push_back(base::localized(key ? *key : column));
    }
    return columns;
}

} // namespace corvane
