// Writing a context's changes: one transaction per save, so the file holds
// either all of a save or none of it.
#include "store/StoreEngineImpl.h"
#include "store/StoreError.h"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace store {

using sql::orderColumn;
using sql::q;

namespace {
// Saves of at least this many rows get a larger page cache while they run.
// What must stay cached are the pages of the indexes filled in random order
// (identifiers, hashes); table pages fill in row order and may go to the log
// early without being read back. 8 MiB holds the indexes of a catalogue of
// 20,000 documents, which writes no more pages with it than with 64 MiB,
// and a cache that large would only touch memory it does not need.
constexpr std::size_t kLargeSaveRows = 2000;
constexpr std::int64_t kLargeSaveCacheKiB = 8 * 1024;
} // namespace

namespace {
// Whether an update changed nothing of its own row: only to-manys whose
// members name it in their own rows (no join table, no order kept here). A
// folder that gains documents is such an update, and a catalogue's batches
// would otherwise write every folder's row again at every save.
bool onlyOtherSideChanged(const ObjectChange& c) {
    if (!c.changedAttributes || !c.changedRelationships || !c.changedAttributes->empty()) return false;
    for (int slot : *c.changedRelationships) {
        const auto& r = c.entity->relationships()[std::size_t(slot)];
        if (!r.toMany || r.usesJoinTable || r.ordered) return false;
    }
    return true;
}
} // namespace

base::Result<void> StoreEngine::Impl::assignPermanentIDs(const ChangeSet& changes, std::vector<std::uint32_t>& assigned) {
    // Permanent numbers for new rows, taken inside the write transaction so
    // that another process writing the same file cannot take them too.
    std::map<const EntityDescription*, std::int64_t> next;
    const EntityDescription* lastRoot = nullptr;
    std::int64_t* lastNext = nullptr;
    for (std::size_t i = 0; i < changes.inserted.size(); ++i) {
        const auto& c = changes.inserted[i];
        auto* root = c.entity->rootEntity();
        if (root != lastRoot) {
            auto it = next.find(root);
            if (it == next.end()) {
                auto st = prepare("SELECT COALESCE(MAX(Z_PK), 0) FROM " + q(root->tableName()));
                if (!st) return st.error();
                if (sqlite3_step(*st) != SQLITE_ROW) return sqlError("max key");
                it = next.emplace(root, sqlite3_column_int64(*st, 0) + 1).first;
                sqlite3_reset(*st);
            }
            lastRoot = root;
            lastNext = &it->second;
        }
        auto* rec = c.id.record();
        if (rec->temporary) {
            rec->pk = (*lastNext)++;
            rec->temporary = false;
            assigned.push_back(std::uint32_t(i));
        }
    }
    return {};
}

namespace {
// Asks for the memory that binding the rows will read, a link of the chain
// at a time for all of them: each row's values lie in its object, its texts
// in boxes of their own and their characters beside them, so that a row
// bound alone waited on one miss after another (the binding took a tenth of
// a catalogue import, nearly all of it waiting). Walked for the rows of one
// statement together, their misses overlap. Reads nothing it does not
// already hold: each step touches only what the one before asked for.
void warmRows(const ObjectChange* const* rows, std::size_t n) {
    constexpr std::size_t kLine = 64;
    auto lines = [](const void* begin, std::size_t bytes) {
        const char* p = static_cast<const char*>(begin);
        for (std::size_t at = 0; at < bytes; at += kLine) __builtin_prefetch(p + at);
    };
    for (std::size_t r = 0; r < n; ++r) {
        __builtin_prefetch(rows[r]->values);
        __builtin_prefetch(rows[r]->toOne);
    }
    for (std::size_t r = 0; r < n; ++r) {
        lines(rows[r]->values->data(), rows[r]->values->size() * sizeof(Value));
        lines(rows[r]->toOne->data(), rows[r]->toOne->size() * sizeof(ObjectID));
    }
    for (std::size_t r = 0; r < n; ++r) {
        for (const Value& v : *rows[r]->values)
            if (v.kind() == Value::Kind::String) __builtin_prefetch(&v.asString());
        for (const ObjectID& t : *rows[r]->toOne)
            if (t) __builtin_prefetch(t.record());
    }
    for (std::size_t r = 0; r < n; ++r)
        for (const Value& v : *rows[r]->values)
            if (v.kind() == Value::Kind::String) __builtin_prefetch(v.asString().data());
}
} // namespace

base::Result<void> StoreEngine::Impl::writeRows(const ChangeSet& changes) {
    // The values live in the saving context's objects until the save
    // returns, so text and bytes are bound in place.
    // A row's entity, attributes and to-ones from parameter `i` on; the next
    // parameter's index comes back. With `bound` (which of the statement's
    // parameters hold a value; all false, with the statement's bindings
    // cleared, at first), a parameter that holds none already is left as it
    // is: most of a new row's columns are none (its table holds the columns
    // of every entity sharing it), and a parameter keeps its value from one
    // run of the statement to the next.
    auto bindValues = [](sqlite3_stmt* st, int i, const ObjectChange& c, std::vector<char>* bound) {
        auto held = [&](int at) {
            if (bound) (*bound)[std::size_t(at - 1)] = 1;
        };
        auto none = [&](int at) {
            char* was = bound ? &(*bound)[std::size_t(at - 1)] : nullptr;
            if (!was || *was) sqlite3_bind_null(st, at);
            if (was) *was = 0;
        };
        sqlite3_bind_int(st, i, c.entity->entityID());
        held(i++);
        for (auto& a : c.entity->attributes()) {
            const Value& v = (*c.values)[std::size_t(a.slot)];
            if (v.isNull()) {
                none(i++);
                continue;
            }
            bind(st, i, v, true);
            held(i++);
        }
        for (auto& rel : c.entity->relationships()) {
            if (rel.toMany) continue;
            const ObjectID& t = (*c.toOne)[std::size_t(rel.slot)];
            if (t && !t.isTemporaryID()) {
                sqlite3_bind_int64(st, i, t.primaryKey());
                held(i++);
            } else {
                none(i++);
            }
        }
        return i;
    };
    // An update's key comes last, a new row's first.
    auto bindUpdateRow = [&](sqlite3_stmt* st, int i, const ObjectChange& c) {
        sqlite3_bind_int64(st, bindValues(st, i, c, nullptr), c.id.primaryKey());
    };
    auto bindInsertRow = [&](sqlite3_stmt* st, int i, const ObjectChange& c, std::vector<char>& bound) {
        sqlite3_bind_int64(st, i, c.id.primaryKey());
        bound[std::size_t(i - 1)] = 1;
        bindValues(st, i + 1, c, &bound);
    };
    auto run = [&](sqlite3_stmt* st, const char* what) -> base::Result<void> {
        const int rc = sqlite3_step(st);
        if (rc != SQLITE_DONE) {
            auto e = sqlError(what);
            sqlite3_reset(st);
            sqlite3_clear_bindings(st);
            return e;
        }
        sqlite3_reset(st);
        return {};
    };
    auto columnsPerRow = [](const EntityDescription* entity) {
        int n = 2 + int(entity->attributes().size());
        for (auto& rel : entity->relationships()) n += rel.toMany ? 0 : 1;
        return n;
    };

    // Inserts, one entity at a time in the order each first appears, and
    // as many rows per statement as the batch statement takes: each
    // statement opens the table and all its indexes, which costs more than
    // a row. Rows of one table keep their order.
    std::unordered_map<const EntityDescription*, std::vector<const ObjectChange*>> byEntity;
    std::vector<const EntityDescription*> entityOrder;
    for (auto& c : changes.inserted) {
        auto [it, fresh] = byEntity.try_emplace(c.entity);
        if (fresh) entityOrder.push_back(c.entity);
        it->second.push_back(&c);
    }
    for (auto* entity : entityOrder) {
        const auto& rows = byEntity[entity];
        std::size_t at = 0;
        auto batch = batchRowWriter(entity);
        if (!batch) return batch.error();
        const auto [perStatement, batchStatement] = *batch;
        const int width = columnsPerRow(entity);
        if (perStatement >= 2 && rows.size() >= std::size_t(perStatement)) {
            sqlite3_clear_bindings(batchStatement);
            std::vector<char> bound(std::size_t(perStatement * width), 0);
            for (; rows.size() - at >= std::size_t(perStatement); at += std::size_t(perStatement)) {
                warmRows(&rows[at], std::size_t(perStatement));
                for (int r = 0; r < perStatement; ++r)
                    bindInsertRow(batchStatement, 1 + r * width, *rows[at + std::size_t(r)], bound);
                if (auto x = run(batchStatement, "insert"); !x) return x;
            }
            sqlite3_clear_bindings(batchStatement);
        }
        if (at == rows.size()) continue;
        auto single = rowWriter(entity, true);
        if (!single) return single.error();
        sqlite3_clear_bindings(*single);
        std::vector<char> bound(std::size_t(width), 0);
        for (; at < rows.size(); ++at) {
            bindInsertRow(*single, 1, *rows[at], bound);
            if (auto x = run(*single, "insert"); !x) return x;
        }
        sqlite3_clear_bindings(*single);
    }

    // An update writes the columns its context changed, and only those:
    // another context over the same file may have written the row's other
    // columns since this one read it (a download's place while the screens'
    // context takes a peer's change), and its old values of them must not
    // come back. Updates of one entity and one set of changed columns share
    // a statement, so a batch of like changes builds and prepares it once.
    // An object that kept no record of its changes is written whole.
    auto bindChangedColumns = [](sqlite3_stmt* st, const ObjectChange& c) {
        int i = 1;
        sqlite3_bind_int(st, i++, c.entity->entityID());
        for (auto& a : c.entity->attributes()) {
            if (!c.changedAttributes->count(a.slot)) continue;
            const Value& v = (*c.values)[std::size_t(a.slot)];
            if (v.isNull()) sqlite3_bind_null(st, i++);
            else bind(st, i++, v, true);
        }
        for (auto& rel : c.entity->relationships()) {
            if (rel.toMany || !c.changedRelationships->count(rel.slot)) continue;
            const ObjectID& t = (*c.toOne)[std::size_t(rel.slot)];
            if (t && !t.isTemporaryID()) sqlite3_bind_int64(st, i++, t.primaryKey());
            else sqlite3_bind_null(st, i++);
        }
        sqlite3_bind_int64(st, i, c.id.primaryKey());
    };
    auto changedColumnsSql = [](const ObjectChange& c) {
        std::string sql = "UPDATE " + q(c.entity->rootEntity()->tableName()) + " SET Z_ENT = ?";
        for (auto& a : c.entity->attributes())
            if (c.changedAttributes->count(a.slot)) sql += ", " + q(a.name) + " = ?";
        for (auto& rel : c.entity->relationships())
            if (!rel.toMany && c.changedRelationships->count(rel.slot)) sql += ", " + q(rel.name) + " = ?";
        return sql + " WHERE Z_PK = ?";
    };
    const EntityDescription* lastEntity = nullptr;
    const ObjectChange* lastShape = nullptr; // of the statement held, none for whole rows
    sqlite3_stmt* rowStatement = nullptr;
    for (auto& c : changes.updated) {
        if (onlyOtherSideChanged(c)) continue;
        const bool tracked = c.changedAttributes && c.changedRelationships;
        const bool sameShape =
            rowStatement && c.entity == lastEntity && tracked == (lastShape != nullptr) &&
            (!tracked || (*c.changedAttributes == *lastShape->changedAttributes &&
                          *c.changedRelationships == *lastShape->changedRelationships));
        if (!sameShape) {
            if (rowStatement) sqlite3_clear_bindings(rowStatement);
            auto prepared = tracked ? prepare(changedColumnsSql(c)) : rowWriter(c.entity, false);
            if (!prepared) return prepared.error();
            rowStatement = *prepared;
            lastEntity = c.entity;
            lastShape = tracked ? &c : nullptr;
        }
        if (tracked) bindChangedColumns(rowStatement, c);
        else bindUpdateRow(rowStatement, 1, c);
        if (auto x = run(rowStatement, "update"); !x) return x;
    }
    // Drop the in-place text and bytes before their owners may change.
    if (rowStatement) sqlite3_clear_bindings(rowStatement);
    return {};
}

base::Result<void> StoreEngine::Impl::writeToManys(const ChangeSet& changes, const ObjectChange& c) {
    for (auto& [slot, membersPtr] : changes.toManysOf(c)) {
        const auto& members = *membersPtr;
        const auto& rel = c.entity->relationships()[slot];
        if (!rel.usesJoinTable) {
            if (!rel.ordered) continue;
            auto* destRoot = rel.destination->rootEntity();
            auto st = prepare("UPDATE " + q(destRoot->tableName()) + " SET " + q(orderColumn(*rel.inverse)) + " = ? WHERE Z_PK = ?");
            if (!st) return st.error();
            for (std::size_t i = 0; i < members.size(); ++i) {
                sqlite3_bind_int64(*st, 1, std::int64_t(i));
                sqlite3_bind_int64(*st, 2, members[i].primaryKey());
                if (sqlite3_step(*st) != SQLITE_DONE) return sqlError("order");
                sqlite3_reset(*st);
            }
            continue;
        }
        if (!rel.ownsJoinTable) continue; // the owning side writes the pair
        {
            auto st = prepare("DELETE FROM " + q(rel.joinTable) + " WHERE Z_SRC = ?");
            if (!st) return st.error();
            sqlite3_bind_int64(*st, 1, c.id.primaryKey());
            if (sqlite3_step(*st) != SQLITE_DONE) return sqlError("join delete");
            sqlite3_reset(*st);
        }
        auto st = prepare("INSERT INTO " + q(rel.joinTable) + " (Z_SRC, Z_DST, Z_POS) VALUES (?, ?, ?)");
        if (!st) return st.error();
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (members[i].isTemporaryID()) continue;
            sqlite3_bind_int64(*st, 1, c.id.primaryKey());
            sqlite3_bind_int64(*st, 2, members[i].primaryKey());
            sqlite3_bind_int64(*st, 3, std::int64_t(i));
            if (sqlite3_step(*st) != SQLITE_DONE) return sqlError("join insert");
            sqlite3_reset(*st);
        }
    }
    return {};
}

base::Result<void> StoreEngine::Impl::deleteRows(const std::vector<ObjectID>& deleted) {
    for (auto& id : deleted) {
        if (id.isTemporaryID() || !id.entity()) continue;
        auto* e = id.entity();
        auto st = prepare("DELETE FROM " + q(e->rootEntity()->tableName()) + " WHERE Z_PK = ?");
        if (!st) return st.error();
        sqlite3_bind_int64(*st, 1, id.primaryKey());
        if (sqlite3_step(*st) != SQLITE_DONE) return sqlError("delete");
        sqlite3_reset(*st);
        for (auto& rel : e->relationships()) {
            if (!rel.usesJoinTable) continue;
            const char* col = rel.ownsJoinTable ? "Z_SRC" : "Z_DST";
            auto js = prepare("DELETE FROM " + q(rel.joinTable) + " WHERE " + col + " = ?");
            if (!js) return js.error();
            sqlite3_bind_int64(*js, 1, id.primaryKey());
            if (sqlite3_step(*js) != SQLITE_DONE) return sqlError("join delete");
            sqlite3_reset(*js);
        }
    }
    return {};
}

std::optional<std::int64_t> StoreEngine::Impl::raiseCacheForLargeWrite(std::int64_t kibWanted) {
    std::optional<std::int64_t> before;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA cache_size", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        before = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    // Negative sizes are KiB, positive ones pages (of about 4 KiB).
    const auto kib = [](std::int64_t size) { return size < 0 ? -size : size * 4; };
    if (!before || kib(*before) >= kibWanted) return std::nullopt;
    (void)exec("PRAGMA cache_size=-" + std::to_string(kibWanted));
    return before;
}

void StoreEngine::Impl::restoreCache(const std::optional<std::int64_t>& size) {
    if (size) (void)exec("PRAGMA cache_size=" + std::to_string(*size));
}

base::Result<void> StoreEngine::beginWriteTransaction(std::optional<std::int64_t> cacheKiB) {
    std::lock_guard lock(d->mutex);
    if (d->readOnly || d->emptyReadOnly) return storeError(kErrorReadOnly, "The store is open read-only.");
    if (!d->db) return storeError(kErrorStoreOpen, "No store is open.");
    if (d->inWriteTransaction) return storeError(kErrorSQLite, "A write transaction is already open.");
    // Held across many saves, it is one large write: the pages of the
    // indexes filled in random order stay cached from one save to the next
    // and are written once, at its end.
    auto cacheBefore = d->raiseCacheForLargeWrite(std::max(cacheKiB.value_or(0), kLargeSaveCacheKiB));
    if (auto r = d->exec("BEGIN IMMEDIATE"); !r) {
        d->restoreCache(cacheBefore);
        return r;
    }
    d->inWriteTransaction = true;
    d->cacheBeforeWriteTransaction = cacheBefore;
    return {};
}

base::Result<void> StoreEngine::endWriteTransaction() {
    std::lock_guard lock(d->mutex);
    if (!d->db || !d->inWriteTransaction) return {};
    // Each save inside was whole or undone on its own (a savepoint), so
    // what the transaction holds is kept.
    auto r = d->exec("COMMIT");
    if (!r) (void)d->exec("ROLLBACK");
    d->inWriteTransaction = false;
    d->restoreCache(std::exchange(d->cacheBeforeWriteTransaction, std::nullopt));
    return r;
}

base::Result<void> StoreEngine::save(const ChangeSet& changes) {
    std::lock_guard lock(d->mutex);
    if (d->readOnly || d->emptyReadOnly) return storeError(kErrorReadOnly, "The store is open read-only.");
    if (!d->db) return storeError(kErrorStoreOpen, "No store is open.");
    // Inside a write transaction held open across saves, a save is a
    // savepoint of it: whole or undone on its own, written with the rest.
    const bool nested = d->inWriteTransaction;
    // A large save would overflow SQLite's page cache, which then writes
    // pages to the log in the middle of the transaction and reads them back,
    // often several times over. The cache grows for the save and gives its
    // pages back afterwards (a held transaction raised it already).
    const std::size_t rows = changes.inserted.size() + changes.updated.size() + changes.deleted.size();
    struct CacheRestore {
        StoreEngine::Impl* d;
        std::optional<std::int64_t> size;
        ~CacheRestore() { d->restoreCache(size); }
    } cacheRestore{d.get(), !nested && rows >= kLargeSaveRows ? d->raiseCacheForLargeWrite(kLargeSaveCacheKiB) : std::nullopt};
    auto r = d->exec(nested ? "SAVEPOINT store_save" : "BEGIN IMMEDIATE");
    if (!r) return r;
    // Positions in changes.inserted of the rows numbered by this save.
    std::vector<std::uint32_t> assigned;
    assigned.reserve(changes.inserted.size());
    auto body = [&]() -> base::Result<void> {
        if (auto x = d->assignPermanentIDs(changes, assigned); !x) return x;
        if (auto x = d->writeRows(changes); !x) return x;
        for (auto& c : changes.inserted) if (auto x = d->writeToManys(changes, c); !x) return x;
        for (auto& c : changes.updated) if (auto x = d->writeToManys(changes, c); !x) return x;
        if (auto x = d->deleteRows(changes.deleted); !x) return x;
        return d->exec(nested ? "RELEASE store_save" : "COMMIT");
    };
    r = body();
    if (!r) {
        if (nested) {
            (void)d->exec("ROLLBACK TO store_save");
            (void)d->exec("RELEASE store_save");
        } else {
            (void)d->exec("ROLLBACK");
        }
        for (auto i : assigned) {
            auto* rec = changes.inserted[i].id.record();
            rec->pk = 0;
            rec->temporary = true;
        }
        return r;
    }
    const EntityDescription* lastRoot = nullptr;
    RowIDTable* table = nullptr;
    for (auto i : assigned) {
        const ObjectID& id = changes.inserted[i].id;
        if (id.entity()->rootEntity() != lastRoot) {
            lastRoot = id.entity()->rootEntity();
            table = &d->ids[lastRoot];
        }
        table->put(id.primaryKey(), id);
    }
    return {};
}

} // namespace store
