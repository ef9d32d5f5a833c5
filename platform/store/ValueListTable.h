#pragma once

// "store_values(?)": a list of values bound as one parameter, read in SQL as a
// table of one column, "value". A predicate's IN list travels this way: one
// prepared statement serves every length of list, no list is too long for
// SQLite's limit on bound parameters, and every value comes back exactly as
// it would have been bound on its own (reals to the last bit, bytes, texts
// holding a NUL), which no text form of the list gives.
struct sqlite3;
struct sqlite3_stmt;

namespace store {

class Value;

// Makes the table known to a connection.
void registerValueListTable(sqlite3* db);

// Binds a list (a Value of kind Array) to parameter `index`. SQLite keeps a
// pointer to the list's items, not a copy: the list must stay unchanged and
// alive until the statement is reset and its bindings cleared. SQL itself
// sees the parameter as none; only store_values reads it.
void bindValueList(sqlite3_stmt* st, int index, const Value& list);

} // namespace store
