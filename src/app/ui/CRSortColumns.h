#pragma once

#include <string>
#include <vector>

#include "base/Value.h"

namespace corvane {

// The sort columns an operator offers for the document lists (the setting
// documentationSortFilter: single-entry dictionaries column → key of its
// display name), with their localised names at the same positions. Entries
// of another shape are the operator's mistake and are left out.
struct CRSortColumns {
    std::vector<std::string> ids;
    std::vector<std::string> names;

    static CRSortColumns fromDocumentationSortFilter(const base::ValueArray& filter);
};

} // namespace corvane
