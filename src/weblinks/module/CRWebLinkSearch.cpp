/*
 * Answers searches over the weblinks, either as a whole list or page by page. requestMatching asks
 * the full-text index for the ids that match the text and turns them into a sorted fetch request,
 * which fetchLinks runs in the caller's context. Both public methods go through these two helpers,
 * so they match and order links alike.
 */
#include "weblinks/module/CRWebLinkSearch.h"

#include <optional>

#include "documents/index/CRIndexDatabase.h"
#include "store/FetchRequest.h"
#include "store/ManagedObjectContext.h"
#include "store/SortDescriptor.h"
#include "weblinks/model/LinkListItem.h"
#include "weblinks/module/CRIndexerWebLinks.h"

namespace corvane {

namespace {

// The list's request for a search text; none when the text finds nothing.
std::optional<store::FetchRequest> requestMatching(const std::string& text,
                                                   const std::shared_ptr<CRIndexDatabase>& index) {
    store::FetchRequest request(LinkListItem::kEntityName);
    // displayName orders links that share a linkEntry. Pages are cut by offset, so they rely on
    // this order being the same from one fetch to the next.
    request.setSortDescriptors({store::SortDescriptor("linkEntry", true), store::SortDescriptor("displayName", true)});
    // An empty text asks for the whole list, and the index is not consulted.
    if (text.empty()) return request;
    store::Value::Array hits;
    if (index)
        for (auto& id : index->phrasePrefixIndexIds(text, std::string(CRIndexerWebLinks::kIndexType)))
            hits.emplace_back(std::move(id));
    // No hits, or no index, means no request, and both callers then answer with nothing without a
    // fetch.
    if (hits.empty()) return std::nullopt;
    auto predicate = store::Predicate::withFormat("crUIID IN %@", {store::Value(std::move(hits))});
    if (!predicate) return std::nullopt;
    request.setPredicate(*predicate);
    return request;
}

std::vector<LinkListItem*> fetchLinks(store::ManagedObjectContext& context, const store::FetchRequest& request) {
    std::vector<LinkListItem*> links;
    auto found = context.executeFetchRequest(request);
    // A failed fetch looks to the caller like a search without matches.
    if (!found) return links;
    links.reserve(found->size());
    for (auto* object : *found)
        if (auto* link = dynamic_cast<LinkListItem*>(object)) links.push_back(link);
    return links;
}

} // namespace

std::vector<LinkListItem*> CRWebLinkSearch::linksMatching(const std::string& text, store::ManagedObjectContext& context,
                                                          const std::shared_ptr<CRIndexDatabase>& index) {
    auto request = requestMatching(text, index);
    return request ? fetchLinks(context, *request) : std::vector<LinkListItem*>{};
}

CRWebLinkSearch::Page CRWebLinkSearch::pageMatching(const std::string& text, store::ManagedObjectContext& context,
                                                    const std::shared_ptr<CRIndexDatabase>& index, std::size_t offset,
                                                    std::size_t limit) {
    Page page;
    auto request = requestMatching(text, index);
    if (!request) return page;
    request->setFetchOffset(offset);
    // One row past the page tells whether another page follows.
    if (limit) request->setFetchLimit(limit + 1);
    page.links = fetchLinks(context, *request);
    // With a limit of 20 the request asks for 21 rows: 21 are cut back to 20 and more is set,
    // while 20 or fewer are returned as they are. A limit of 0 returns everything from the offset
    // on.
    if (limit && page.links.size() > limit) {
        page.links.resize(limit);
        page.more = true;
    }
    return page;
}

} // namespace corvane
