#include "store/PersistentStoreCoordinator.h"

#include <sqlite3.h>

#include <filesystem>

#include "store/StoreEngine.h"
#include "store/StoreError.h"

namespace store {

PersistentStoreCoordinator::PersistentStoreCoordinator(std::shared_ptr<const ManagedObjectModel> model)
    : m_model(std::move(model)), m_engine(std::make_unique<StoreEngine>(m_model)) {}

PersistentStoreCoordinator::~PersistentStoreCoordinator() = default;

base::Result<void> PersistentStoreCoordinator::addPersistentStore(const std::string& path, const StoreOptions& options) {
    try {
        return m_engine->open(path, options);
    } catch (const std::exception& e) {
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
        if (rc != SQLITE_DONE) {
            std::string msg = sqlite3_errmsg(db);
            sqlite3_finalize(st);
            sqlite3_close_v2(db);
            return storeError(kErrorStoreOpen, "The store metadata could not be read.", msg);
        }
    } else if (std::string(sqlite3_errmsg(db)).find("no such table") == std::string::npos) {
        std::string msg = sqlite3_errmsg(db);
        sqlite3_close_v2(db);
        return storeError(kErrorStoreOpen, "The store could not be read.", msg);
    }
    sqlite3_finalize(st);
    sqlite3_close_v2(db);
    if (md && md->empty()) md.reset();
    return md;
}

bool PersistentStoreCoordinator::isModelCompatibleWithStoreMetadata(const ManagedObjectModel& model,
                                                                    const std::map<std::string, std::string>& metadata) {
    auto hashes = model.entityVersionHashes();
    std::size_t stored = 0;
    for (auto& [key, value] : metadata) {
        if (key.rfind("entity:", 0) != 0) continue;
        ++stored;
        auto it = hashes.find(key.substr(7));
        if (it == hashes.end() || it->second != value) return false;
    }
    for (auto& [name, _] : hashes) {
        auto id = metadata.find("entityID:" + name);
        auto* e = model.entityNamed(name);
        if (id == metadata.end() || !e || id->second != std::to_string(e->entityID())) return false;
    }
    return stored == hashes.size();
}

} // namespace store
