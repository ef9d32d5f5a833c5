#pragma once

#include <cstddef>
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

    // The rows a list loads at a time: more than a tall screen shows, so a
    // quick scroll does not wait for the next page.
    static constexpr std::size_t kListPageSize = 100;
    // The rows of the same result from `offset` on, at most `limit` of them
    // (0: all), and whether more follow: a list loads only the links it
    // draws, which for a common word is a small part of the hits, and asks
    // for the next page as it scrolls. (No count of the whole: that would be
    // a second pass over the store for each keystroke.)
    struct Page {
        std::vector<LinkListItem*> links;
        bool more = false;
    };
    static Page pageMatching(const std::string& text, store::ManagedObjectContext& context,
                             const std::shared_ptr<CRIndexDatabase>& index, std::size_t offset, std::size_t limit);
};

} // namespace corvane
