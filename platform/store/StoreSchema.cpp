// Tables, columns, indexes and metadata of a store file, as the model asks.
#include "store/StoreEngineImpl.h"

#include <algorithm>

#include "store/StoreError.h"

namespace store {

using sql::affinity;
using sql::needsOrderColumn;
using sql::orderColumn;
using sql::q;

// Columns of one root table: name -> SQL type, in a stable order.
std::vector<std::pair<std::string, std::string>> StoreEngine::Impl::columnsOf(const EntityDescription* root) const {
    // Every entity under a root shares the root's table, so the columns of all descendants are
    // gathered here. Z_PK and Z_ENT are not in the list; schemaStatements puts them in front
    // itself.
    std::vector<std::pair<std::string, std::string>> cols;
    // One set covers attributes, to-ones and order columns, because a column name repeated in
    // CREATE TABLE is an error. When two entities declare the same name, the first one reached
    // decides the column's type.
    std::set<std::string> seen;
    for (auto* e : root->selfAndDescendants()) {
        for (auto& a : e->attributes())
            if (seen.insert(a.name).second) cols.push_back({a.name, affinity(a.type)});
        // A to-one is stored as the integer key of the row it points to. A to-many gets no column,
        // since its members or a join table hold the link.
        for (auto& r : e->relationships())
            if (!r.toMany && seen.insert(r.name).second) cols.push_back({r.name, "INTEGER"});
    }
    for (auto* e : model->entities())
        for (auto& r : e->relationships())
            if (needsOrderColumn(r) && r.destination->rootEntity() == root) {
                // the order column lives in the table of the to-one side
            }
    // Order columns come last. writeToManys fills them with each member's position in the ordered
    // to-many, counted from 0.
    for (auto* e : root->selfAndDescendants())
        for (auto& r : e->relationships())
            if (needsOrderColumn(r) && seen.insert(orderColumn(r)).second) cols.push_back({orderColumn(r), "INTEGER"});
    return cols;
}

// IF NOT EXISTS lets these statements run again on a file that already has the tables. It also
// means an existing table is left as it is, so a column new to the model is not added here.
std::vector<std::string> StoreEngine::Impl::schemaStatements() const {
    std::vector<std::string> out;
    std::set<std::string> joinTables;
    for (auto* e : model->entities()) {
        // Only a root creates a table. Rows of its subentities lie in the same table and are told
        // apart by Z_ENT.
        if (e->rootEntity() == e) {
            std::string sql = "CREATE TABLE IF NOT EXISTS " + q(e->tableName()) + " (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER NOT NULL";
            for (auto& [name, type] : columnsOf(e)) sql += ", " + q(name) + " " + type;
            out.push_back(sql + ")");
        }
        // Both sides of a relationship can name the same join table, so only the owning side
        // contributes it, and the set keeps each name once.
        for (auto& r : e->relationships())
            if (r.usesJoinTable && r.ownsJoinTable) joinTables.insert(r.joinTable);
    }
    for (auto& jt : joinTables) {
        // Z_SRC is the key of the row on the owning side, Z_DST that of the member, and Z_POS the
        // member's place in the list.
        out.push_back("CREATE TABLE IF NOT EXISTS " + q(jt) + " (Z_SRC INTEGER NOT NULL, Z_DST INTEGER NOT NULL, Z_POS INTEGER)");
        // Both columns are indexed because rows are looked up from either end: writeToManys clears
        // by Z_SRC, and deleteRows by Z_SRC or Z_DST, depending on which side the deleted object
        // is on.
        out.push_back("CREATE INDEX IF NOT EXISTS " + q("Z_IDX_" + jt + "_SRC") + " ON " + q(jt) + " (Z_SRC)");
        out.push_back("CREATE INDEX IF NOT EXISTS " + q("Z_IDX_" + jt + "_DST") + " ON " + q(jt) + " (Z_DST)");
    }
    return out;
}

std::vector<std::string> StoreEngine::Impl::indexStatements() const {
    std::vector<std::string> out;
    // Keys have the form table.column, so a column reached through several entities is given one
    // index statement.
    std::set<std::string> done;
    for (auto* e : model->entities()) {
        auto table = e->tableName();
        // Only a table shared by several entities is filtered by entity.
        if (!e->rootEntity()->subentities().empty() && done.insert(table + ".Z_ENT").second)
            out.push_back("CREATE INDEX IF NOT EXISTS " + q("Z_IDX_" + table + "_Z_ENT") + " ON " + q(table) + " (Z_ENT)");
        for (auto& a : e->attributes())
            if (a.indexed && done.insert(table + "." + a.name).second)
                out.push_back("CREATE INDEX IF NOT EXISTS " + q("Z_IDX_" + table + "_" + a.name) + " ON " + q(table) + " (" + q(a.name) + ")");
        // To-ones are indexed whether or not the model asks, so the members of a to-many without a
        // join table can be found by the key they hold without a scan of their table.
        for (auto& r : e->relationships())
            if (!r.toMany && done.insert(table + "." + r.name).second)
                out.push_back("CREATE INDEX IF NOT EXISTS " + q("Z_IDX_" + table + "_" + r.name) + " ON " + q(table) + " (" + q(r.name) + ")");
    }
    return out;
}

std::map<std::string, std::string> StoreEngine::Impl::modelMetadata() const {
    // The prefixes keep the kinds of entry apart in one flat map: an attribute title of an entity
    // Document goes under "attrtype:Document.title".
    std::map<std::string, std::string> md;
    md["modelVersion"] = model->versionIdentifier();
    for (auto& [name, hash] : model->entityVersionHashes()) md["entity:" + name] = hash;
    for (auto* e : model->entities()) {
        md["entityID:" + e->name()] = std::to_string(e->entityID());
        // The type is stored as its enumerator's number, so reordering the enum would change the
        // meaning of numbers already in files.
        for (auto& a : e->attributes()) md["attrtype:" + e->name() + "." + a.name] = std::to_string(int(a.type));
    }
    return md;
}

base::Result<void> StoreEngine::Impl::writeMetadata() {
    auto r = exec("CREATE TABLE IF NOT EXISTS Z_METADATA (Z_KEY TEXT PRIMARY KEY, Z_VALUE TEXT)");
    if (!r) return r;
    // Clearing first drops entries for entities and attributes the model no longer has. The
    // store's UUID is spared because it identifies the file, not the model.
    if (!(r = exec("DELETE FROM Z_METADATA WHERE Z_KEY <> 'storeUUID'"))) return r;
    auto md = modelMetadata();
    for (auto& [k, v] : md) {
        auto st = prepare("INSERT OR REPLACE INTO Z_METADATA (Z_KEY, Z_VALUE) VALUES (?, ?)");
        if (!st) return st.error();
        sqlite3_bind_text(*st, 1, k.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(*st, 2, v.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(*st) != SQLITE_DONE) return sqlError("metadata");
    }
    // OR IGNORE keeps a UUID that is already there, as Z_KEY is the primary key. A new file gets
    // 16 random bytes written as 32 hex digits.
    return exec("INSERT OR IGNORE INTO Z_METADATA (Z_KEY, Z_VALUE) VALUES ('storeUUID', lower(hex(randomblob(16))))");
}

base::Result<std::map<std::string, std::string>> StoreEngine::Impl::readMetadata(sqlite3* db) {
    std::map<std::string, std::string> md;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT Z_KEY, Z_VALUE FROM Z_METADATA", -1, &st, nullptr) != SQLITE_OK) {
        sqlite3_finalize(st);
        return md; // a file without our metadata table has no metadata
    }
    int rc;
    // The last code is kept because the loop ends both at the last row and on an error; only
    // SQLITE_DONE means everything was read.
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        auto* k = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        auto* v = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
        // SQLite returns a null pointer for a NULL column, which a std::string cannot be built
        // from. The text is copied at once, since the next step invalidates it.
        md[k ? k : ""] = v ? v : "";
    }
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) return storeError(kErrorSQLite, "The store metadata could not be read.", sqlite3_errmsg(db));
    return md;
}

std::set<std::string> StoreEngine::Impl::existingColumns(const std::string& table) {
    std::set<std::string> cols;
    sqlite3_stmt* st = nullptr;
    std::string sql = "PRAGMA table_info(" + q(table) + ")";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK)
        while (sqlite3_step(st) == SQLITE_ROW) cols.insert(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)));
    sqlite3_finalize(st);
    return cols;
}

std::vector<std::string> StoreEngine::Impl::tablesLike(const std::string& prefix, const char* type) {
    std::vector<std::string> out;
    sqlite3_stmt* st = nullptr;
    // The prefix is compared literally through substr; with LIKE, the underscores in names such as
    // Z_IDX_ would match any character.
    if (sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = ? AND substr(name, 1, length(?)) = ?", -1, &st, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(st, 1, type, -1, SQLITE_STATIC);
        sqlite3_bind_text(st, 2, prefix.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 3, prefix.c_str(), -1, SQLITE_TRANSIENT);
        while (sqlite3_step(st) == SQLITE_ROW) out.push_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    }
    sqlite3_finalize(st);
    return out;
}

// The INSERT or UPDATE of whole rows of one entity, prepared once.
base::Result<sqlite3_stmt*> StoreEngine::Impl::rowWriter(const EntityDescription* entity, bool insert) {
    // The statements stay owned by these caches and are shared by later calls, so a caller may
    // reset one and clear its bindings but must not finalize it.
    auto& cache = insert ? insertStatements : updateStatements;
    if (auto it = cache.find(entity); it != cache.end()) return it->second;
    auto* root = entity->rootEntity();
    std::string sql;
    if (insert) {
        // The column order must match the binding in writeRows: key, entity, attributes, then
        // to-ones. With two attributes and one to-one, the key is parameter 1, Z_ENT 2, the
        // attributes 3 and 4, and the to-one 5.
        sql = "INSERT INTO " + q(root->tableName()) + " (Z_PK, Z_ENT";
        std::string vals = "?, ?";
        for (auto& a : entity->attributes()) { sql += ", " + q(a.name); vals += ", ?"; }
        for (auto& rel : entity->relationships())
            if (!rel.toMany) { sql += ", " + q(rel.name); vals += ", ?"; }
        sql += ") VALUES (" + vals + ")";
    } else {
        // Here the key moves to the end: in the same example Z_ENT is parameter 1 and the key 5,
        // which is why bindValues returns the next free index.
        sql = "UPDATE " + q(root->tableName()) + " SET Z_ENT = ?";
        for (auto& a : entity->attributes()) sql += ", " + q(a.name) + " = ?";
        for (auto& rel : entity->relationships())
            if (!rel.toMany) sql += ", " + q(rel.name) + " = ?";
        sql += " WHERE Z_PK = ?";
    }
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v3(db, sql.c_str(), int(sql.size()), SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK) {
        sqlite3_finalize(st);
        return sqlError("prepare " + sql);
    }
    // Only a statement that prepared is cached, so a failure is tried again at the next call.
    cache.emplace(entity, st);
    return st;
}

base::Result<std::pair<int, sqlite3_stmt*>> StoreEngine::Impl::batchRowWriter(const EntityDescription* entity) {
    if (auto it = batchInsertStatements.find(entity); it != batchInsertStatements.end()) return it->second;
    // Rows per statement: enough to spread the statement's own cost (its
    // cursors on the table and every index) thin, within SQLite's limit of
    // parameters.
    constexpr int kRows = 32;
    std::string columns = "Z_PK, Z_ENT";
    // Starts at 2 for Z_PK and Z_ENT. The total must equal columnsPerRow in writeRows, which
    // places row r's first parameter at 1 + r * width.
    int perRow = 2;
    for (auto& a : entity->attributes()) { columns += ", " + q(a.name); ++perRow; }
    for (auto& rel : entity->relationships())
        if (!rel.toMany) { columns += ", " + q(rel.name); ++perRow; }
    // Passing -1 reads the connection's limit without changing it.
    const int limit = sqlite3_limit(db, SQLITE_LIMIT_VARIABLE_NUMBER, -1);
    // With a limit of 999 and 40 columns, 999 / 40 gives 24 rows per statement; with 10 columns,
    // 99 would fit and kRows caps it at 32.
    const int rows = std::min(kRows, limit / perRow);
    // A batch of one row gains nothing, so a count of 0 tells writeRows to use the single-row
    // statement. The answer is cached too, so it is worked out once per entity.
    if (rows < 2) {
        batchInsertStatements.emplace(entity, std::pair<int, sqlite3_stmt*>(0, nullptr));
        return std::pair<int, sqlite3_stmt*>(0, nullptr);
    }
    std::string one = "(?";
    for (int i = 1; i < perRow; ++i) one += ", ?";
    one += ")";
    // OR FAIL: a statement of several rows that may abort half-way would
    // have SQLite keep a journal of every page it touches, to undo just that
    // statement; a failed save rolls the whole transaction back anyway.
    std::string sql = "INSERT OR FAIL INTO " + q(entity->rootEntity()->tableName()) + " (" + columns + ") VALUES " + one;
    for (int r = 1; r < rows; ++r) sql += ", " + one;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v3(db, sql.c_str(), int(sql.size()), SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK) {
        sqlite3_finalize(st);
        return sqlError("prepare batch insert into " + entity->rootEntity()->tableName());
    }
    batchInsertStatements.emplace(entity, std::pair<int, sqlite3_stmt*>(rows, st));
    return std::pair<int, sqlite3_stmt*>(rows, st);
}

} // namespace store
