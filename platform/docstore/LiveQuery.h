#pragma once

#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "docstore/QueryItem.h"
#include "docstore/Statement.h"

namespace docstore {

// The result of an observed SELECT, held between commits and brought up to
// date from the documents a commit changed, rather than read whole again.
// It holds the documents whole (a SELECT _id is projected on the way out)
// and in the order a whole read gives: by the ORDER BY field, documents of
// equal (or missing) values in id order; by id without an ORDER BY.
class LiveQuery {
public:
    explicit LiveQuery(const Statement& select);

    // The statement that reads the whole result as this holds it.
    const Statement& wholeRead() const { return m_whole; }
    bool primed() const { return m_primed; }
    std::size_t size() const { return m_docs.size(); }

    // A whole read of wholeRead(), as the engine ordered it.
    void reset(std::vector<Value::Map> whole);
    // `changed` names the documents whose rows a commit wrote; `current` is
    // what a read of those ids finds now that the WHERE selects. Documents
    // gone or no longer selected leave; the others take their places.
    void apply(const std::set<std::string>& changed, std::vector<Value::Map> current);

    QueryResult result() const;

private:
    bool before(const QueryItem& a, const QueryItem& b) const;

    Statement m_whole;
    bool m_idOnly = false;
    bool m_primed = false;
    std::vector<QueryItem> m_docs;
    std::unordered_set<std::string> m_ids;
};

} // namespace docstore
