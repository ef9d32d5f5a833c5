/*
 * Holds a SELECT's result sorted in memory and patches it with the documents a commit touched.
 * reset() fills the list from a whole read; apply() then takes the changed documents out and
 * merges back those still selected, so one whose sort field changed moves to its new place. This
 * works only while m_docs stays sorted by before() and m_ids names the same documents as m_docs.
 * result() hands the list out, cut down to _id when the statement asked for no more.
 */
#include "docstore/LiveQuery.h"

#include <algorithm>
#include <iterator>

namespace docstore {

namespace {

// A document without a text _id yields the shared empty string, so callers get a reference either
// way.
const std::string& idOf(const Value::Map& doc) {
    static const std::string none;
    auto it = doc.find("_id");
    if (it == doc.end()) return none;
    const std::string* text = it->second.asString();
    return text ? *text : none;
}

} // namespace

// The _id projection is taken off the held statement because before() needs the ORDER BY field,
// which projected documents would lack.
LiveQuery::LiveQuery(const Statement& select) : m_whole(select), m_idOnly(select.idOnly) { m_whole.idOnly = false; }

bool LiveQuery::before(const QueryItem& itemA, const QueryItem& itemB) const {
    const Value::Map& a = itemA.value();
    const Value::Map& b = itemB.value();
    if (m_whole.orderBy) {
        static const Value missing;
        auto ia = a.find(*m_whole.orderBy), ib = b.find(*m_whole.orderBy);
        int c = compareValues(ia == a.end() ? missing : ia->second, ib == b.end() ? missing : ib->second);
        if (c != 0) return m_whole.ascending ? c < 0 : c > 0;
    }
    // Ties go by ascending id even under a descending ORDER BY.
    return idOf(a) < idOf(b);
}

void LiveQuery::reset(std::vector<Value::Map> whole) {
    m_docs.clear();
    m_docs.reserve(whole.size());
    m_ids.clear();
    for (auto& d : whole) {
        m_ids.insert(idOf(d));
        m_docs.emplace_back(std::move(d));
    }
    m_primed = true;
}

void LiveQuery::apply(const std::set<std::string>& changed, std::vector<Value::Map> current) {
    // Checking m_ids first spares the scan of m_docs when the commit only added documents.
    const bool held = std::any_of(changed.begin(), changed.end(), [&](const std::string& id) { return m_ids.count(id); });
    if (held) {
        std::erase_if(m_docs, [&](const QueryItem& d) { return changed.count(idOf(d.value())) > 0; });
        for (const std::string& id : changed) m_ids.erase(id);
    }
    // Only what was asked for, once each: the read is of `changed`.
    std::erase_if(current, [&](const Value::Map& d) { return !changed.count(idOf(d)) || m_ids.count(idOf(d)); });
    if (current.empty()) return;
    std::vector<QueryItem> items;
    items.reserve(current.size());
    for (auto& d : current) items.emplace_back(std::move(d));
    std::sort(items.begin(), items.end(), [&](const auto& a, const auto& b) { return before(a, b); });
    // unique() drops neighbours only; copies with equal sort values are neighbours because ties
    // sort by id.
    items.erase(std::unique(items.begin(), items.end(),
                            [](const auto& a, const auto& b) { return idOf(a.value()) == idOf(b.value()); }),
                items.end());
    for (const auto& d : items) m_ids.insert(idOf(d.value()));
    // New messages of a chat come after every held one: appended as they are.
    if (m_docs.empty() || before(m_docs.back(), items.front())) {
        // Both lists are sorted, so comparing one pair settles it: held 1, 3 and new 5, 7 append,
        // while new 2, 7 must be merged.
        m_docs.insert(m_docs.end(), std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
        return;
    }
    std::vector<QueryItem> merged;
    merged.reserve(m_docs.size() + items.size());
    std::merge(std::make_move_iterator(m_docs.begin()), std::make_move_iterator(m_docs.end()),
               std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()),
               std::back_inserter(merged), [&](const auto& a, const auto& b) { return before(a, b); });
    m_docs = std::move(merged);
}

QueryResult LiveQuery::result() const {
    if (!m_idOnly) return m_docs; // shares the documents
    QueryResult out;
    out.reserve(m_docs.size());
    for (const auto& d : m_docs) {
        auto it = d.value().find("_id");
        out.emplace_back(it == d.value().end() ? Value::Map{} : Value::Map{{"_id", it->second}});
    }
    return out;
}

} // namespace docstore
