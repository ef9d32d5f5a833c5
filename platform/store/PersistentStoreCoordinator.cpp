/*
 * Puts one StoreEngine behind a small interface: opening, closing, path and metadata calls go
 * straight to it, and exceptions thrown while opening become error results. Two static functions
 * work without the engine, on SQLite connections of their own: one reads the metadata table of a
 * file, the other copies a file through SQLite's backup interface. The compatibility check
 * compares such metadata with a model's hashes and entity IDs. WriteTransaction ties the engine's
 * write transaction to the lifetime of an object.
 */
#include "store/PersistentStoreCoordinator.h"

#include <sqlite3.h>

#include <filesystem>

#include "store/StoreEngine.h"
#include "store/StoreError.h"

namespace store {

// The engine is built from m_model because the parameter has been moved from by then; this relies
// on m_model being declared before m_engine.
PersistentStoreCoordinator::PersistentStoreCoordinator(std::shared_ptr<const ManagedObjectModel> model,
                                                       std::shared_ptr<const StoreEnvironment> environment)
    : m_model(std::move(model)), m_environment(std::move(environment)),
      m_engine(std::make_unique<StoreEngine>(m_model)) {}

// Defined here because destroying the unique_ptr needs the complete StoreEngine, which the header
// only declares.
PersistentStoreCoordinator::~PersistentStoreCoordinator() = default;

base::Result<void> PersistentStoreCoordinator::addPersistentStore(const std::string& path, const StoreOptions& options) {
    try {
        return m_engine->open(path, options);
    } catch (const std::exception& e) {
        // Closed so that an open cut short by an exception does not leave a store attached. An
        // error the engine returns itself is passed on unchanged.
        m_engine->close();
        return storeError(kErrorStoreOpen, "The store could not be opened.", e.what());
    }
}

base::Result<void> PersistentStoreCoordinator::removePersistentStore() {
    if (!m_engine->isOpen()) return storeError(kErrorStoreOpen, "No store is open.");
    m_engine->close();
    return {};
}

bool PersistentStoreCoordinator::hasPersistentStore() const { return m_engine->isOpen(); }
std::string PersistentStoreCoordinator::storePath() const { return m_engine->path(); }
std::map<std::string, std::string> PersistentStoreCoordinator::metadata() const { return m_engine->metadata(); }

base::Result<std::optional<std::map<std::string, std::string>>> PersistentStoreCoordinator::metadataForPersistentStore(
    const std::string& path) {
    using Md = std::optional<std::map<std::string, std::string>>;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return Md();
    sqlite3* db = nullptr;
    // Read-only, so asking about a store does not create one. SQLite usually hands back a
    // connection even when opening fails, so the error path reads its message and still closes it.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        std::string msg = db ? sqlite3_errmsg(db) : "open failed";
        sqlite3_close_v2(db);
        return storeError(kErrorStoreOpen, "The store could not be opened.", msg);
    }
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* st = nullptr;
    Md md;
    int rc = sqlite3_prepare_v2(db, "SELECT Z_KEY, Z_VALUE FROM Z_METADATA", -1, &st, nullptr);
    if (rc == SQLITE_OK) {
        md.emplace();
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            auto* k = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
            auto* v = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
            (*md)[k ? k : ""] = v ? v : "";
        }
        // The loop also ends on an error, with only part of the rows read; that partial map is
        // dropped and the error returned.
        if (rc != SQLITE_DONE) {
            std::string msg = sqlite3_errmsg(db);
            sqlite3_finalize(st);
            sqlite3_close_v2(db);
            return storeError(kErrorStoreOpen, "The store metadata could not be read.", msg);
        }
    } else if (std::string(sqlite3_errmsg(db)).find("no such table") == std::string::npos) {
        // A missing table is not an error and falls through with md unset. Other failures, such as
        // a file that is not a database, end here.
        std::string msg = sqlite3_errmsg(db);
        sqlite3_close_v2(db);
        return storeError(kErrorStoreOpen, "The store could not be read.", msg);
    }
    // st is still null when the prepare failed; finalizing null does nothing.
    sqlite3_finalize(st);
    sqlite3_close_v2(db);
    // A table without rows is reported like a missing one, as no metadata.
    if (md && md->empty()) md.reset();
    return md;
}

base::Result<void> PersistentStoreCoordinator::copyPersistentStore(const std::string& sourcePath,
                                                                   const std::string& destinationPath) {
    std::error_code ec;
    if (!std::filesystem::exists(sourcePath, ec))
        return storeError(kErrorStoreOpen, "There is no store to copy.", sourcePath);
    sqlite3* src = nullptr;
    sqlite3* dst = nullptr;
    // Closes both connections on the way out. The result is built before the call, so a message
    // taken from dst is read while dst is still open; closing a null handle does nothing.
    auto finish = [&](base::Result<void> r) {
        sqlite3_close_v2(src);
        sqlite3_close_v2(dst);
        return r;
    };
    if (sqlite3_open_v2(sourcePath.c_str(), &src, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        return finish(storeError(kErrorStoreOpen, "The store could not be opened.", sourcePath));
    sqlite3_busy_timeout(src, 5000);
    // The copy is written beside the destination and renamed over it, so a
    // failed copy never leaves half a store behind.
    std::string temp = destinationPath + ".partial";
    // Clears what an interrupted copy may have left, so the backup starts from a new file.
    std::filesystem::remove(temp, ec);
    if (sqlite3_open_v2(temp.c_str(), &dst, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
        return finish(storeError(kErrorStoreOpen, "The copy could not be created.", destinationPath));
    sqlite3_backup* b = sqlite3_backup_init(dst, "main", src, "main");
    if (!b) return finish(storeError(kErrorSQLite, "The store could not be copied.", sqlite3_errmsg(dst)));
    int rc;
    // SQLITE_OK means pages remain: a source of 1000 pages takes three steps of 256 and a fourth
    // for the last 232, which returns SQLITE_DONE. Busy and locked are retried after a short
    // sleep.
    while ((rc = sqlite3_backup_step(b, 256)) == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
        if (rc != SQLITE_OK) sqlite3_sleep(5);
    }
    sqlite3_backup_finish(b);
    if (rc != SQLITE_DONE) {
        std::filesystem::remove(temp, ec);
        return finish(storeError(kErrorSQLite, "The store could not be copied.", sqlite3_errstr(rc)));
    }
    (void)sqlite3_exec(dst, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr);
    // The copy must be closed before it is renamed; the null keeps finish from closing it a second
    // time.
    sqlite3_close_v2(dst);
    dst = nullptr;
    // These belong to the file being replaced. Left in place, SQLite would find them by name
    // beside the new file.
    for (const char* suffix : {"-wal", "-shm"}) std::filesystem::remove(destinationPath + suffix, ec);
    std::filesystem::rename(temp, destinationPath, ec);
    if (ec) return finish(storeError(kErrorStoreOpen, "The copy could not be moved into place.", ec.message()));
    return finish({});
}

bool PersistentStoreCoordinator::isModelCompatibleWithStoreMetadata(const ManagedObjectModel& model,
                                                                    const std::map<std::string, std::string>& metadata) {
    auto hashes = model.entityVersionHashes();
    std::size_t stored = 0;
    for (auto& [key, value] : metadata) {
        if (key.rfind("entity:", 0) != 0) continue;
        ++stored;
        // The 7 is the length of "entity:", so "entity:Person" looks up "Person". Keys starting
        // with "entityID:" do not match that prefix and are checked in the next loop.
        auto it = hashes.find(key.substr(7));
        if (it == hashes.end() || it->second != value) return false;
    }
    for (auto& [name, _] : hashes) {
        auto id = metadata.find("entityID:" + name);
        auto* e = model.entityNamed(name);
        if (id == metadata.end() || !e || id->second != std::to_string(e->entityID())) return false;
    }
    // Each stored hash has matched a model entity by now, so equal counts mean that no entity of
    // the model lacks one.
    return stored == hashes.size();
}

PersistentStoreCoordinator::WriteTransaction::WriteTransaction(PersistentStoreCoordinator& coordinator,
                                                               std::optional<std::int64_t> cacheKiB)
    : m_coordinator(coordinator), m_open(coordinator.m_engine->beginWriteTransaction(cacheKiB).ok()) {}

PersistentStoreCoordinator::WriteTransaction::~WriteTransaction() { (void)end(); }

// Clears the flag first, so a second call or the destructor does nothing, even after a failure.
// The destructor drops the result; a caller who needs to know whether the write succeeded calls
// this itself.
base::Result<void> PersistentStoreCoordinator::WriteTransaction::end() {
    if (!m_open) return {};
    m_open = false;
    return m_coordinator.m_engine->endWriteTransaction();
}

} // namespace store
