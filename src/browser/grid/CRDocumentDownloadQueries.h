#pragma once

#include "browser/grid/CRDocumentGridQueries.h"

namespace corvane {

// The download list's query: every document in the menu whose latest version
// is not on the device (outside the notices and memo folders), whatever the
// view mode or validity, in the user's download order before the list's sort.
class CRDocumentDownloadQueries : public CRDocumentGridQueries {
public:
    using CRDocumentGridQueries::CRDocumentGridQueries;
    std::optional<store::FetchRequest> fetchRequestWithSearchString(
        const std::string& searchText, const CRDocumentQueryState& state,
        const std::shared_ptr<store::ManagedObjectContext>& context) override;
    std::vector<store::SortDescriptor> fetchSortDescriptors() override;
};

} // namespace corvane
