#include "store/ValueListTable.h"

#include <sqlite3.h>

#include <new>

#include "store/Value.h"

namespace store {

namespace {

// The pointer type the list is bound under: SQL text cannot make a pointer of
// it, so only a list this file bound is ever read.
constexpr const char* kListPointerType = "store.valueList";

constexpr int kValueColumn = 0;
constexpr int kListColumn = 1; // hidden: the argument of store_values(?)

struct ListCursor {
    sqlite3_vtab_cursor base; // first, as SQLite casts to it
    const Value::Array* list = nullptr;
    sqlite3_int64 row = 0;
};

int listConnect(sqlite3* db, void*, int, const char* const*, sqlite3_vtab** out, char**) {
    const int rc = sqlite3_declare_vtab(db, "CREATE TABLE x(value, list HIDDEN)");
    if (rc != SQLITE_OK) return rc;
    auto* table = new (std::nothrow) sqlite3_vtab{};
    if (!table) return SQLITE_NOMEM;
    *out = table;
    // Reads only what the statement bound: harmless wherever it is named.
    sqlite3_vtab_config(db, SQLITE_VTAB_INNOCUOUS);
    return SQLITE_OK;
}

int listDisconnect(sqlite3_vtab* table) {
    delete table;
    return SQLITE_OK;
}

// The table has rows only for the list it is given: a plan without the
// argument is refused.
int listBestIndex(sqlite3_vtab*, sqlite3_index_info* info) {
    for (int i = 0; i < info->nConstraint; ++i) {
        const auto& c = info->aConstraint[i];
        if (c.iColumn != kListColumn || c.op != SQLITE_INDEX_CONSTRAINT_EQ) continue;
        if (!c.usable) return SQLITE_CONSTRAINT;
        info->aConstraintUsage[i].argvIndex = 1;
        info->aConstraintUsage[i].omit = 1;
        info->idxNum = 1;
        info->estimatedCost = 10;
        info->estimatedRows = 100;
        return SQLITE_OK;
    }
    return SQLITE_CONSTRAINT;
}

int listOpen(sqlite3_vtab*, sqlite3_vtab_cursor** out) {
    auto* cursor = new (std::nothrow) ListCursor{};
    if (!cursor) return SQLITE_NOMEM;
    *out = &cursor->base;
    return SQLITE_OK;
}

int listClose(sqlite3_vtab_cursor* cursor) {
    delete reinterpret_cast<ListCursor*>(cursor);
    return SQLITE_OK;
}

int listFilter(sqlite3_vtab_cursor* base, int idxNum, const char*, int argc, sqlite3_value** argv) {
    auto* cursor = reinterpret_cast<ListCursor*>(base);
    // A parameter bound otherwise (or not at all) is an empty list.
    cursor->list = idxNum == 1 && argc == 1
                       ? static_cast<const Value::Array*>(sqlite3_value_pointer(argv[0], kListPointerType))
                       : nullptr;
    cursor->row = 0;
    return SQLITE_OK;
}

int listNext(sqlite3_vtab_cursor* base) {
    ++reinterpret_cast<ListCursor*>(base)->row;
    return SQLITE_OK;
}

int listEof(sqlite3_vtab_cursor* base) {
    auto* cursor = reinterpret_cast<ListCursor*>(base);
    return !cursor->list || std::size_t(cursor->row) >= cursor->list->size();
}

// Each value as the store binds it on its own (StoreEngine's bind): flags as
// whole numbers, dates as seconds since 1970, objects by row number. The list
// outlives the statement's steps, so texts and bytes are handed over in place.
int listColumn(sqlite3_vtab_cursor* base, sqlite3_context* ctx, int column) {
    auto* cursor = reinterpret_cast<ListCursor*>(base);
    if (column != kValueColumn) {
        sqlite3_result_null(ctx);
        return SQLITE_OK;
    }
    const Value& v = (*cursor->list)[std::size_t(cursor->row)];
    switch (v.kind()) {
    case Value::Kind::Null:
    case Value::Kind::Array: sqlite3_result_null(ctx); break;
    case Value::Kind::Bool:
    case Value::Kind::Int: sqlite3_result_int64(ctx, v.asInt()); break;
    case Value::Kind::Double: sqlite3_result_double(ctx, v.asDouble()); break;
    case Value::Kind::Date: sqlite3_result_double(ctx, v.asDate().timeIntervalSince1970()); break;
    case Value::Kind::String:
        sqlite3_result_text64(ctx, v.asString().data(), v.asString().size(), SQLITE_STATIC, SQLITE_UTF8);
        break;
    case Value::Kind::Data:
        sqlite3_result_blob64(ctx, v.asData().empty() ? static_cast<const void*>("") : v.asData().data(),
                              v.asData().size(), SQLITE_STATIC);
        break;
    case Value::Kind::Object: {
        // An unsaved object has no row: -1 matches none (where none would
        // make a NOT IN unknown).
        const ObjectID id = v.asObjectID();
        sqlite3_result_int64(ctx, id.isTemporaryID() ? -1 : id.primaryKey());
        break;
    }
    }
    return SQLITE_OK;
}

int listRowid(sqlite3_vtab_cursor* base, sqlite3_int64* rowid) {
    *rowid = reinterpret_cast<ListCursor*>(base)->row;
    return SQLITE_OK;
}

sqlite3_module makeModule() {
    sqlite3_module m{};
    m.iVersion = 0;
    m.xCreate = nullptr; // eponymous only: no CREATE VIRTUAL TABLE of it
    m.xConnect = listConnect;
    m.xBestIndex = listBestIndex;
    m.xDisconnect = listDisconnect;
    m.xDestroy = listDisconnect;
    m.xOpen = listOpen;
    m.xClose = listClose;
    m.xFilter = listFilter;
    m.xNext = listNext;
    m.xEof = listEof;
    m.xColumn = listColumn;
    m.xRowid = listRowid;
    return m;
}

const sqlite3_module kListModule = makeModule();

} // namespace

void registerValueListTable(sqlite3* db) { sqlite3_create_module(db, "store_values", &kListModule, nullptr); }

void bindValueList(sqlite3_stmt* st, int index, const Value& list) {
    sqlite3_bind_pointer(st, index, const_cast<Value::Array*>(&list.asArray()), kListPointerType, nullptr);
}

} // namespace store
