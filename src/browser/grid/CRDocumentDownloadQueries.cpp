/*
 * Builds the download list's request from conditions joined with "and", then hands them to the
 * inherited searchPredicate() to add the search text. The sort puts customDownloadOrder ahead of
 * the inherited keys.
 */
#include "browser/grid/CRDocumentDownloadQueries.h"

#include "documents/model/Document.h"
#include "log/Log.h"

namespace corvane {

std::optional<store::FetchRequest> CRDocumentDownloadQueries::fetchRequestWithSearchString(
    const std::string& searchText, const CRDocumentQueryState& state,
    const std::shared_ptr<store::ManagedObjectContext>& context) {
    if (!context) return std::nullopt;
    store::FetchRequest request(Document::kEntityName);
    request.setFetchBatchSize(20);
    request.setSortDescriptors(fetchSortDescriptors());
    // A flag that was never set counts as not downloaded, so nil is tested beside false.
    auto notDownloaded =
        store::Predicate::withFormat("(lastVersion.isDownloaded==%@) || (lastVersion.isDownloaded==nil)", {false});
    auto inMenu = store::Predicate::withFormat("(showInMenu ==nil) || (showInMenu == %@)", {1});
    if (!notDownloaded || !inMenu) {
        LOG_ERROR("The download list's conditions do not parse");
        // A condition that fails to parse gives an empty list, not an unfiltered one.
        request.setPredicate(store::Predicate::falsePredicate());
        return request;
    }
    auto base = store::Predicate::andPredicate({*notDownloaded, *inMenu,
                                                store::Predicate::notPredicate(noticesFolderPredicate(state)),
                                                store::Predicate::notPredicate(memoFolderPredicate(state))});
    request.setPredicate(searchPredicate(base, searchText, state));
    return request;
}

std::vector<store::SortDescriptor> CRDocumentDownloadQueries::fetchSortDescriptors() {
    auto sort = CRDocumentGridQueries::fetchSortDescriptors();
    // An empty inherited sort stays empty; otherwise the inherited keys decide between equal
    // positions.
    if (sort.empty()) return sort;
    sort.insert(sort.begin(), store::SortDescriptor("customDownloadOrder", true));
    return sort;
}

} // namespace corvane
