#include "weblinks/module/CRWebLinkSearch.h"

#include "documents/index/CRFTSQuery.h"
#include "documents/index/CRIndexDatabase.h"
#include "store/FetchRequest.h"
#include "store/ManagedObjectContext.h"
#include "store/SortDescriptor.h"
#include "weblinks/model/LinkListItem.h"
#include "weblinks/module/CRIndexerWebLinks.h"

namespace corvane {

std::vector<LinkListItem*> CRWebLinkSearch::linksMatching(const std::string& text, store::ManagedObjectContext& context,
                                                          const std::shared_ptr<CRIndexDatabase>& index) {
    store::FetchRequest request(LinkListItem::kEntityName);
    request.setSortDescriptors({store::SortDescriptor("linkEntry", true), store::SortDescriptor("displayName", true)});
    if (!text.empty()) {
        store::Value::Array hits;
        if (auto expression = CRFTSQuery::phrasePrefixExpression(text); expression && index)
            for (auto& id : index->matchingIndexIds(*expression, std::string(CRIndexerWebLinks::kIndexType)))
                hits.emplace_back(std::move(id));
        if (hits.empty()) return {};
        auto predicate = store::Predicate::withFormat("crUIID IN %@", {store::Value(std::move(hits))});
        if (!predicate) return {};
        request.setPredicate(*predicate);
    }
    std::vector<LinkListItem*> links;
    auto found = context.executeFetchRequest(request);
    if (!found) return links;
    links.reserve(found->size());
    for (auto* object : *found)
        if (auto* link = dynamic_cast<LinkListItem*>(object)) links.push_back(link);
    return links;
}

} // namespace corvane
