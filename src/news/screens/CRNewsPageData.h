#pragma once

#include <string>
#include <vector>

namespace corvane {

class CRNews;

// The ticker page's data file "news.json": {"news": [...]} with one object
// per shown item, in ticker order. An item without a title and without text
// is left out. Each object: "id", "header" {"encoded": false, "content":
// title}, "message" {"encoded": true, "content": the Base64 of the item's
// text}, "fixed", "validity", "expiration", "created" and "modified" (the
// dates "yyyy-MM-dd HH:mm:ss" in UTC, null when there is none).
class CRNewsPageData {
public:
    CRNewsPageData() = delete;

    // Whether `a` comes before `b` on the ticker: the smaller sort order
    // first; at the same order the later modified last version first, and
    // one without a date after one with.
    static bool newsPrecedes(const CRNews& a, const CRNews& b);
    // The data file's text, pretty-printed, for `news` in any order.
    static std::string pageJSON(std::vector<const CRNews*> news);
};

} // namespace corvane
