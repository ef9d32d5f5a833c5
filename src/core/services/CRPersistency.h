#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/Error.h"
#include "base/ObserverToken.h"
#include "base/Result.h"
#include "core/services/CRContainerPaths.h"

namespace store {
class ManagedObjectContext;
class ManagedObjectModel;
class PersistentStoreCoordinator;
} // namespace store

namespace corvane {

// The app's one object store: the model "datastoreModel", the coordinator
// over "CorvaneApp2.sqlite", the main-queue context that screens read and
// the private child contexts that background work writes through.
//
// The store lives in the app-group container when the setting
// `appGroupName` is set (a store of the older location, the database
// folder, is copied there once), else in the database folder. Every open
// first backs the live store up; a store that cannot be opened is restored
// from that backup and reported through lastError(), never by ending the
// process. The store carries the container's folders (CRStoreFolders), where
// its records' hooks remove their files.
class CRPersistency {
public:
    static constexpr const char* kStoreFileName = "CorvaneApp2.sqlite";

    // A stack in the container `paths` over the given app group (none: the
    // database folder) and model (none: the registered "datastoreModel").
    explicit CRPersistency(CRContainerPaths paths, std::optional<std::string> appGroupName = std::nullopt,
                           std::shared_ptr<const store::ManagedObjectModel> model = nullptr);
    ~CRPersistency();
    CRPersistency(const CRPersistency&) = delete;
    CRPersistency& operator=(const CRPersistency&) = delete;

    // Whether the store on disk was of an older model when it was opened,
    // and whether it was then migrated.
    bool needsMigration() const;
    bool hasMigrated() const;

    // The main context (main queue, straight on the coordinator); none when
    // the store could not be opened (see lastError).
    std::shared_ptr<store::ManagedObjectContext> managedObjectContext();
    // A private-queue context on the coordinator, made on first request.
    std::shared_ptr<store::ManagedObjectContext> masterManagedObjectContext();
    // A new private-queue context whose parent is the main context; none
    // when there is no main context.
    std::shared_ptr<store::ManagedObjectContext> createChildManagedObjectContext();
    std::shared_ptr<const store::ManagedObjectModel> managedObjectModel();
    // Built once, opening the store; none when it could not be opened.
    std::shared_ptr<store::PersistentStoreCoordinator> persistentStoreCoordinator();
    // Why the model or the store could not be opened.
    std::optional<base::Error> lastError() const;

    // The folder of the store: the app-group container, or the database folder.
    std::string databaseStoreURL() const;
    std::string storeFilePath() const;

    // Saves the main context on its queue, later, when it has changes. A
    // failed save is logged and rolled back (the store keeps what was last
    // saved); the completion, when given, receives the result on the main queue.
    void saveContext(std::function<void(base::Result<void>)> completion = {});
    // Saves a child context on the caller's queue (the child's own) and,
    // when that worked, the main context. No context or no changes: nothing.
    base::Result<void> saveChildContext(const std::shared_ptr<store::ManagedObjectContext>& context);

    // Copies the live store files (with "-wal" and "-shm") to the backup
    // folder, replacing the previous backup only once the copy is complete.
    bool backUpDB();
    // Replaces the live store files by the backed-up ones; false (and the
    // live files untouched) when there is no backup.
    bool restoreDB();

private:
    std::shared_ptr<store::PersistentStoreCoordinator> buildCoordinatorLocked();
    void copyLegacyStoreIfNeeded(const std::string& storeFolder);

    const CRContainerPaths m_paths;
    std::optional<std::string> m_appGroupName;
    mutable std::recursive_mutex m_mutex;
    bool m_needsMigration = false;
    bool m_hasMigrated = false;
    bool m_coordinatorTried = false;
    std::optional<base::Error> m_lastError;
    std::shared_ptr<const store::ManagedObjectModel> m_model;
    std::shared_ptr<store::PersistentStoreCoordinator> m_coordinator;
    std::shared_ptr<store::ManagedObjectContext> m_mainContext;
    std::shared_ptr<store::ManagedObjectContext> m_masterContext;
    // Takes what contexts straight on the store saved into the main context.
    base::ObserverToken m_mergeIntoMain;
};

} // namespace corvane
