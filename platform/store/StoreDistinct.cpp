// Distinct values of a few attributes, answered by SQLite: the rows are never
// read as objects, and the duplicates are dropped by its GROUP BY rather than
// by comparing every result with every other one.
#include "store/PredicateCompiler.h"
#include "store/StoreEngineImpl.h"
#include "store/StoreError.h"

#include <string>
#include <vector>

namespace store {

using sql::q;

base::Result<std::vector<std::vector<Value>>> StoreEngine::fetchDistinctValues(
    const EntityDescription* entity, const Predicate* predicate,
    const std::vector<const AttributeDescription*>& attributes, bool subs) {
    std::lock_guard lock(d->mutex);
    std::vector<std::vector<Value>> out;
    if (d->emptyReadOnly) return out;
    if (!d->db) return storeError(kErrorFetch, "No store is open.");
    if (attributes.empty()) return storeError(kErrorFetch, "A distinct fetch names no attribute.");
    int counter = 0;
    PredicateCompiler c(counter);
    const auto* root = entity->rootEntity();
    PredicateCompiler::Scope s{entity, "t0", {}, {}};
    sql::Sql where;
    if (predicate) c.predicate(s, *predicate->node(), where);
    if (!c.ok) return storeError(kErrorFetch, "The predicate cannot run in the store.");
    std::string columns;
    for (const auto* a : attributes) columns += (columns.empty() ? "t0." : ", t0.") + q(a->name);
    // GROUP BY keeps one row of each combination (NULLs together, text by its
    // bytes, as Value's equality has it); ordered by the first row of each,
    // which is the order the same fetch of objects would give.
    std::string sql = "SELECT " + columns + " FROM " + q(root->tableName()) + " t0" + s.joinText + " WHERE " +
                      d->entityFilter(entity, subs, "t0", predicate);
    if (predicate) sql += " AND (" + where.text + ")";
    sql += " GROUP BY " + columns + " ORDER BY MIN(t0.Z_PK)";
    auto st = d->prepare(sql);
    if (!st) return st.error();
    for (std::size_t i = 0; i < where.binds.size(); ++i) Impl::bind(*st, int(i + 1), where.binds[i]);
    int rc;
    while ((rc = sqlite3_step(*st)) == SQLITE_ROW) {
        auto& row = out.emplace_back();
        row.reserve(attributes.size());
        for (std::size_t i = 0; i < attributes.size(); ++i)
            row.push_back(Impl::column(*st, int(i), attributes[i]->type));
    }
    if (rc != SQLITE_DONE) {
        auto e = d->sqlError("distinct fetch");
        sqlite3_reset(*st);
        sqlite3_clear_bindings(*st);
        return e;
    }
    sqlite3_reset(*st);
    sqlite3_clear_bindings(*st); // a bound list points into `where`, which goes now
    return out;
}

} // namespace store
