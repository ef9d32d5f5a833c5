/*
 * Opens the object store on first use and hands out the contexts over it. Asking for a context
 * leads to persistentStoreCoordinator, whose first call runs buildCoordinatorLocked: back up,
 * create the folder, copy an older store, load the model, open, and migrate if needed. The outcome
 * is kept, even when it is a failure. Saves of contexts that sit directly on the coordinator reach
 * the main context through a notification observer. m_mutex guards the objects made on demand and
 * is recursive because these calls nest while holding it.
 */
#include "core/services/CRPersistency.h"

#include <filesystem>
#include <system_error>

#include "base/FileManager.h"
#include "base/NotificationCenter.h"
#include "core/services/CRPreferences.h"
#include "core/services/CRStoreFolders.h"
#include "core/services/CRUtilities.h"
#include "core/services/DatastoreModel.h"
#include "log/Log.h"
#include "store/ManagedObjectContext.h"
#include "store/PersistentStoreCoordinator.h"
#include "store/StoreError.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

// Together these files make up one SQLite store. Recent commits may still be only in "-wal", so
// copying, backing up and restoring treat the set as a unit.
const char* const kStoreSuffixes[] = {"", "-shm", "-wal"};

std::string userInfoText(const base::Error& error) {
    std::string out;
    for (const auto& [key, value] : error.userInfoMap()) {
        out += (out.empty() ? "" : ", ") + key + " = " + value;
    }
    return "{" + out + "}";
}

// An error while looking, such as a folder that may not be read, counts as a missing file instead
// of throwing.
bool fileExists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

} // namespace

CRPersistency::CRPersistency(CRContainerPaths paths, std::optional<std::string> appGroupName,
                             std::shared_ptr<const store::ManagedObjectModel> model)
    : m_paths(std::move(paths)), m_appGroupName(std::move(appGroupName)), m_model(std::move(model)) {
    // An empty group name means no group, so databaseStoreURL needs to test only whether the
    // optional is set.
    if (m_appGroupName && m_appGroupName->empty()) {
        m_appGroupName.reset();
    }
}

CRPersistency::~CRPersistency() = default;

bool CRPersistency::needsMigration() const {
    std::lock_guard lock(m_mutex);
    return m_needsMigration;
}

bool CRPersistency::hasMigrated() const {
    std::lock_guard lock(m_mutex);
    return m_hasMigrated;
}

std::optional<base::Error> CRPersistency::lastError() const {
    std::lock_guard lock(m_mutex);
    return m_lastError;
}

// Takes no lock: m_paths is const and m_appGroupName does not change after the constructor.
std::string CRPersistency::databaseStoreURL() const {
    if (m_appGroupName) {
        return m_paths.appGroupContainerPath();
    }
    return m_paths.corvaneDatabaseFolderPath();
}

std::string CRPersistency::storeFilePath() const { return (fs::path(databaseStoreURL()) / kStoreFileName).string(); }

std::shared_ptr<const store::ManagedObjectModel> CRPersistency::managedObjectModel() {
    std::lock_guard lock(m_mutex);
    // A model that failed to build leaves m_model empty, so a direct call tries again. An open
    // that failed for that reason is not repeated, because persistentStoreCoordinator remembers
    // its attempt.
    if (!m_model) {
        auto model = DatastoreModel::makeModel();
        if (!model) {
            m_lastError = model.error();
            LOG_ERROR("Unresolved error %@, %@", model.error().localizedDescription(), model.error().failureReason());
            return nullptr;
        }
        m_model = *model;
    }
    return m_model;
}

std::shared_ptr<store::PersistentStoreCoordinator> CRPersistency::persistentStoreCoordinator() {
    std::lock_guard lock(m_mutex);
    // The flag, not the pointer, records the attempt. After a failed open each later call returns
    // null at once instead of running the backup, the open and the restore again.
    if (!m_coordinatorTried) {
        m_coordinatorTried = true;
        m_coordinator = buildCoordinatorLocked();
    }
    return m_coordinator;
}

void CRPersistency::copyLegacyStoreIfNeeded(const std::string& storeFolder) {
    fs::path legacyFolder = m_paths.corvaneDatabaseFolderPath();
    fs::path target = fs::path(storeFolder) / kStoreFileName;
    // Copies only into a place that has no store yet, so a store already in use there is not
    // overwritten by the older one. The older files stay where they are.
    if (!fileExists(legacyFolder / kStoreFileName) || fileExists(target)) {
        return;
    }
    for (const char* suffix : kStoreSuffixes) {
        std::string name = std::string(kStoreFileName) + suffix;
        if (fileExists(legacyFolder / name)) {
            CRUtilities::copyFileToDestinationOverwrite((legacyFolder / name).string(),
                                                        (fs::path(storeFolder) / name).string(), true);
        }
    }
}

// Runs with m_mutex held by persistentStoreCoordinator; the managedObjectModel call inside locks
// it a second time. Null means the store is not open, with the reason in m_lastError.
std::shared_ptr<store::PersistentStoreCoordinator> CRPersistency::buildCoordinatorLocked() {
    // The backup is taken before anything touches the database files.
    backUpDB();

    std::string folder = databaseStoreURL();
    if (!fileExists(folder)) {
        auto made = base::FileManager::createDirectory(folder, true);
        if (!made) {
            LOG_ERROR("Failed to create database directory at %@: %@", folder, made.error().localizedDescription());
        }
    }
    if (m_appGroupName) {
        copyLegacyStoreIfNeeded(folder);
    }
    std::string storePath = storeFilePath();

    auto model = managedObjectModel();
    if (!model) {
        return nullptr;
    }
    // The records' deletion hooks remove their files from this container's folders.
    auto coordinator = std::make_shared<store::PersistentStoreCoordinator>(model, CRStoreFolders::make(m_paths));

    store::StoreOptions options;
    options.automaticMigration = true;
    for (auto& [key, convert] : DatastoreModel::attributeConverters()) {
        options.attributeConverters[key] = convert;
    }
    auto metadata = store::PersistentStoreCoordinator::metadataForPersistentStore(storePath);
    // Metadata that is absent or cannot be read counts as no migration. A damaged file is
    // therefore reported by addPersistentStore below, not here.
    m_needsMigration = metadata.ok() && metadata->has_value() &&
                       !store::PersistentStoreCoordinator::isModelCompatibleWithStoreMetadata(*model, **metadata);
    // A migration rewrites the file; it runs without a write-ahead log so
    // that nothing of the old shape is left in one.
    options.journalMode =
        m_needsMigration ? store::StoreOptions::JournalMode::Delete : store::StoreOptions::JournalMode::WAL;

    auto added = coordinator->addPersistentStore(storePath, options);
    if (!added) {
        m_lastError = added.error();
        LOG_ERROR("Unresolved error %@, %@", added.error().localizedDescription(), userInfoText(added.error()));
        // The restored files are not opened in this run: the null returned here is what
        // persistentStoreCoordinator keeps. They are there for the next CRPersistency made over
        // the same folder.
        restoreDB();
        return nullptr;
    }
    if (m_needsMigration) {
        // The migration ran with the journal in Delete mode. The store is detached and added again
        // so that normal work uses the write-ahead log, and m_hasMigrated is set only once that
        // second open has succeeded.
        coordinator->removePersistentStore().ok();
        options.journalMode = store::StoreOptions::JournalMode::WAL;
        auto reopened = coordinator->addPersistentStore(storePath, options);
        if (!reopened) {
            m_lastError = reopened.error();
            LOG_ERROR("Unresolved error %@, %@", reopened.error().localizedDescription(),
                      userInfoText(reopened.error()));
            return nullptr;
        }
        m_hasMigrated = true;
    }
    return coordinator;
}

std::shared_ptr<store::ManagedObjectContext> CRPersistency::managedObjectContext() {
    std::lock_guard lock(m_mutex);
    if (!m_mainContext) {
        auto coordinator = persistentStoreCoordinator();
        if (!coordinator) {
            return nullptr;
        }
        m_mainContext = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::MainQueue);
        m_mainContext->setPersistentStoreCoordinator(coordinator);
        // Contexts made straight on the store (a synchronisation's catalogue
        // import, a module's own) write the file themselves. The main
        // context, which the screens read, takes in what they saved, so that
        // the objects it holds do not keep their old values (a confirmation
        // the server acknowledged would otherwise still read as pending).
        std::weak_ptr<store::ManagedObjectContext> weakMain = m_mainContext;
        // The observer holds both objects weakly, so the registration keeps neither the context
        // nor the store alive.
        std::weak_ptr<store::PersistentStoreCoordinator> weakStore = coordinator;
        m_mergeIntoMain = base::NotificationCenter::defaultCenter().addObserver(
            store::kDidSaveNotification, nullptr, nullptr, [weakMain, weakStore](const store::ContextDidSaveNotification& saved) {
                const auto* note = &saved;
                auto main = weakMain.lock();
                // The main context's own saves are skipped, since it already holds those changes.
                // The next test drops contexts with a parent, which do not write to the store
                // themselves, and contexts of another coordinator.
                if (!note->context || !main || note->context == main.get()) return;
                // Told on the saving context's own queue, where it may be asked.
                if (note->context->parentContext() || note->context->persistentStoreCoordinator() != weakStore.lock())
                    return;
                // The notification is copied into the block because the reference passed to the
                // observer need not outlive this call, while perform runs the merge on the main
                // context's queue.
                main->perform([weakMain, saved = *note] {
                    if (auto context = weakMain.lock()) context->mergeChangesFromContextDidSave(saved);
                });
            });
    }
    return m_mainContext;
}

std::shared_ptr<store::ManagedObjectContext> CRPersistency::masterManagedObjectContext() {
    std::lock_guard lock(m_mutex);
    // Shares the coordinator with the main context, but not its objects. What is saved here
    // reaches the main context through the observer that managedObjectContext installs, so only
    // once that method has made the main context.
    if (!m_masterContext) {
        auto coordinator = persistentStoreCoordinator();
        if (!coordinator) {
            return nullptr;
        }
        m_masterContext = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::PrivateQueue);
        m_masterContext->setPersistentStoreCoordinator(coordinator);
    }
    return m_masterContext;
}

std::shared_ptr<store::ManagedObjectContext> CRPersistency::createChildManagedObjectContext() {
    auto main = managedObjectContext();
    if (!main) {
        return nullptr;
    }
    // Each call makes a new context that this class does not keep; the caller holds it for as long
    // as its work lasts.
    auto child = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::PrivateQueue);
    child->setParentContext(main);
    return child;
}

void CRPersistency::saveContext(std::function<void(base::Result<void>)> completion) {
    auto main = managedObjectContext();
    if (!main) {
        if (completion) {
            // Without a store nothing can be queued, so the completion runs right here on the
            // caller's thread, with the error of the failed open or, if none was recorded, a
            // general one.
            base::Error error =
                lastError().value_or(store::storeError(store::kErrorStoreOpen, "The store is not open"));
            completion(error);
        }
        return;
    }
    std::weak_ptr<store::ManagedObjectContext> weak = main;
    main->perform([weak, completion = std::move(completion)] {
        auto context = weak.lock();
        if (!context) {
            return;
        }
        // With nothing to save, the result stays a success and the completion still runs.
        base::Result<void> result;
        if (context->hasChanges()) {
            result = context->save();
            if (!result) {
                LOG_ERROR("Unresolved error in Main context %@, %@", result.error().localizedDescription(),
                          userInfoText(result.error()));
                // Drops the changes that could not be saved, so they are not tried again with the
                // next save.
                context->rollback();
            }
        }
        if (completion) {
            completion(result);
        }
    });
}

base::Result<void> CRPersistency::saveChildContext(const std::shared_ptr<store::ManagedObjectContext>& context) {
    if (!context || !context->hasChanges()) {
        return {};
    }
    auto saved = context->save();
    if (!saved) {
        // The child keeps its changes so that the caller can retry or undo.
        LOG_ERROR("Unresolved error in child context %@, %@", saved.error().localizedDescription(),
                  userInfoText(saved.error()));
        return saved;
    }
    // Only queues the main context's save. The success returned below covers the child's step; a
    // later failure in the main context is logged there and does not reach this caller.
    saveContext();
    return {};
}

bool CRPersistency::backUpDB() {
    fs::path live = databaseStoreURL();
    fs::path backup = m_paths.corvaneBackupDatabaseFolderPath();
    // The copy is built beside the backup folder, under the same parent, so the final step is a
    // rename and not another copy.
    fs::path staging = backup.string() + ".partial";
    if (!fileExists(live / kStoreFileName)) {
        // Nothing to back up yet; an earlier backup stays as it is.
        return false;
    }
    // A file that is not a readable store must not replace a good backup.
    auto metadata = store::PersistentStoreCoordinator::metadataForPersistentStore((live / kStoreFileName).string());
    if (!metadata || !metadata->has_value()) {
        LOG_ERROR("[Database] %@ is not a readable store; the backup stays as it is", (live / kStoreFileName).string());
        return false;
    }
    std::error_code ec;
    // Clears what an interrupted backup left behind; otherwise an old "-wal" could end up beside a
    // newer database file.
    fs::remove_all(staging, ec);
    // create_directories also returns false when the folder already exists, so only a false
    // together with an error code counts as a failure.
    if (!fs::create_directories(staging, ec) && ec) {
        LOG_ERROR("[Database] Cannot create the backup folder %@: %@", staging.string(), ec.message());
        return false;
    }
    bool ok = true;
    for (const char* suffix : kStoreSuffixes) {
        std::string name = std::string(kStoreFileName) + suffix;
        // A companion file that does not exist is no error. A failed copy of any file gives up the
        // whole attempt, since a partial set is no usable backup.
        if (fileExists(live / name)) {
            fs::copy_file(live / name, staging / name, fs::copy_options::overwrite_existing, ec);
            if (ec) {
                LOG_ERROR("[Database] Cannot back up %@: %@", (live / name).string(), ec.message());
                ok = false;
                break;
            }
        }
    }
    if (!ok) {
        fs::remove_all(staging, ec);
        return false;
    }
    // The previous backup goes only once the new one is complete.
    fs::remove_all(backup, ec);
    fs::rename(staging, backup, ec);
    if (ec) {
        LOG_ERROR("[Database] Cannot put the backup in place at %@: %@", backup.string(), ec.message());
        return false;
    }
    return true;
}

bool CRPersistency::restoreDB() {
    fs::path live = databaseStoreURL();
    fs::path backup = m_paths.corvaneBackupDatabaseFolderPath();
    if (!fileExists(backup / kStoreFileName)) {
        return false;
    }
    std::error_code ec;
    fs::create_directories(live, ec);
    // Companion files of the broken store must not be applied to the restored one.
    for (const char* suffix : kStoreSuffixes) {
        // Removing a file that is not there is not an error for fs::remove, and the code it sets
        // is not looked at.
        fs::remove(live / (std::string(kStoreFileName) + suffix), ec);
    }
    bool ok = true;
    for (const char* suffix : kStoreSuffixes) {
        std::string name = std::string(kStoreFileName) + suffix;
        if (fileExists(backup / name)) {
            fs::copy_file(backup / name, live / name, fs::copy_options::overwrite_existing, ec);
            if (ec) {
                LOG_ERROR("[Database] Cannot restore %@: %@", (live / name).string(), ec.message());
                // The loop goes on to the remaining files after a failure, but the result stays
                // false.
                ok = false;
            }
        }
    }
    return ok;
}

} // namespace corvane
