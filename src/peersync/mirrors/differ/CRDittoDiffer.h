#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "docstore/QueryItem.h"
#include "docstore/Value.h"

namespace corvane {

// Positions in a result list, without repetition, iterated in ascending order.
using CRDittoIndexSet = std::set<std::size_t>;

// A matched document that stands at another position than in the last result.
struct CRDittoQueryIndexMove {
    std::int64_t from = 0; // position in the old list
    std::int64_t to = 0;   // position in the new list

    bool operator==(const CRDittoQueryIndexMove&) const = default;
};

// What changed between two consecutive results of one observed query.
// Positions are as they stand in each list: an item inserted in front of n
// matched items yields n moves.
struct CRDittoQueryItemsDiff {
    CRDittoIndexSet insertions;              // in the new list
    CRDittoIndexSet updates;                 // in the new list
    std::vector<CRDittoQueryIndexMove> moves; // ascending by `to`
    CRDittoIndexSet deletions;               // in the old list

    bool empty() const { return insertions.empty() && updates.empty() && moves.empty() && deletions.empty(); }
};

// Compares each delivered result of one observed query with the one before,
// matching items by their document id ("_id"). One differ serves exactly one
// observer: a mirror replaces it with a new one right before it registers its
// observer, so the first result after that reports every item as inserted.
// No locking: it is used only on the observer's own serial queue.
class CRDittoDiffer {
public:
    CRDittoQueryItemsDiff diff(const docstore::QueryResult& items);

    const docstore::QueryResult& previousItems() const { return m_previousItems; }

    // Value equality as the differ judges an update: top-level nulls count as
    // absent, integers equal doubles of the same value, a Boolean never equals
    // a number, and nested nulls are values of their own.
    static bool sameValues(const docstore::Value::Map& a, const docstore::Value::Map& b);

private:
    docstore::QueryResult m_previousItems;
};

} // namespace corvane
