#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <string>

// Whether the store's file holds a live document, as another reader of the
// file (read-only, so it waits for nobody) sees it.
inline bool fileHolds(const std::filesystem::path& file, const std::string& coll, const std::string& id) {
    sqlite3* db = nullptr;
    bool found = false;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT 1 FROM docs JOIN colls ON colls.n = docs.coll WHERE colls.name = ?1 AND id = ?2 "
                                   "AND body IS NOT NULL", -1, &st,
                               nullptr) == SQLITE_OK) {
            sqlite3_bind_text(st, 1, coll.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 2, id.c_str(), -1, SQLITE_TRANSIENT);
            found = sqlite3_step(st) == SQLITE_ROW;
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return found;
}
