#include "store/StoreEngine.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>
#include <filesystem>
#include <set>

#include "store/PredicateCompiler.h"
#include "store/ReadOnlyRows.h"
#include "store/StoreEngineImpl.h"
#include "store/StoreError.h"
#include "store/ValueListTable.h"

namespace store {

using sql::orderColumn;
using sql::q;
using sql::Sql;

void StoreEngine::Impl::closeDb() {
    for (auto& [_, st] : statements) sqlite3_finalize(st);
    statements.clear();
    for (auto* cache : {&insertStatements, &updateStatements, &rowByIDStatements}) {
        for (auto& [_, st] : *cache) sqlite3_finalize(st);
        cache->clear();
    }
    for (auto& [_, batch] : batchInsertStatements) sqlite3_finalize(batch.second);
    batchInsertStatements.clear();
    if (db) sqlite3_close_v2(db); // an open write transaction is undone
    db = nullptr;
    inWriteTransaction = false;
    cacheBeforeWriteTransaction.reset();
}

base::Error StoreEngine::Impl::sqlError(const std::string& what) const {
    std::string msg = db ? sqlite3_errmsg(db) : "no database";
    auto e = storeError(kErrorSQLite, "The store could not be read or written.", what + ": " + msg);
    if (db) e.setUserInfo("sqliteCode", std::to_string(sqlite3_extended_errcode(db)));
    return e;
}

base::Result<void> StoreEngine::Impl::exec(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        std::string m = err ? err : "";
        sqlite3_free(err);
        return storeError(kErrorSQLite, "The store could not be read or written.", sql + ": " + m);
    }
    return {};
}

base::Result<sqlite3_stmt*> StoreEngine::Impl::prepare(const std::string& sql) {
    auto it = statements.find(sql);
    if (it != statements.end()) {
        sqlite3_reset(it->second);
        sqlite3_clear_bindings(it->second);
        return it->second;
    }
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), int(sql.size()), &st, nullptr) != SQLITE_OK) return sqlError("prepare " + sql);
    if (statements.size() > 256) {
        for (auto& [_, s] : statements) sqlite3_finalize(s);
        statements.clear();
    }
    statements[sql] = st;
    return st;
}

// `keep` says the value outlives the statement's next step, so SQLite may
// read text and bytes in place instead of copying them.
void StoreEngine::Impl::bind(sqlite3_stmt* st, int i, const Value& v, bool keep) {
    auto lifetime = keep ? SQLITE_STATIC : SQLITE_TRANSIENT;
    switch (v.kind()) {
    case Value::Kind::Null: sqlite3_bind_null(st, i); break;
    case Value::Kind::Bool: case Value::Kind::Int: sqlite3_bind_int64(st, i, v.asInt()); break;
    case Value::Kind::Double: sqlite3_bind_double(st, i, v.asDouble()); break;
    case Value::Kind::String: sqlite3_bind_text(st, i, v.asString().data(), int(v.asString().size()), lifetime); break;
    case Value::Kind::Date: sqlite3_bind_double(st, i, v.asDate().timeIntervalSince1970()); break;
    case Value::Kind::Data:
        sqlite3_bind_blob(st, i, v.asData().empty() ? "" : static_cast<const void*>(v.asData().data()), int(v.asData().size()), lifetime);
        break;
    case Value::Kind::Object: {
        auto id = v.asObjectID();
        if (id.isTemporaryID()) sqlite3_bind_null(st, i); else sqlite3_bind_int64(st, i, id.primaryKey());
        break;
    }
    // A list reaches SQL only through store_values (an IN list); anywhere
    // else SQL reads it as none, as before.
    case Value::Kind::Array: bindValueList(st, i, v); break;
    }
}

namespace {
// A column's value as the attribute's type reads it. Through the column's
// sqlite3_value, fetched once: each sqlite3_column_* call finds the column
// again and checks for a failed allocation, and a fetch makes several per value.
Value valueOf(sqlite3_value* v, AttributeType type) {
    if (sqlite3_value_type(v) == SQLITE_NULL) return Value();
    switch (type) {
    case AttributeType::String: case AttributeType::UUID: {
        auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
        return Value(std::string(p ? p : "", size_t(sqlite3_value_bytes(v))));
    }
    case AttributeType::Boolean: return Value(sqlite3_value_int64(v) != 0);
    case AttributeType::Int16: case AttributeType::Int32: case AttributeType::Int64:
        return Value(std::int64_t(sqlite3_value_int64(v)));
    case AttributeType::Double: return Value(sqlite3_value_double(v));
    case AttributeType::Date: return Value(base::Date::fromTimeIntervalSince1970(sqlite3_value_double(v)));
    case AttributeType::Binary: case AttributeType::Transformable: {
        auto* p = static_cast<const std::uint8_t*>(sqlite3_value_blob(v));
        int n = sqlite3_value_bytes(v);
        return Value(base::Data(p, p + n));
    }
    }
    return Value();
}
} // namespace

Value StoreEngine::Impl::column(sqlite3_stmt* st, int i, AttributeType type) {
    return valueOf(sqlite3_column_value(st, i), type);
}

ObjectID StoreEngine::Impl::intern(const EntityDescription* entity, std::int64_t pk) {
    return internIn(ids[entity->rootEntity()], entity, pk);
}

ObjectID StoreEngine::Impl::internKnownOrNew(RowIDTable& table, const EntityDescription* entity, std::int64_t pk) {
    if (auto* known = table.find(pk); known && *known) {
        auto* rec = known->record();
        const auto* was = rec->entity.load();
        if (entity == was || was->isKindOf(entity)) {
            RowIDTable::met(*known);
            return *known;
        }
        // A row first met through a relationship learns its exact entity when read.
        if (entity->isKindOf(was)) {
            rec->entity = entity;
            RowIDTable::met(*known);
            return *known;
        }
        // A row of another entity under a number whose row has gone since
        // (written by another connection; the table keeps records until its
        // sweeps): a new identity, not the old row's.
    }
    return table.makeAndPut(entity, pk);
}

const EntityDescription* StoreEngine::Impl::entityForStored(int z_ent) const {
    return model->entityByID(z_ent);
}

std::string StoreEngine::Impl::selectList(const EntityDescription* root, const std::string& alias) const {
    std::string s = alias + ".Z_PK, " + alias + ".Z_ENT";
    for (auto& [name, type] : columnsOf(root)) s += ", " + alias + "." + q(name);
    return s;
}

void StoreEngine::Impl::startLayout(RowLayout& layout, const EntityDescription* e) {
    layout = {};
    layout.attributeCount = std::uint32_t(e->attributes().size());
    layout.relationshipCount = std::uint32_t(e->relationships().size());
    layout.bySlot.assign(layout.relationshipCount, -1);
}

void StoreEngine::Impl::addColumn(RowLayout& layout, const AttributeDescription& a, int column) {
    using Read = ColumnRead;
    ValueColumn c{column, std::uint32_t(a.slot), Read::Integer, a.type};
    switch (a.type) {
    case AttributeType::String: case AttributeType::UUID: c.read = Read::Text; break;
    case AttributeType::Binary: case AttributeType::Transformable: c.read = Read::Bytes; break;
    case AttributeType::Boolean: c.read = Read::Flag; break;
    case AttributeType::Int16: case AttributeType::Int32: case AttributeType::Int64: c.read = Read::Integer; break;
    case AttributeType::Double: c.read = Read::Real; break;
    case AttributeType::Date: c.read = Read::Date; break;
    }
    (c.read == Read::Text || c.read == Read::Bytes ? layout.texts : layout.numbers).push_back(c);
    layout.textCount = std::uint32_t(layout.texts.size());
}

void StoreEngine::Impl::addColumn(RowLayout& layout, const RelationshipDescription& r, int column, RowIDTable* table) {
    layout.toOnes.push_back({column, std::uint32_t(r.slot), table, r.destination});
    layout.bySlot[std::size_t(r.slot)] = std::int32_t(layout.toOnes.size() - 1);
    layout.toOneCount = std::uint32_t(layout.toOnes.size());
}

void StoreEngine::Impl::finishLayout(RowLayout& layout) {
    auto integers = std::stable_partition(layout.numbers.begin(), layout.numbers.end(),
                                          [](const ValueColumn& c) { return c.read == ColumnRead::Integer; });
    layout.integerCount = std::uint32_t(integers - layout.numbers.begin());
    layout.numberCount = std::uint32_t(layout.numbers.size());
    bool fill = layout.toOneCount == layout.relationshipCount;
    for (std::uint32_t i = 0; fill && i < layout.toOneCount; ++i) fill = layout.toOnes[i].slot == i;
    layout.toOnesFillSlots = fill;
}

std::string StoreEngine::Impl::compactSelectList(const EntityDescription* e, const std::string& alias,
                                                RowLayout* layout) const {
    std::string s = alias + ".Z_PK";
    int column = 1;
    if (layout) startLayout(*layout, e);
    for (const auto& a : e->attributes()) {
        s += ", " + alias + "." + q(a.name);
        if (layout) addColumn(*layout, a, column);
        ++column;
    }
    for (const auto& r : e->relationships()) {
        if (r.toMany) continue;
        s += ", " + alias + "." + q(r.name);
        if (layout) addColumn(*layout, r, column, nullptr);
        ++column;
    }
    return s;
}

const StoreEngine::Impl::RowLayout& StoreEngine::Impl::compactLayout(const EntityDescription* entity) {
    auto it = compactLayouts.find(entity);
    if (it != compactLayouts.end()) return it->second;
    RowLayout layout;
    (void)compactSelectList(entity, "t0", &layout);
    for (auto& c : layout.toOnes) c.table = &ids[c.destination->rootEntity()];
    finishLayout(layout);
    // readStored sets each value of a row through its column.
    assert(layout.numbers.size() + layout.texts.size() == layout.attributeCount);
    return compactLayouts.emplace(entity, std::move(layout)).first->second;
}

const EntityDescription* StoreEngine::Impl::rowEntity(sqlite3_stmt* st, const EntityDescription* root) const {
    const EntityDescription* e = entityForStored(sqlite3_column_int(st, 1));
    return e && e->rootEntity() == root ? e : root;
}

// In line in the read of each fetched row, where its call cost a fifth of its work.
[[gnu::always_inline]] inline void StoreEngine::Impl::readToOneKeys(sqlite3_stmt* st, const RowLayout& layout,
                                                                  ToOneKey* keys) {
    // A key's type is asked only when it reads as zero, as readStored asks
    // of numbers: none reads as zero. One call a key: the column's value
    // and then its number were two.
    const std::uint32_t toOneCount = layout.toOneCount;
    const ToOneColumn* toOnes = layout.toOnes.data();
    for (std::uint32_t i = 0; i < toOneCount; ++i) {
        const int column = toOnes[i].column;
        keys[i].key = sqlite3_column_int64(st, column);
        keys[i].present = keys[i].key != 0 || sqlite3_column_type(st, column) != SQLITE_NULL;
    }
}

void StoreEngine::Impl::readValues(sqlite3_stmt* st, const RowLayout& layout, ValueSlots& values,
                                   ObjectIDSlots& toOne) {
    values.resize(layout.attributeCount);
    for (const auto* columns : {&layout.numbers, &layout.texts})
        for (const auto& c : *columns) values[c.slot] = valueOf(sqlite3_column_value(st, c.column), c.type);
    std::vector<ToOneKey> keys(layout.toOneCount);
    readToOneKeys(st, layout, keys.data());
    internToOnes(layout, keys.data(), toOne, nullptr);
}

// A text's or bytes' column as SQLite holds it, and its size (none: no
// bytes, and 0). Text before its size, as SQLite asks, so that a number in
// a text column is measured as the text it reads as.
[[gnu::always_inline]] inline std::size_t StoreEngine::Impl::bytesOf(sqlite3_stmt* st, const ValueColumn& c,
                                                                    ColumnBytes& t) {
    sqlite3_value* v = sqlite3_column_value(st, c.column);
    // Null for none, and for empty bytes.
    const void* p = c.read == ColumnRead::Text ? static_cast<const void*>(sqlite3_value_text(v)) : sqlite3_value_blob(v);
    if (!p && sqlite3_value_type(v) == SQLITE_NULL) {
        t.bytes = nullptr;
        return 0;
    }
    t.bytes = p ? static_cast<const char*>(p) : "";
    t.size = std::uint32_t(sqlite3_value_bytes(v));
    return t.size;
}

// The bytes copied to `next` in the row's block, and its value set; where the next bytes go.
[[gnu::always_inline]] inline char* StoreEngine::Impl::placeBytes(const ValueColumn& c, const ColumnBytes& t,
                                                                 StoredValue* values, char* next) {
    if (!t.bytes) {
        values[c.slot].setNull();
        return next;
    }
    copyTextBytes(next, t.bytes, t.size);
    if (c.read == ColumnRead::Text) values[c.slot].setText(next, t.size);
    else values[c.slot].setData(next, t.size);
    return next + t.size;
}

// In line in the fetch's loop, its one caller.
[[gnu::always_inline]] inline const FetchedRow* StoreEngine::Impl::readStored(sqlite3_stmt* st, const RowLayout& layout,
                                                                           FetchedRowWriter& writer,
                                                                           ColumnBytes* texts, ToOneKey* toOneKeys) {
    // The texts' and bytes' sizes first, so that the row takes its room in
    // one piece. A column's type is asked only when its value reads as
    // nothing or zero, which none reads as: each call into SQLite costs
    // about as much as the use of its answer.
    const std::uint32_t textCount = layout.textCount;
    const ValueColumn* textColumns = layout.texts.data();
    // The first text waits for its row here, the rest in `texts`: most
    // entities have one (a name, a code), whose bytes go straight in.
    ColumnBytes first;
    std::size_t bytes = 0;
    if (textCount) {
        bytes = bytesOf(st, textColumns[0], first);
        for (std::uint32_t i = 1; i < textCount; ++i) bytes += bytesOf(st, textColumns[i], texts[i]);
    }
    // Every slot of an entity has its column, texts or numbers: each is set below.
    FetchedRow* row = writer.newRowToSet(layout.attributeCount, bytes);
    StoredValue* values = row->values();
    if (textCount) {
        char* next = placeBytes(textColumns[0], first, values, row->bytes());
        for (std::uint32_t i = 1; i < textCount; ++i) next = placeBytes(textColumns[i], texts[i], values, next);
    }
    // The integers, most numbers, in one call each and without a turn by kind.
    const ValueColumn* numbers = layout.numbers.data();
    const std::uint32_t integerCount = layout.integerCount;
    for (std::uint32_t i = 0; i < integerCount; ++i) {
        const ValueColumn& c = numbers[i];
        const std::int64_t n = sqlite3_column_int64(st, c.column);
        if (n == 0 && sqlite3_column_type(st, c.column) == SQLITE_NULL) values[c.slot].setNull();
        else values[c.slot].setInt(n);
    }
    for (std::uint32_t i = integerCount, end = layout.numberCount; i < end; ++i) {
        const ValueColumn& c = numbers[i];
        sqlite3_value* v = sqlite3_column_value(st, c.column);
        StoredValue& out = values[c.slot];
        switch (c.read) {
        case ColumnRead::Integer: case ColumnRead::Flag: {
            const std::int64_t n = sqlite3_value_int64(v);
            if (n == 0 && sqlite3_value_type(v) == SQLITE_NULL) out.setNull();
            else if (c.read == ColumnRead::Integer) out.setInt(n);
            else out.setBool(n != 0);
            break;
        }
        case ColumnRead::Real: case ColumnRead::Date: {
            const double d = sqlite3_value_double(v);
            if (d == 0 && sqlite3_value_type(v) == SQLITE_NULL) out.setNull();
            else if (c.read == ColumnRead::Real) out.setDouble(d);
            else out.setDate(d);
            break;
        }
        case ColumnRead::Text: case ColumnRead::Bytes: out.setNull(); break;
        }
    }
    readToOneKeys(st, layout, toOneKeys);
    return row;
}

[[gnu::always_inline]] inline void StoreEngine::Impl::internToOnes(const RowLayout& layout, const ToOneKey* keys,
                                                                  ObjectIDSlots& toOne, TargetCache* cache) {
    // Made in slot order, each slot once (layout.bySlot: the to-one read
    // into each slot, or none for a to-many).
    toOne.clear();
    toOne.reserve(layout.relationshipCount);
    const ToOneColumn* columns = layout.toOnes.data();
    if (layout.toOnesFillSlots) {
        // Every slot a to-one, each read into its own place: no slot to look up.
        const std::uint32_t count = layout.toOneCount;
        for (std::uint32_t i = 0; i < count; ++i) {
            const ToOneColumn& c = columns[i];
            if (!keys[i].present) toOne.emplace_back();
            else toOne.push_back(cache ? cache->idFor(*c.table, c.destination, keys[i].key)
                                       : internIn(*c.table, c.destination, keys[i].key));
        }
        return;
    }
    for (const std::int32_t i : layout.bySlot) {
        if (i < 0 || !keys[i].present) {
            toOne.emplace_back();
            continue;
        }
        const ToOneColumn& c = columns[i];
        toOne.push_back(cache ? cache->idFor(*c.table, c.destination, keys[i].key) : internIn(*c.table, c.destination, keys[i].key));
    }
}

// Reads one row of a root table's select list into a snapshot.
RowSnapshot StoreEngine::Impl::readRow(sqlite3_stmt* st, const EntityDescription* root) {
    RowSnapshot row;
    row.entity = rowEntity(st, root);
    row.id = intern(row.entity, sqlite3_column_int64(st, 0));
    readValues(st, rowLayout(row.entity), row.values, row.toOne);
    return row;
}

const StoreEngine::Impl::RowLayout& StoreEngine::Impl::rowLayout(const EntityDescription* entity) {
    auto it = rowLayouts.find(entity);
    if (it != rowLayouts.end()) return it->second;
    const auto& cols = columnCache(entity->rootEntity());
    RowLayout layout;
    startLayout(layout, entity);
    for (const auto& a : entity->attributes()) addColumn(layout, a, cols.at(a.name));
    for (const auto& r : entity->relationships())
        if (!r.toMany) addColumn(layout, r, cols.at(r.name), &ids[r.destination->rootEntity()]);
    finishLayout(layout);
    assert(layout.numbers.size() + layout.texts.size() == layout.attributeCount);
    return rowLayouts.emplace(entity, std::move(layout)).first->second;
}

const std::map<std::string, int>& StoreEngine::Impl::columnCache(const EntityDescription* root) {
    auto it = colCache.find(root);
    if (it != colCache.end()) return it->second;
    std::map<std::string, int> m;
    int i = 2;
    for (auto& [name, type] : columnsOf(root)) m[name] = i++;
    return colCache[root] = m;
}

std::string StoreEngine::Impl::entityFilter(const EntityDescription* entity, bool subs, const std::string& alias,
                                            const Predicate* predicate) const {
    auto kinds = subs ? entity->selfAndDescendants() : std::vector<const EntityDescription*>{entity};
    if (entity == entity->rootEntity() && subs) return "1";
    // The unary plus keeps the entity column's index out of the plan when
    // the predicate's own index finds the rows: the planner, which has no
    // statistics, would otherwise read every row of the entity through it.
    const bool plus = predicate && narrowsByIndex(entity, *predicate->node());
    std::string s = (plus ? "+" : "") + alias + ".Z_ENT IN (";
    for (std::size_t i = 0; i < kinds.size(); ++i) s += (i ? ", " : "") + std::to_string(kinds[i]->entityID());
    return s + ")";
}

StoreEngine::StoreEngine(std::shared_ptr<const ManagedObjectModel> model) : d(std::make_unique<Impl>()) {
    d->model = std::move(model);
}

StoreEngine::~StoreEngine() = default;

bool StoreEngine::isOpen() const {
    std::lock_guard lock(d->mutex);
    return d->db || d->emptyReadOnly;
}

void StoreEngine::close() {
    std::lock_guard lock(d->mutex);
    d->closeDb();
    d->emptyReadOnly = false;
}

std::map<std::string, std::string> StoreEngine::metadata() const {
    std::lock_guard lock(d->mutex);
    return d->metadata;
}

base::Result<void> StoreEngine::open(const std::string& path, const StoreOptions& options) {
    std::lock_guard lock(d->mutex);
    if (d->db || d->emptyReadOnly) return storeError(kErrorStoreOpen, "A store is already open.");
    if (!d->model->isFinished()) return storeError(kErrorModel, "The object model is not finished.");
    m_path = path;
    d->readOnly = options.readOnly;
    std::error_code ec;
    if (options.readOnly && !std::filesystem::exists(path, ec)) {
        d->emptyReadOnly = true;
        return {};
    }
    int flags = options.readOnly ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    flags |= SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(path.c_str(), &d->db, flags, nullptr) != SQLITE_OK) {
        auto e = d->sqlError("open " + path);
        d->closeDb();
        return storeError(kErrorStoreOpen, "The store could not be opened.", path).setUnderlyingError(e);
    }
    sqlite3_busy_timeout(d->db, options.busyTimeoutMilliseconds);
    registerPredicateFunctions(d->db);
    auto fail = [&](base::Error e) -> base::Result<void> {
        d->closeDb();
        return e;
    };
    if (!options.readOnly) {
        auto r = d->exec(options.journalMode == StoreOptions::JournalMode::WAL ? "PRAGMA journal_mode=WAL" : "PRAGMA journal_mode=DELETE");
        if (!r) return fail(storeError(kErrorStoreOpen, "The store could not be opened.", path).setUnderlyingError(r.error()));
        (void)d->exec("PRAGMA synchronous=NORMAL");
    }
    auto md = Impl::readMetadata(d->db);
    if (!md) return fail(md.error());
    bool fresh = md->empty();
    if (!fresh && md->count("modelVersion") == 0)
        return fail(storeError(kErrorIncompatibleStore, "The file is not a store of this app.", path));
    bool compatible = fresh || PersistentStoreCoordinator::isModelCompatibleWithStoreMetadata(*d->model, *md);
    if (options.readOnly) {
        if (!fresh && !compatible)
            return fail(storeError(kErrorIncompatibleStore, "The store was written by another version of the model.", path));
        d->metadata = *md;
        return {};
    }
    if (!compatible && !options.automaticMigration)
        return fail(storeError(kErrorIncompatibleStore, "The store was written by another version of the model.", path));
    auto r = d->exec("BEGIN IMMEDIATE");
    if (!r) return fail(r.error());
    auto body = [&]() -> base::Result<void> {
        if (!compatible) {
            auto m = d->migrate(*md, options);
            if (!m) return storeError(kErrorMigration, "The store could not be migrated.", path).setUnderlyingError(m.error());
        }
        for (auto& s : d->schemaStatements()) if (auto x = d->exec(s); !x) return x;
        for (auto& s : d->indexStatements()) if (auto x = d->exec(s); !x) return x;
        if (fresh || !compatible) return d->writeMetadata();
        return {};
    };
    r = body();
    if (!r) {
        (void)d->exec("ROLLBACK");
        return fail(r.error());
    }
    if (auto c = d->exec("COMMIT"); !c) return fail(c.error());
    auto md2 = Impl::readMetadata(d->db);
    if (md2) d->metadata = *md2;
    return {};
}

ObjectID StoreEngine::idForRow(const EntityDescription* entity, std::int64_t pk) {
    std::lock_guard lock(d->mutex);
    return d->intern(entity, pk);
}

ObjectID StoreEngine::newTemporaryID(const EntityDescription* entity) {
    std::lock_guard lock(d->mutex);
    ObjectID id = ObjectID::make();
    id.record()->entity = entity;
    id.record()->temporary = true;
    id.record()->tempNumber = d->nextTemp++;
    return id;
}

bool StoreEngine::canCompile(const EntityDescription* entity, const Predicate* predicate,
                             const std::vector<SortDescriptor>& sort) const {
    int counter = 0;
    PredicateCompiler c(counter);
    PredicateCompiler::Scope s{entity, "t0", {}, {}};
    Sql where;
    if (predicate) c.predicate(s, *predicate->node(), where);
    std::string order;
    if (c.ok && !sort.empty()) c.ok = c.orderBy(s, sort, order);
    return c.ok;
}

base::Result<std::string> StoreEngine::Impl::fetchStatement(const EntityDescription* entity, const Predicate* predicate,
                                                            const std::vector<SortDescriptor>& sort, std::size_t limit,
                                                            std::size_t offset, bool subs,
                                                            std::vector<Value>& binds) const {
    int counter = 0;
    PredicateCompiler c(counter);
    const auto* root = entity->rootEntity();
    PredicateCompiler::Scope s{entity, "t0", {}, {}};
    Sql where;
    // A list of keys leads: its values are read first, each key's rows found
    // through its index (leadingList). CROSS JOIN keeps the list first.
    c.leading = predicate ? leadingList(entity, *predicate->node()) : nullptr;
    if (predicate) c.predicate(s, *predicate->node(), where);
    std::string order;
    if (c.ok) c.orderBy(s, sort, order);
    if (!c.ok) return storeError(kErrorFetch, "The predicate or sort cannot run in the store.");
    const EntityDescription* only = onlyEntityOf(entity, subs);
    std::string sql = "SELECT " + (only ? compactSelectList(only, "t0", nullptr) : selectList(root, "t0")) + " FROM " +
                      (c.leading ? std::string("store_values(?) ") + kLeadingAlias + " CROSS JOIN " : std::string()) +
                      q(root->tableName()) + " t0" + s.joinText +
                      " WHERE " + entityFilter(entity, subs, "t0", predicate);
    if (predicate) sql += " AND (" + where.text + ")";
    // Rows are ordered only when the fetch asks for an order: sorting them by
    // row number as well made SQLite gather every row of an index range scan
    // in a temporary tree and sort it before handing back the first. A sort
    // still breaks its ties by row number (which an index on the sort key
    // already holds), and a window of rows (limit, offset) is taken from the
    // row order when no other is given, so that its pages neither overlap nor
    // leave rows out.
    if (!order.empty())
        sql += " ORDER BY " + order + ", t0.Z_PK";
    else if (limit || offset)
        sql += " ORDER BY t0.Z_PK";
    if (limit) sql += " LIMIT " + std::to_string(limit);
    if (offset) sql += (limit ? "" : " LIMIT -1") + std::string(" OFFSET ") + std::to_string(offset);
    binds.clear();
    if (c.leading) {
        // The list's parameter comes first in the text, before the WHERE's.
        binds.reserve(where.binds.size() + 1);
        binds.push_back(leadingValues(*c.leading));
        binds.insert(binds.end(), std::make_move_iterator(where.binds.begin()),
                     std::make_move_iterator(where.binds.end()));
    } else {
        binds = std::move(where.binds);
    }
    return sql;
}

std::optional<StoreEngine::CompiledRead> StoreEngine::compileFetch(const EntityDescription* entity,
                                                                   const Predicate* predicate,
                                                                   const std::vector<SortDescriptor>& sort,
                                                                   std::size_t limit, std::size_t offset,
                                                                   bool subs) const {
    CompiledRead read;
    read.entity = entity;
    auto sql = d->fetchStatement(entity, predicate, sort, limit, offset, subs, read.binds);
    if (!sql) return std::nullopt;
    read.sql = std::move(*sql);
    read.onlyEntity = Impl::onlyEntityOf(entity, subs);
    return read;
}

base::Result<void> StoreEngine::fetchRows(const EntityDescription* entity, const Predicate* predicate,
                                          const std::vector<SortDescriptor>& sort, std::size_t limit, std::size_t offset,
                                          bool subs, RowReceiver& receiver) {
    auto read = compileFetch(entity, predicate, sort, limit, offset, subs);
    if (!read) return storeError(kErrorFetch, "The predicate or sort cannot run in the store.");
    return fetchRows(*read, receiver);
}

namespace {
// Rows read but not yet handed to the receiver: a row's ID record is met
// at random in memory (records live as long as their rows are known, and
// a fetch's rows lie anywhere in the table), and looking at it the moment
// the row is read waited for memory once per row. The record is asked for
// when its row is read, and the row handed over a few rows later, when it
// has come: the waits of several rows overlap with SQLite's reading.
constexpr std::size_t kRowsInFlight = 4;

// Asks the processor for the record of the row (its count lies in it). A
// hint only: nothing is read, so a record freed meanwhile costs nothing.
inline void prefetchRecord(const ObjectID::Record* record) {
#if defined(__GNUC__)
    __builtin_prefetch(record);
#else
    (void)record;
#endif
}
} // namespace

[[gnu::always_inline]] inline void StoreEngine::Impl::handOver(const InFlightRow& r, RowIDTable& table,
                                                               RowReceiver& receiver, TargetCache& targets) {
    RowReceiver::Slots slots;
    try {
        slots = receiver.slotsForRow(internAt(table, r.place, r.entity, r.pk), r.entity);
    } catch (...) {
        r.row->block()->release();
        throw;
    }
    if (slots.row && slots.toOne) {
        *slots.row = r.row;
        internToOnes(*r.layout, r.keys(), *slots.toOne, &targets);
    } else {
        // Held already, or left out: its values were read for nothing.
        r.row->block()->release();
    }
}

// Out of line, so that the fetch loop's own hand-over stays in line.
[[gnu::noinline]] void StoreEngine::Impl::handOverRest(InFlightRow* ring, std::size_t ringSize, std::size_t handed,
                                                       std::size_t read, RowIDTable& table, RowReceiver& receiver,
                                                       TargetCache& targets) {
    // As the fetch's loop: a row is the receiver's, or let go, once counted handed.
    try {
        while (handed < read) handOver(ring[handed++ % ringSize], table, receiver, targets);
    } catch (...) {
        releaseRows(ring, ringSize, handed, read);
        throw;
    }
}

void StoreEngine::Impl::releaseRows(InFlightRow* ring, std::size_t ringSize, std::size_t handed, std::size_t read) {
    for (; handed < read; ++handed) ring[handed % ringSize].row->block()->release();
}

base::Result<void> StoreEngine::fetchRows(const CompiledRead& fetch, RowReceiver& receiver) {
    std::lock_guard lock(d->mutex);
    if (d->emptyReadOnly) return {};
    if (!d->db) return storeError(kErrorFetch, "No store is open.");
    const auto* root = fetch.entity->rootEntity();
    const auto& binds = fetch.binds;
    auto prepared = d->prepare(fetch.sql);
    if (!prepared) return prepared.error();
    sqlite3_stmt* const st = *prepared;
    // The values outlive the steps below: SQLite reads the texts in place.
    for (std::size_t i = 0; i < binds.size(); ++i) Impl::bind(st, int(i + 1), binds[i], true);
    // Each row's columns go into the fetch's blocks as the row is read, its
    // object is made a few rows later (kRowsInFlight): the table of IDs and
    // the layout of the row's entity are found once for the rows of one entity.
    RowIDTable& table = d->ids[root];
    FetchedRowWriter writer;
    Impl::TargetCache targets;
    // Row n of the fetch waits in inFlight[n % kRowsInFlight] until it is
    // handed over (in the order read), just before row n + kRowsInFlight
    // takes its place.
    using InFlightRow = Impl::InFlightRow;
    std::array<InFlightRow, kRowsInFlight> inFlight;
    std::size_t read = 0, handed = 0;
    // A read of one entity's rows selects its columns only, and no entity column.
    const EntityDescription* only = fetch.onlyEntity;
    const EntityDescription* lastEntity = only;
    const Impl::RowLayout* layout = only ? &d->compactLayout(only) : nullptr;
    // Where a row's texts wait for their row, room made for each layout met.
    Impl::ColumnBytes* texts = nullptr;
    auto textRoom = [&](const Impl::RowLayout& l) {
        if (d->rowTexts.size() < l.textCount) d->rowTexts.resize(l.textCount);
        texts = d->rowTexts.data();
    };
    if (layout) textRoom(*layout);
    int rc;
    try {
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            const EntityDescription* e = only ? only : d->rowEntity(st, root);
            if (e != lastEntity) {
                lastEntity = e;
                layout = &d->rowLayout(e);
                textRoom(*layout);
            }
            // The oldest row in flight, which is the receiver's or let go from here on.
            if (read - handed == kRowsInFlight)
                Impl::handOver(inFlight[handed++ % kRowsInFlight], table, receiver, targets);
            InFlightRow& r = inFlight[read % kRowsInFlight];
            const std::int64_t pk = sqlite3_column_int64(st, 0);
            ObjectID* place = table.placeFor(pk);
            if (place && *place) prefetchRecord(place->record());
            else if (!place)
                if (auto* known = table.find(pk); known && *known) prefetchRecord(known->record());
            r.pk = pk;
            r.place = place;
            r.entity = e;
            r.layout = layout;
            r.row = Impl::readStored(st, *layout, writer, texts, r.keysFor(*layout));
            ++read;
        }
    } catch (...) {
        // Rows read and not handed over (a receiver or a read that threw) let their blocks go.
        Impl::releaseRows(inFlight.data(), kRowsInFlight, handed, read);
        throw;
    }
    std::optional<base::Error> error;
    if (rc != SQLITE_DONE) error = d->sqlError("fetch");
    // The rows read before a failure are handed over too: their objects hold whole rows.
    Impl::handOverRest(inFlight.data(), kRowsInFlight, handed, read, table, receiver, targets);
    sqlite3_reset(st);
    sqlite3_clear_bindings(st); // the bound values go with the compiled read
    if (error) return *error;
    return {};
}

std::optional<StoreEngine::CompiledRead> StoreEngine::compileCount(const EntityDescription* entity,
                                                                   const Predicate* predicate, bool subs) const {
    int counter = 0;
    PredicateCompiler c(counter);
    const auto* root = entity->rootEntity();
    PredicateCompiler::Scope s{entity, "t0", {}, {}};
    Sql where;
    if (predicate) c.predicate(s, *predicate->node(), where);
    if (!c.ok) return std::nullopt;
    CompiledRead read;
    read.entity = entity;
    read.sql = "SELECT COUNT(*) FROM " + q(root->tableName()) + " t0" + s.joinText + " WHERE " +
               d->entityFilter(entity, subs, "t0", predicate);
    if (predicate) read.sql += " AND (" + where.text + ")";
    read.binds = std::move(where.binds);
    return read;
}

base::Result<std::int64_t> StoreEngine::countRows(const EntityDescription* entity, const Predicate* predicate,
                                                  bool subs) {
    auto count = compileCount(entity, predicate, subs);
    if (!count) return storeError(kErrorFetch, "The predicate cannot run in the store.");
    return countRows(*count);
}

base::Result<std::int64_t> StoreEngine::countRows(const CompiledRead& count) {
    std::lock_guard lock(d->mutex);
    if (d->emptyReadOnly) return std::int64_t(0);
    if (!d->db) return storeError(kErrorFetch, "No store is open.");
    auto st = d->prepare(count.sql);
    if (!st) return st.error();
    for (std::size_t i = 0; i < count.binds.size(); ++i) Impl::bind(*st, int(i + 1), count.binds[i], true);
    if (sqlite3_step(*st) != SQLITE_ROW) {
        auto e = d->sqlError("count");
        sqlite3_reset(*st);
        sqlite3_clear_bindings(*st);
        return e;
    }
    std::int64_t n = sqlite3_column_int64(*st, 0);
    sqlite3_reset(*st);
    sqlite3_clear_bindings(*st); // the bound values go with the compiled read
    return n;
}

base::Result<std::optional<RowSnapshot>> StoreEngine::rowForID(const ObjectID& id) {
    std::lock_guard lock(d->mutex);
    if (d->emptyReadOnly || id.isTemporaryID() || !id.entity()) return std::optional<RowSnapshot>();
    if (!d->db) return storeError(kErrorFetch, "No store is open.");
    const auto* root = id.entity()->rootEntity();
    sqlite3_stmt* st = nullptr;
    if (auto it = d->rowByIDStatements.find(root); it != d->rowByIDStatements.end()) {
        st = it->second;
    } else {
        const std::string sql =
            "SELECT " + d->selectList(root, "t0") + " FROM " + q(root->tableName()) + " t0 WHERE t0.Z_PK = ?";
        if (sqlite3_prepare_v3(d->db, sql.c_str(), int(sql.size()), SQLITE_PREPARE_PERSISTENT, &st, nullptr) !=
            SQLITE_OK) {
            sqlite3_finalize(st);
            return d->sqlError("prepare " + sql);
        }
        d->rowByIDStatements.emplace(root, st);
    }
    sqlite3_bind_int64(st, 1, id.primaryKey());
    int rc = sqlite3_step(st);
    std::optional<RowSnapshot> row;
    if (rc == SQLITE_ROW) row = d->readRow(st, root);
    else if (rc != SQLITE_DONE) {
        auto e = d->sqlError("read row");
        sqlite3_reset(st);
        return e;
    }
    sqlite3_reset(st);
    return row;
}

base::Result<std::vector<ObjectID>> StoreEngine::relatedIDs(const ObjectID& id, const RelationshipDescription& r) {
    std::lock_guard lock(d->mutex);
    std::vector<ObjectID> out;
    if (d->emptyReadOnly || id.isTemporaryID()) return out;
    if (!d->db) return storeError(kErrorFetch, "No store is open.");
    std::string sql;
    const auto* destRoot = r.destination->rootEntity();
    if (!r.usesJoinTable) {
        sql = "SELECT Z_PK, Z_ENT FROM " + q(destRoot->tableName()) + " WHERE " + q(r.inverseName) + " = ?";
        if (r.ordered) sql += " ORDER BY " + q(orderColumn(*r.inverse)) + ", Z_PK";
        else sql += " ORDER BY Z_PK";
    } else {
        std::string mine = r.ownsJoinTable ? "Z_SRC" : "Z_DST", theirs = r.ownsJoinTable ? "Z_DST" : "Z_SRC";
        sql = "SELECT j." + theirs + ", t.Z_ENT FROM " + q(r.joinTable) + " j JOIN " + q(destRoot->tableName()) +
              " t ON t.Z_PK = j." + theirs + " WHERE j." + mine + " = ? ORDER BY " + (r.ordered && r.ownsJoinTable ? "j.Z_POS, " : "") + "j." + theirs;
    }
    auto st = d->prepare(sql);
    if (!st) return st.error();
    sqlite3_bind_int64(*st, 1, id.primaryKey());
    int rc;
    while ((rc = sqlite3_step(*st)) == SQLITE_ROW) {
        auto* e = d->entityForStored(sqlite3_column_int(*st, 1));
        out.push_back(d->intern(e && e->isKindOf(r.destination) ? e : r.destination, sqlite3_column_int64(*st, 0)));
    }
    sqlite3_reset(*st);
    if (rc != SQLITE_DONE) return d->sqlError("related rows");
    return out;
}

base::Result<std::vector<std::string>> StoreEngine::fetchPlanForTesting(const EntityDescription* entity,
                                                                        const Predicate* predicate, bool subs) {
    std::lock_guard lock(d->mutex);
    if (!d->db) return storeError(kErrorFetch, "No store is open.");
    std::vector<Value> binds;
    auto sql = d->fetchStatement(entity, predicate, {}, 0, 0, subs, binds);
    if (!sql) return sql.error();
    sqlite3_stmt* st = nullptr;
    const std::string explain = "EXPLAIN QUERY PLAN " + *sql;
    if (sqlite3_prepare_v2(d->db, explain.c_str(), int(explain.size()), &st, nullptr) != SQLITE_OK) {
        sqlite3_finalize(st);
        return d->sqlError("prepare " + explain);
    }
    for (std::size_t i = 0; i < binds.size(); ++i) Impl::bind(st, int(i + 1), binds[i]);
    std::vector<std::string> plan;
    while (sqlite3_step(st) == SQLITE_ROW) plan.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 3)));
    sqlite3_finalize(st);
    return plan;
}

std::size_t StoreEngine::preparedStatementCountForTesting() const {
    std::lock_guard lock(d->mutex);
    return d->statements.size();
}

base::Result<void> StoreEngine::execForTesting(const std::string& sql) {
    std::lock_guard lock(d->mutex);
    if (!d->db) return storeError(kErrorStoreOpen, "No store is open.");
    return d->exec(sql);
}

// A read-only fetch's rows: read as fetchRows reads them, into the fetch's
// blocks, but no ID is made or looked up and no object waits for a row, so
// nothing of a row is met in memory but what the statement gives.
base::Result<void> StoreEngine::fetchReadOnlyRows(const CompiledRead& fetch, ReadOnlyRows& into) {
    std::lock_guard lock(d->mutex);
    if (d->emptyReadOnly) return {};
    if (!d->db) return storeError(kErrorFetch, "No store is open.");
    const auto* root = fetch.entity->rootEntity();
    auto prepared = d->prepare(fetch.sql);
    if (!prepared) return prepared.error();
    sqlite3_stmt* const st = *prepared;
    // Whatever ends the read, the statement is left ready for the next one
    // and lets the bound values go with the compiled read.
    struct Reset {
        sqlite3_stmt* st;
        ~Reset() {
            sqlite3_reset(st);
            sqlite3_clear_bindings(st);
        }
    } reset{st};
    for (std::size_t i = 0; i < fetch.binds.size(); ++i) Impl::bind(st, int(i + 1), fetch.binds[i], true);
    FetchedRowWriter writer;
    const EntityDescription* only = fetch.onlyEntity;
    const EntityDescription* lastEntity = only;
    const Impl::RowLayout* layout = only ? &d->compactLayout(only) : nullptr;
    Impl::ColumnBytes* texts = nullptr;
    std::array<Impl::ToOneKey, 8> fewKeys;
    std::vector<Impl::ToOneKey> moreKeys;
    Impl::ToOneKey* keys = fewKeys.data();
    auto room = [&](const Impl::RowLayout& l) {
        if (d->rowTexts.size() < l.textCount) d->rowTexts.resize(l.textCount);
        texts = d->rowTexts.data();
        if (l.toOneCount > fewKeys.size()) {
            if (moreKeys.size() < l.toOneCount) moreKeys.resize(l.toOneCount);
            keys = moreKeys.data();
        } else {
            keys = fewKeys.data();
        }
    };
    if (layout) room(*layout);
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        const EntityDescription* e = only ? only : d->rowEntity(st, root);
        if (e != lastEntity) {
            lastEntity = e;
            layout = &d->rowLayout(e);
            room(*layout);
        }
        const std::int64_t pk = sqlite3_column_int64(st, 0);
        const FetchedRow* row = Impl::readStored(st, *layout, writer, texts, keys);
        ReadOnlyRows::ToOneKey* out = into.addRow(row, e, pk);
        // Into the relationship slots: the layout's to-ones in their order
        // when they fill the slots, else each where bySlot puts it.
        if (layout->toOnesFillSlots) {
            for (std::uint32_t i = 0; i < layout->toOneCount; ++i) out[i] = {keys[i].key, keys[i].present};
        } else {
            const std::size_t slots = std::min(layout->bySlot.size(), e->relationships().size());
            for (std::size_t s = 0; s < slots; ++s)
                if (const std::int32_t i = layout->bySlot[s]; i >= 0) out[s] = {keys[i].key, keys[i].present};
        }
    }
    if (rc != SQLITE_DONE) return d->sqlError("fetch");
    return {};
}

} // namespace store
