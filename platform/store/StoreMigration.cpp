// Lightweight migration of a store file written by another version of the
// model: columns and tables follow the model, rows keep their data.
#include <charconv>
#include <optional>

#include "store/StoreEngineImpl.h"
#include "store/StoreError.h"

namespace store {

using sql::affinity;
using sql::q;

namespace {

// Numbers read back from a file's metadata, which may be damaged or written by
// someone else: none unless the whole text is a number.
std::optional<std::int64_t> storedNumber(const std::string& text) {
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    // from_chars stops without an error at the first character it can't use, so "12x" yields 12
    // with `end` short of the text; comparing `end` rejects that. Empty text and numbers too large
    // for 64 bits come back through `ec`.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return n;
}

base::Error damagedMetadata(const std::string& key) {
    return storeError(kErrorMigration, "The store could not be migrated.", "the metadata entry " + key + " is damaged");
}

} // namespace

// The number the file's own model gave an entity, or -1 when the metadata has no entry for it, as
// for an entity new to the model. stoi throws on text that is no number or overflows an int, and
// that gives -1 as well.
int StoreEngine::Impl::oldEntityID(const std::map<std::string, std::string>& old, const std::string& name) {
    auto it = old.find("entityID:" + name);
    if (it == old.end()) return -1;
    try { return std::stoi(it->second); } catch (...) { return -1; }
}

// The order matters: migrateTables finds rows by their old entity numbers, so it must run before
// renumberEntities rewrites them, and both later steps need the tables and columns it adds. The
// first error ends the migration with the earlier statements already executed; no transaction is
// opened here.
base::Result<void> StoreEngine::Impl::migrate(const std::map<std::string, std::string>& old, const StoreOptions& options) {
    if (auto r = migrateTables(old); !r) return r;
    if (auto r = renumberEntities(old); !r) return r;
    return convertAttributeTypes(old, options);
}

// Columns and tables the model no longer has go; new ones come with their
// default values.
base::Result<void> StoreEngine::Impl::migrateTables(const std::map<std::string, std::string>& old) {
    // Indexes are rebuilt afterwards, so columns can be dropped freely.
    for (auto& idx : tablesLike("Z_IDX_", "index")) {
        // SQLite refuses to drop a column that an index still uses.
        auto r = exec("DROP INDEX IF EXISTS " + q(idx));
        if (!r) return r;
    }
    // Tables the current model needs, its join tables included; any other Z_ table is dropped
    // further down.
    std::set<std::string> wanted;
    for (auto* e : model->entities()) {
        wanted.insert(e->tableName());
        for (auto& r : e->relationships()) if (r.usesJoinTable) wanted.insert(r.joinTable);
    }
    for (auto* e : model->entities()) {
        // Sub-entities keep their rows in the root's table, so each table is handled once, through
        // its root.
        if (e->rootEntity() != e) continue;
        auto have = existingColumns(e->tableName());
        if (have.empty()) continue; // created below
        auto cols = columnsOf(e);
        // Seeded by hand so that the drop loop below spares the row number and entity number
        // whatever columnsOf lists.
        std::set<std::string> keep{"Z_PK", "Z_ENT"};
        for (auto& [name, type] : cols) {
            keep.insert(name);
            if (!have.count(name)) {
                auto r = exec("ALTER TABLE " + q(e->tableName()) + " ADD COLUMN " + q(name) + " " + type);
                if (!r) return r;
                // Rows that existed before get the new attribute's default value.
                for (auto* sub : e->selfAndDescendants()) {
                    auto* a = sub->attributeNamed(name);
                    // No attribute of that name means the column belongs to another entity of the
                    // table or holds a relationship. Those rows keep the NULL that ADD COLUMN gave
                    // them.
                    if (!a || a->defaultValue.isNull()) continue;
                    auto st = prepare("UPDATE " + q(e->tableName()) + " SET " + q(name) + " = ? WHERE Z_ENT = ?");
                    if (!st) return st.error();
                    bind(*st, 1, a->defaultValue);
                    // Rows still carry the old number at this point: if an entity goes from 3 to
                    // 4, its rows are found by 3.
                    sqlite3_bind_int(*st, 2, oldEntityID(old, sub->name()));
                    if (sqlite3_step(*st) != SQLITE_DONE) return sqlError("default " + name);
                }
            }
        }
        // Columns are matched by name alone, so a renamed attribute counts as one column gone,
        // with its data, and one new column.
        for (auto& c : have)
            if (!keep.count(c)) {
                auto r = exec("ALTER TABLE " + q(e->tableName()) + " DROP COLUMN " + q(c));
                if (!r) return r;
            }
    }
    // The metadata table belongs to no entity and is never in `wanted`, hence the exception by
    // name.
    for (auto& t : tablesLike("Z_"))
        if (t != "Z_METADATA" && !wanted.count(t)) {
            auto r = exec("DROP TABLE " + q(t));
            if (!r) return r;
        }
    for (auto& s : schemaStatements()) {
        auto r = exec(s);
        if (!r) return r;
    }
    return {};
}

base::Result<void> StoreEngine::Impl::renumberEntities(const std::map<std::string, std::string>& old) {
    // Entity numbers follow the model's order; renumber rows of a store
    // written by another model and drop rows of entities that are gone.
    std::map<std::string, std::string> remapByTable;
    // Old numbers whose entities are gone, listed under every Z_ table because the metadata entry
    // doesn't say which table held them. Tables of vanished roots were dropped by migrateTables,
    // so this catches rows left in tables that survive.
    std::map<std::string, std::vector<std::string>> goneByTable;
    for (auto& [key, value] : old) {
        if (key.rfind("entityID:", 0) != 0) continue;
        std::string name = key.substr(9);
        auto* e = model->entityNamed(name);
        // Old rows live in the table of the old root, which a surviving
        // entity keeps in lightweight migration.
        if (!e) {
            // Checked here so that the dereference of storedNumber below, when the list is built,
            // always has a value.
            if (!storedNumber(value)) return damagedMetadata(key);
            for (auto& t : tablesLike("Z_")) goneByTable[t].push_back(value);
            continue;
        }
        auto number = storedNumber(value);
        if (!number) return damagedMetadata(key);
        remapByTable[e->tableName()] += " WHEN " + std::to_string(*number) + " THEN " + std::to_string(e->entityID());
    }
    // Deleting must come before renumbering, because a new number may equal a gone entity's old
    // one. If a gone entity had 1 and a surviving one moves from 2 to 1, updating first would let
    // this DELETE take the survivor's rows.
    for (auto& [table, ids] : goneByTable) {
        if (table == "Z_METADATA" || table.rfind("Z_J_", 0) == 0) continue;
        if (existingColumns(table).count("Z_ENT") == 0) continue;
        std::string list;
        for (auto& id : ids) list += (list.empty() ? "" : ", ") + std::to_string(*storedNumber(id));
        auto r = exec("DELETE FROM " + q(table) + " WHERE Z_ENT IN (" + list + ")");
        if (!r) return r;
    }
    for (auto& [table, cases] : remapByTable) {
        // One UPDATE with a CASE reads each row's old number once, so swaps work: with 1 to 2 and
        // 2 to 1, separate updates would merge both entities into one number. Numbers without a
        // case stay as they are.
        auto r = exec("UPDATE " + q(table) + " SET Z_ENT = CASE Z_ENT" + cases + " ELSE Z_ENT END");
        if (!r) return r;
    }
    return {};
}

// Rebuilds each changed column: a temporary column of the new type is added and filled row by row,
// then the old one is dropped and the temporary one takes its name. The drop relies on
// migrateTables having removed the indexes.
base::Result<void> StoreEngine::Impl::convertAttributeTypes(const std::map<std::string, std::string>& old,
                                                           const StoreOptions& options) {
    // Attributes whose type changed, once per table column.
    for (auto* root : model->entities()) {
        if (root->rootEntity() != root) continue;
        // Keyed by attribute name because entities under one root share the column; if several
        // declare it, the last one visited decides the types.
        std::map<std::string, std::pair<AttributeType, AttributeType>> changed; // name -> old, new
        std::map<std::string, std::string> converterKey;
        for (auto* e : root->selfAndDescendants())
            for (auto& a : e->attributes()) {
                auto it = old.find("attrtype:" + e->name() + "." + a.name);
                // An attribute without a stored type is new to the file, and migrateTables has
                // already added its column with the current type.
                if (it == old.end()) continue;
                auto stored = storedNumber(it->second);
                // The range is checked before the cast, so a damaged number never becomes an
                // AttributeType.
                if (!stored || *stored < 0 || *stored > int(AttributeType::Transformable)) return damagedMetadata(it->first);
                auto oldType = AttributeType(*stored);
                if (oldType == a.type) continue;
                changed[a.name] = {oldType, a.type};
                if (options.attributeConverters.count(e->name() + "." + a.name)) converterKey[a.name] = e->name() + "." + a.name;
            }
        for (auto& [name, types] : changed) {
            auto [oldType, newType] = types;
            auto isNumber = [](AttributeType t) {
                return t == AttributeType::Int16 || t == AttributeType::Int32 || t == AttributeType::Int64 ||
                       t == AttributeType::Boolean || t == AttributeType::Double;
            };
            auto conv = converterKey.count(name) ? options.attributeConverters.find(converterKey[name])
                                                 : options.attributeConverters.end();
            // A given converter wins even between numbers. Without one, only number to number
            // passes: Int32 to Double goes through, while Date to Double is refused.
            if (conv == options.attributeConverters.end() && !(isNumber(oldType) && isNumber(newType)))
                return storeError(kErrorMigration, "The store could not be migrated.",
                                  "attribute " + root->name() + "." + name + " changed its type and no conversion is given");
            std::string table = q(root->tableName());
            std::string tmp = "Z_TMP_" + name;
            auto r = exec("ALTER TABLE " + table + " ADD COLUMN " + q(tmp) + " " + affinity(newType));
            if (!r) return r;
            std::vector<std::pair<std::int64_t, Value>> rows;
            {
                // The whole column is read into memory, as its old type, before the first UPDATE,
                // so the loop never steps through a table it is changing.
                auto st = prepare("SELECT Z_PK, " + q(name) + " FROM " + table);
                if (!st) return st.error();
                while (sqlite3_step(*st) == SQLITE_ROW) rows.push_back({sqlite3_column_int64(*st, 0), column(*st, 1, oldType)});
            }
            for (auto& [pk, v] : rows) {
                // Converters are called for null values too and must accept them. Without a
                // converter the value is bound unchanged, and SQLite applies the new column's
                // affinity when storing it.
                Value converted = conv != options.attributeConverters.end() ? conv->second(v) : v;
                auto st = prepare("UPDATE " + table + " SET " + q(tmp) + " = ? WHERE Z_PK = ?");
                if (!st) return st.error();
                bind(*st, 1, converted);
                sqlite3_bind_int64(*st, 2, pk);
                if (sqlite3_step(*st) != SQLITE_DONE) return sqlError("convert " + name);
            }
            // The column is rebuilt so that it sorts and compares as its new type.
            for (auto x : {"ALTER TABLE " + table + " DROP COLUMN " + q(name),
                           "ALTER TABLE " + table + " RENAME COLUMN " + q(tmp) + " TO " + q(name)})
                if (auto y = exec(x); !y) return y;
        }
    }
    return {};
}

} // namespace store
