/*
 * Compares two consecutive results of a query by document id and sorts the outcome into
 * insertions, updates, moves and deletions. The remembered result is indexed by id, the ids
 * missing from the new result become deletions, and a walk over the new items classifies the rest;
 * the new result is then remembered for the next call. Values are compared for matched items only,
 * with numbers judged by value and not by kind. Results must be passed in the order they were
 * delivered, or the positions refer to the wrong list.
 */
#include "peersync/mirrors/differ/CRDittoDiffer.h"

#include <cmath>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "base/Unicode.h"

namespace corvane {

namespace {

using docstore::Value;

// The item's document id in canonical form (NFC), so that two spellings of
// one text match; none unless "_id" holds a text that is not empty.
std::optional<std::string> documentID(const docstore::QueryItem& item) {
    auto found = item.value().find("_id");
    if (found == item.value().end()) return std::nullopt;
    const std::string* id = found->second.asString();
    if (!id || id->empty()) return std::nullopt;
    // ASCII text is its own NFC form, so only other ids need normalising, such as one that writes
    // an accented letter as the letter plus a combining mark.
    bool ascii = true;
    for (unsigned char c : *id) ascii = ascii && c < 0x80;
    return ascii ? *id : base::normalizedNFC(*id);
}

// True when the double holds exactly the integer's value. Doubles outside
// the 64-bit range, fractions and NaN never do; the integer is not rounded
// to a double first, so 2^53 + 1 differs from 2^53.
bool sameNumber(std::int64_t i, double d) {
    if (!std::isfinite(d) || d != std::trunc(d)) return false;
    // The lower bound -2^63 fits a 64-bit integer and the upper bound 2^63 does not; converting a
    // double outside this range would be undefined behaviour.
    if (d < -9223372036854775808.0 || d >= 9223372036854775808.0) return false;
    return static_cast<std::int64_t>(d) == i;
}

bool sameValue(const Value& a, const Value& b);

bool sameMap(const Value::Map& a, const Value::Map& b) {
    if (a.size() != b.size()) return false;
    // Walks both maps in step, which relies on equal maps iterating in the same key order; the
    // sizes are equal, so ib does not run past its end.
    for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib)
        if (ia->first != ib->first || !sameValue(ia->second, ib->second)) return false;
    return true;
}

bool sameValue(const Value& a, const Value& b) {
    using K = Value::Kind;
    K ka = a.kind(), kb = b.kind();
    if (ka == K::Int && kb == K::Double) return sameNumber(*a.asInt(), *b.asDouble());
    if (ka == K::Double && kb == K::Int) return sameNumber(*b.asInt(), *a.asDouble());
    if (ka != kb) return false;
    switch (ka) {
    case K::Array: {
        const auto& x = *a.asArray();
        const auto& y = *b.asArray();
        if (x.size() != y.size()) return false;
        for (std::size_t i = 0; i < x.size(); ++i)
            if (!sameValue(x[i], y[i])) return false;
        return true;
    }
    case K::Map:
        return sameMap(*a.asMap(), *b.asMap());
    default:
        return a == b;
    }
}

std::size_t nonNullCount(const Value::Map& map) {
    std::size_t n = 0;
    for (const auto& [name, value] : map) n += value.isNull() ? 0 : 1;
    return n;
}

} // namespace

bool CRDittoDiffer::sameValues(const Value::Map& a, const Value::Map& b) {
    // The loop looks up only the entries of a, so the counts are what catches an extra entry in b:
    // {x: 1} against {x: 1, y: 2} counts 1 and 2.
    if (nonNullCount(a) != nonNullCount(b)) return false;
    for (const auto& [name, value] : a) {
        if (value.isNull()) continue;
        auto other = b.find(name);
        if (other == b.end() || !sameValue(value, other->second)) return false;
    }
    return true;
}

CRDittoQueryItemsDiff CRDittoDiffer::diff(const docstore::QueryResult& items) {
    CRDittoQueryItemsDiff result;
    if (m_previousItems.empty()) {
        for (std::size_t j = 0; j < items.size(); ++j) result.insertions.insert(result.insertions.end(), j);
        m_previousItems = items;
        return result;
    }

    // The last occurrence of an id wins in the old table.
    std::unordered_map<std::string, std::size_t> oldIDs;
    oldIDs.reserve(m_previousItems.size());
    // An item without an id gets no entry here, so it is not matched later and not reported as
    // deleted.
    for (std::size_t k = 0; k < m_previousItems.size(); ++k)
        if (auto id = documentID(m_previousItems[k])) oldIDs[*id] = k;

    std::vector<std::optional<std::string>> newIDs;
    newIDs.reserve(items.size());
    std::unordered_set<std::string> present;
    for (const auto& item : items) {
        newIDs.push_back(documentID(item));
        if (newIDs.back()) present.insert(*newIDs.back());
    }

    for (const auto& [id, k] : oldIDs)
        if (!present.contains(id)) result.deletions.insert(k);

    for (std::size_t j = 0; j < items.size(); ++j) {
        auto old = newIDs[j] ? oldIDs.find(*newIDs[j]) : oldIDs.end();
        if (old == oldIDs.end()) {
            result.insertions.insert(result.insertions.end(), j);
            continue;
        }
        std::size_t k = old->second;
        // Example: [A, B, C] turning into [A, C] gives deletion 1 and the move from 2 to 1. A
        // moved item whose values also changed is listed in both moves and updates.
        if (k != j) result.moves.push_back({std::int64_t(k), std::int64_t(j)});
        if (!sameValues(m_previousItems[k].value(), items[j].value()))
            result.updates.insert(result.updates.end(), j);
    }

    m_previousItems = items;
    return result;
}

} // namespace corvane
