/*
 * Keeps the index database and the list of module indexers, and merges the indexers' separate
 * states and progress into one pair of values for observers. Indexers get the database through a
 * provider that asks the manager each time; their change notices come back through observers that
 * recompute the merged values. The mutex guards the database pointer and the indexer list, while
 * state and progress are atomics. Deletions in an observed store context remove rows, and a logout
 * with a user name resets the index: stop, wait, reset the indexers, remove the files, open a new
 * database.
 */
#include "documents/index/CRIndexManager.h"

#include <filesystem>

#include "base/NotificationCenter.h"
#include "base/RunLoop.h"
#include "core/services/CREntityNames.h"
#include "documents/index/CRIndexDatabase.h"
#include "server/CRSessionNotifications.h"
#include "store/EntityDescription.h"
#include "store/ManagedObject.h"
#include "store/ManagedObjectContext.h"

namespace corvane {

namespace {

bool isIndexableEntity(const std::string& name) {
    return name == CREntityNames::kDocumentVersion || name == CREntityNames::kEReport ||
           name == CREntityNames::kLinkListItem;
}

} // namespace

// The object has to be owned by a shared_ptr: otherwise weak_from_this() in the registering and
// observing methods gives an empty pointer, and their callbacks do nothing.
std::shared_ptr<CRIndexManager> CRIndexManager::make(std::string indexFolderPath) {
    std::shared_ptr<CRIndexManager> manager(new CRIndexManager(std::move(indexFolderPath)));
    manager->setupIndexDB();
    return manager;
}

CRIndexManager::CRIndexManager(std::string indexFolderPath) : m_indexFolderPath(std::move(indexFolderPath)) {}

CRIndexManager::~CRIndexManager() = default;

std::string CRIndexManager::indexFilePath() const {
    return (std::filesystem::path(m_indexFolderPath) / CRIndexDatabase::kFileName).string();
}

void CRIndexManager::setupIndexDB() {
    // Opened before the mutex is taken, so callers of indexDatabaseQueue() do not wait for file
    // work. A failed open stores null.
    auto database = CRIndexDatabase::open(indexFilePath());
    std::lock_guard lock(m_mutex);
    m_database = std::move(database);
}

std::shared_ptr<CRIndexDatabase> CRIndexManager::indexDatabaseQueue() const {
    std::lock_guard lock(m_mutex);
    return m_database;
}

CRModuleIndexer::DatabaseProvider CRIndexManager::databaseProvider() {
    // Weak, because the manager owns the indexers: a provider kept by one of them would otherwise
    // close an ownership cycle.
    std::weak_ptr<CRIndexManager> weakSelf = weak_from_this();
    return [weakSelf]() -> std::shared_ptr<CRIndexDatabase> {
        auto self = weakSelf.lock();
        return self ? self->indexDatabaseQueue() : nullptr;
    };
}

void CRIndexManager::registerModuleIndexer(const std::shared_ptr<CRModuleIndexer>& indexer) {
    if (!indexer) {
        return;
    }
    std::weak_ptr<CRIndexManager> weakSelf = weak_from_this();
    std::lock_guard lock(m_mutex);
    for (const auto& known : m_indexers) {
        // An indexer registered twice would count twice in the mean progress.
        if (known == indexer) {
            return;
        }
    }
    m_indexers.push_back(indexer);
    m_indexerTokens.push_back(indexer->addObserver([weakSelf](CRIndexChange change) {
        auto self = weakSelf.lock();
        if (!self) {
            return;
        }
        if (change == CRIndexChange::Progress) {
            self->updateProgress();
        } else if (change == CRIndexChange::State) {
            self->updateState();
        }
    }));
}

// Returns a copy, so callers walk the list without holding the mutex. It is not recursive: an
// indexer or observer calling back into the manager from inside such a loop would otherwise
// deadlock.
std::vector<std::shared_ptr<CRModuleIndexer>> CRIndexManager::moduleIndexers() const {
    std::lock_guard lock(m_mutex);
    return m_indexers;
}

void CRIndexManager::setIndexState(CRIndexingState state, bool notify) {
    m_indexState = state;
    if (notify) {
        m_observers.notify(CRIndexChange::State);
    }
}

void CRIndexManager::setIndexProgress(double progress) {
    m_indexProgress = progress;
    m_observers.notify(CRIndexChange::Progress);
}

void CRIndexManager::updateProgress() {
    const auto indexers = moduleIndexers();
    if (indexers.empty()) {
        return;
    }
    double sum = 0.0;
    for (const auto& indexer : indexers) {
        sum += indexer->indexProgress();
    }
    // Each indexer weighs the same, however many items it has: 1.0, 0.5 and 0.0 give 0.5.
    setIndexProgress(sum / static_cast<double>(indexers.size()));
}

void CRIndexManager::updateState() {
    bool anyIndexing = false;
    for (const auto& indexer : moduleIndexers()) {
        anyIndexing = anyIndexing || indexer->indexState() == CRIndexingStateIndexing;
    }
    // With two indexers, the first to finish leaves the overall state at indexing. Observers are
    // told even when the merged value stays the same.
    setIndexState(anyIndexing ? CRIndexingStateIndexing : CRIndexingStateDone, true);
}

CRIndexingState CRIndexManager::state() {
    bool anyIndexing = false;
    for (const auto& indexer : moduleIndexers()) {
        anyIndexing = anyIndexing || indexer->indexState() == CRIndexingStateIndexing;
    }
    const CRIndexingState state = anyIndexing ? CRIndexingStateIndexing : CRIndexingStateNotStarted;
    if (state != m_indexState.load()) {
        // Stored without a notification, so that merely asking for the state does not set off the
        // observers.
        setIndexState(state, false);
    }
    return state;
}

void CRIndexManager::startAll() {
    const auto indexers = moduleIndexers();
    if (indexers.empty() || state() == CRIndexingStateIndexing) {
        return;
    }
    // Set before the loop, so that progress reported while an indexer starts is not overwritten
    // with zero.
    setIndexProgress(0.0);
    for (const auto& indexer : indexers) {
        indexer->start();
    }
}

void CRIndexManager::stopAll() {
    const auto indexers = moduleIndexers();
    if (indexers.empty() || state() != CRIndexingStateIndexing) {
        return;
    }
    for (const auto& indexer : indexers) {
        indexer->stop();
    }
    finalizeIndexing();
}

bool CRIndexManager::stopAndDrain(base::Duration limit) {
    stopAll();
    const auto indexers = moduleIndexers();
    auto idle = [&indexers] {
        for (const auto& indexer : indexers)
            if (!indexer->isIdle()) return false;
        return true;
    };
    // Asks once first, so the run loop is not turned when nothing is running.
    return idle() || base::RunLoop::main().runUntil(idle, limit);
}

void CRIndexManager::finalizeIndexing() {
    // Progress goes first, so an observer told of the Done state finds the progress already at
    // 1.0.
    setIndexProgress(1.0);
    setIndexState(CRIndexingStateDone, true);
}

void CRIndexManager::resetIndex() {
    stopAll();
    const auto indexers = moduleIndexers();
    // The operation under way when the stop came finishes on its own; wait
    // for it, so that nothing writes into the database being replaced.
    for (const auto& indexer : indexers) {
        indexer->waitUntilIdle();
    }
    for (const auto& indexer : indexers) {
        indexer->reset();
    }
    {
        std::lock_guard lock(m_mutex);
        // Drops only the manager's reference. Until setupIndexDB() stores the new database,
        // indexDatabaseQueue() gives null and row removals are skipped.
        m_database.reset();
    }
    removeIndexDB();
    setupIndexDB();
}

void CRIndexManager::removeIndexDB() {
    std::error_code ec;
    // SQLite's side files go with the database: a leftover journal or write-ahead log could be
    // taken for the new file's own. A missing file is no error, and other failures are ignored.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        std::filesystem::remove(indexFilePath() + suffix, ec);
    }
}

void CRIndexManager::removeIndexEntryForObjectID(const std::string& identity) {
    if (auto database = indexDatabaseQueue()) {
        database->removeEntry(identity);
    }
}

std::uint64_t CRIndexManager::indexFileSize() const {
    std::error_code ec;
    const auto size = std::filesystem::file_size(indexFilePath(), ec);
    // Counts the main database file alone, without SQLite's side files; a missing or unreadable
    // file gives 0.
    return ec ? 0 : static_cast<std::uint64_t>(size);
}

std::uint64_t CRIndexManager::indexEntriesCount() const {
    auto database = indexDatabaseQueue();
    return database ? database->entriesCount() : 0;
}

void CRIndexManager::handleDataModelChange(const std::vector<std::string>& deletedIdentities) {
    for (const auto& identity : deletedIdentities) {
        if (!identity.empty()) {
            removeIndexEntryForObjectID(identity);
        }
    }
}

void CRIndexManager::observeContext(const std::shared_ptr<store::ManagedObjectContext>& context) {
    if (!context) {
        return;
    }
    std::weak_ptr<CRIndexManager> weakSelf = weak_from_this();
    m_contextObserver = context->observeObjectsDidChange([weakSelf](const store::ObjectsDidChangeNotification& change) {
        auto self = weakSelf.lock();
        if (!self) {
            return;
        }
        std::vector<std::string> identities;
        for (const store::ManagedObject* object : change.deleted) {
            // Only indexable items have rows; looking up any other would
            // cost a scan of the table for nothing.
            if (object && object->entity() && isIndexableEntity(object->entity()->name())) {
                // The identities are copied out as strings while the notification runs; a deleted
                // object without one is passed over.
                if (auto identity = object->get<std::string>("crUIID")) {
                    identities.push_back(*identity);
                }
            }
        }
        self->handleDataModelChange(identities);
    });
}

void CRIndexManager::observeLogout(base::NotificationCenter& center) {
    std::weak_ptr<CRIndexManager> weakSelf = weak_from_this();
    m_logoutToken = center.addObserver(kUserWillLogoutNotification, nullptr, nullptr,
                                       [weakSelf](const std::optional<std::string>& userName) {
                                           auto self = weakSelf.lock();
                                           if (!self) {
                                               return;
                                           }
                                           self->userWillLogoutNotification(userName);
                                       });
}

void CRIndexManager::userWillLogoutNotification(const std::optional<std::string>& userName) {
    if (userName) {
        resetIndex();
    }
}

} // namespace corvane
