#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/Date.h"
#include "base/ObserverList.h"
#include "base/ObserverToken.h"
#include "documents/index/CRModuleIndexer.h"

namespace base {
class NotificationCenter;
}
namespace store {
class ManagedObjectContext;
}

namespace corvane {

class CRIndexDatabase;

// Owns the full-text index database "CRIndex.sqlite" in the index folder,
// the registered module indexers and the overall state and progress made
// of theirs; starts, stops and resets indexing, and removes the rows of
// items deleted from the store. One per process, made by the composition
// root and handed to whoever needs it.
class CRIndexManager : public std::enable_shared_from_this<CRIndexManager> {
public:
    static std::shared_ptr<CRIndexManager> make(std::string indexFolderPath);
    ~CRIndexManager();

    // The folder the database and the indexers' files lie in.
    const std::string& indexFolderPath() const { return m_indexFolderPath; }

    // Opens the database (creating the file and the table when missing).
    void setupIndexDB();
    // The current database; none when it could not be opened (every
    // statement is then skipped and searches find nothing).
    std::shared_ptr<CRIndexDatabase> indexDatabaseQueue() const;
    // A provider for the indexers, which always asks for the current database.
    CRModuleIndexer::DatabaseProvider databaseProvider();
    std::string indexFilePath() const;

    void registerModuleIndexer(const std::shared_ptr<CRModuleIndexer>& indexer);
    std::vector<std::shared_ptr<CRModuleIndexer>> moduleIndexers() const;

    void startAll();
    void stopAll();
    // For the end of the process: stops indexing and turns the main run loop
    // (an operation may wait for the main queue) until no index operation
    // waits or runs any more, for at most `limit`. The pool's threads that
    // run them are not waited for when the process ends, and what they read
    // (the container's paths, the strings table, the log) is destroyed then.
    // False when operations were still running at the limit.
    bool stopAndDrain(base::Duration limit);
    // Stops indexing, waits for the indexers to become idle, resets them
    // (each marks its items as not indexed) and replaces the database by an
    // empty one. Indexing is not restarted.
    void resetIndex();
    void removeIndexEntryForObjectID(const std::string& identity);
    std::uint64_t indexFileSize() const;
    std::uint64_t indexEntriesCount() const;
    CRIndexingState state();
    void finalizeIndexing();
    void removeIndexDB();

    CRIndexingState indexState() const { return m_indexState.load(); }
    double indexProgress() const { return m_indexProgress.load(); }
    base::ObserverToken addObserver(std::function<void(CRIndexChange)> observer) const {
        return m_observers.add(std::move(observer));
    }

    // The rows of deleted indexable items leave the index: hand the
    // identities (crUIID) of the items deleted from the main context.
    void handleDataModelChange(const std::vector<std::string>& deletedIdentities);
    // Follows the deletions of a context (the main context in the app).
    void observeContext(const std::shared_ptr<store::ManagedObjectContext>& context);
    // A logout with a user name empties the index.
    void userWillLogoutNotification(const std::optional<std::string>& userName);
    // Follows "CRUserWillLogoutNotification" of `center` (its object the user name).
    void observeLogout(base::NotificationCenter& center);

private:
    explicit CRIndexManager(std::string indexFolderPath);
    void updateProgress();
    void updateState();
    void setIndexState(CRIndexingState state, bool notify);
    void setIndexProgress(double progress);

    std::string m_indexFolderPath;
    mutable std::mutex m_mutex;
    std::shared_ptr<CRIndexDatabase> m_database;
    std::vector<std::shared_ptr<CRModuleIndexer>> m_indexers;
    std::vector<base::ObserverToken> m_indexerTokens;
    std::atomic<CRIndexingState> m_indexState{CRIndexingStateNotStarted};
    std::atomic<double> m_indexProgress{0.0};
    base::ObserverList<CRIndexChange> m_observers;
    base::ObserverToken m_contextObserver;
    base::ObserverToken m_logoutToken;
};

} // namespace corvane
