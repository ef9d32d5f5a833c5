// Writing a context's changes: one transaction per save, so the file holds
// either all of a save or none of it.
#include "store/StoreEngineImpl.h"
#include "store/StoreError.h"

namespace store {

using sql::orderColumn;
using sql::q;

base::Result<void> StoreEngine::Impl::assignPermanentIDs(const ChangeSet& changes, std::vector<ObjectID::Record*>& assigned,
                                                         std::vector<ObjectID>& assignedIDs) {
    // Permanent numbers for new rows, taken inside the write transaction so
    // that another process writing the same file cannot take them too.
    std::map<const EntityDescription*, std::int64_t> next;
    const EntityDescription* lastRoot = nullptr;
    std::int64_t* lastNext = nullptr;
    for (auto& c : changes.inserted) {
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
            assigned.push_back(rec);
            assignedIDs.push_back(c.id);
        }
    }
    return {};
}

base::Result<void> StoreEngine::Impl::writeRows(const ChangeSet& changes) {
    const EntityDescription* lastEntity = nullptr;
    sqlite3_stmt* rowStatement = nullptr;
    auto writeRow = [&](const ObjectChange& c, bool insert) -> base::Result<void> {
        if (c.entity != lastEntity || !rowStatement) {
            if (rowStatement) sqlite3_clear_bindings(rowStatement);
            auto prepared = rowWriter(c.entity, insert);
            if (!prepared) return prepared.error();
            rowStatement = *prepared;
            lastEntity = c.entity;
        }
        int i = 1;
        if (insert) sqlite3_bind_int64(rowStatement, i++, c.id.primaryKey());
        sqlite3_bind_int(rowStatement, i++, c.entity->entityID());
        // The values live in the saving context's objects until the save returns.
        for (auto& a : c.entity->attributes()) bind(rowStatement, i++, (*c.values)[std::size_t(a.slot)], true);
        for (auto& rel : c.entity->relationships()) {
            if (rel.toMany) continue;
            const ObjectID& t = (*c.toOne)[std::size_t(rel.slot)];
            if (t && !t.isTemporaryID()) sqlite3_bind_int64(rowStatement, i++, t.primaryKey());
            else sqlite3_bind_null(rowStatement, i++);
        }
        if (!insert) sqlite3_bind_int64(rowStatement, i++, c.id.primaryKey());
        if (sqlite3_step(rowStatement) != SQLITE_DONE) {
            auto e = sqlError(insert ? "insert" : "update");
            sqlite3_reset(rowStatement);
            return e;
        }
        sqlite3_reset(rowStatement);
        return {};
    };
    auto finishRows = [&] {
        // Drop the in-place text and bytes before their owners may change.
        if (rowStatement) sqlite3_clear_bindings(rowStatement);
        rowStatement = nullptr;
        lastEntity = nullptr;
    };
    for (auto& c : changes.inserted) if (auto x = writeRow(c, true); !x) { finishRows(); return x; }
    finishRows();
    for (auto& c : changes.updated) if (auto x = writeRow(c, false); !x) { finishRows(); return x; }
    finishRows();
    return {};
}

base::Result<void> StoreEngine::Impl::writeToManys(const ObjectChange& c) {
    for (auto& [slot, membersPtr] : c.toMany) {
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

base::Result<void> StoreEngine::save(const ChangeSet& changes) {
    std::lock_guard lock(d->mutex);
    if (d->readOnly || d->emptyReadOnly) return storeError(kErrorReadOnly, "The store is open read-only.");
    if (!d->db) return storeError(kErrorStoreOpen, "No store is open.");
    auto r = d->exec("BEGIN IMMEDIATE");
    if (!r) return r;
    std::vector<ObjectID::Record*> assigned;
    std::vector<ObjectID> assignedIDs;
    assigned.reserve(changes.inserted.size());
    assignedIDs.reserve(changes.inserted.size());
    auto body = [&]() -> base::Result<void> {
        if (auto x = d->assignPermanentIDs(changes, assigned, assignedIDs); !x) return x;
        if (auto x = d->writeRows(changes); !x) return x;
        for (auto& c : changes.inserted) if (auto x = d->writeToManys(c); !x) return x;
        for (auto& c : changes.updated) if (auto x = d->writeToManys(c); !x) return x;
        if (auto x = d->deleteRows(changes.deleted); !x) return x;
        return d->exec("COMMIT");
    };
    r = body();
    if (!r) {
        (void)d->exec("ROLLBACK");
        for (auto* rec : assigned) {
            rec->pk = 0;
            rec->temporary = true;
        }
        return r;
    }
    const EntityDescription* lastRoot = nullptr;
    RowIDTable* table = nullptr;
    for (auto& id : assignedIDs) {
        if (id.entity()->rootEntity() != lastRoot) {
            lastRoot = id.entity()->rootEntity();
            table = &d->ids[lastRoot];
        }
        table->put(id.primaryKey(), id.recordShared());
    }
    return {};
}

} // namespace store
