#pragma once

#include <memory>
#include <string>
#include <vector>

namespace store {
class ManagedObjectContext;
}

namespace corvane {

class CRIndexDatabase;
class LinkListItem;

// The weblinks a search text finds, as the list shows them: every link whose
// title or comment the full-text index matches with the text's words as a
// phrase of prefixes (letter case ignored), sorted by address, then title.
// An empty text finds every link.
// On `context`'s queue (the caller is inside it).
class CRWebLinkSearch {
public:
    static std::vector<LinkListItem*> linksMatching(const std::string& text, store::ManagedObjectContext& context,
                                                    const std::shared_ptr<CRIndexDatabase>& index);
};

} // namespace corvane
