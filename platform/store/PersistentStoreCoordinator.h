#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/Result.h"
#include "store/ManagedObjectModel.h"
#include "store/StoreEnvironment.h"

namespace store {

class StoreEngine;

struct StoreOptions {
    enum class JournalMode { WAL, Delete };
    JournalMode journalMode = JournalMode::WAL;
    // A second process (the widget) opens read-only: no creation, no
    // migration; a missing file reads as an empty store.
    bool readOnly = false;
    // Entities and attributes added or removed are carried over on open.
    bool automaticMigration = true;
    // Custom steps for attributes whose type changed, keyed "Entity.attribute":
    // each stored value is passed through the function. They run inside the
    // migration's transaction, with the store's lock held: a converter works
    // on the value alone and must not call the store being opened.
    std::map<std::string, std::function<Value(const Value&)>> attributeConverters;
    // How long a writer waits for another process's write to finish.
    int busyTimeoutMilliseconds = 5000;
};

// The one SQLite store under a model: opens (creating or migrating) the file,
// keeps its metadata, and serves the contexts attached to it. Thread-safe.
class PersistentStoreCoordinator {
public:
    // `environment`: what the program attaches for the hooks of the store's
    // objects (StoreEnvironment.h); none leaves them without one.
    explicit PersistentStoreCoordinator(std::shared_ptr<const ManagedObjectModel> model,
                                        std::shared_ptr<const StoreEnvironment> environment = nullptr);
    ~PersistentStoreCoordinator();
    PersistentStoreCoordinator(const PersistentStoreCoordinator&) = delete;
    PersistentStoreCoordinator& operator=(const PersistentStoreCoordinator&) = delete;

    const ManagedObjectModel& managedObjectModel() const { return *m_model; }
    std::shared_ptr<const ManagedObjectModel> modelShared() const { return m_model; }
    const StoreEnvironment* environment() const { return m_environment.get(); }

    base::Result<void> addPersistentStore(const std::string& path, const StoreOptions& options = {});
    base::Result<void> removePersistentStore();
    bool hasPersistentStore() const;
    std::string storePath() const;

    // Metadata of the store file at `path` (none when there is no such store).
    static base::Result<std::optional<std::map<std::string, std::string>>> metadataForPersistentStore(
        const std::string& path);
    static bool isModelCompatibleWithStoreMetadata(const ManagedObjectModel& model,
                                                   const std::map<std::string, std::string>& metadata);
    std::map<std::string, std::string> metadata() const;

    // Copies a store file, with what its write-ahead log holds, into one
    // self-contained file at `destinationPath` (replaced). Safe while another
    // connection writes the source; used for backups and their restore.
    static base::Result<void> copyPersistentStore(const std::string& sourcePath, const std::string& destinationPath);

    StoreEngine& engine() { return *m_engine; }

    // The store's write transaction held open while it lives, across the
    // saves made meanwhile (of any context on this store): each save stays
    // whole or undone on its own, and all are written to the file together
    // when it ends. For one long write made of many saves, such as a large
    // import, which would otherwise write again at every save the index
    // pages it touched. When it cannot begin (another is open, the store is
    // read-only), saves go on as without it. The page cache holds at least
    // `cacheKiB` while it is open (as a large save's, when none is given):
    // what a write touches at random (the pages of indexes of identifiers
    // and hashes) is then not written out and read back between its saves.
    class WriteTransaction {
    public:
        explicit WriteTransaction(PersistentStoreCoordinator& coordinator,
                                  std::optional<std::int64_t> cacheKiB = std::nullopt);
        ~WriteTransaction();
        WriteTransaction(const WriteTransaction&) = delete;
        WriteTransaction& operator=(const WriteTransaction&) = delete;
        bool isOpen() const { return m_open; }
        // Writes what the saves held and ends the transaction.
        base::Result<void> end();

    private:
        PersistentStoreCoordinator& m_coordinator;
        bool m_open = false;
    };

private:
    std::shared_ptr<const ManagedObjectModel> m_model;
    const std::shared_ptr<const StoreEnvironment> m_environment;
    std::unique_ptr<StoreEngine> m_engine;
};

} // namespace store
