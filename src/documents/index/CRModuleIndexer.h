#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/ObserverList.h"
#include "base/ObserverToken.h"
#include "base/OperationQueue.h"
#include "documents/index/CRIndexOperationDelegate.h"

namespace store {
class ManagedObjectContext;
}

namespace corvane {

class CRIndexDatabase;
class CRIndexOperation;

// 0 not started, 1 indexing, 2 done.
enum CRIndexingState : std::int64_t {
    CRIndexingStateNotStarted = 0,
    CRIndexingStateIndexing = 1,
    CRIndexingStateDone = 2,
};

// Base of every module's indexer. A run is a prepare step that selects the
// module's items still to index and makes their operations, then those
// operations one after the other on the indexer's queue. State and progress
// are observable; observers are called on the thread that changed them.
// What of an indexer (or of the index manager) changed.
enum class CRIndexChange { State, Progress };

class CRModuleIndexer : public CRIndexOperationDelegate, public std::enable_shared_from_this<CRModuleIndexer> {
public:
    using DatabaseProvider = std::function<std::shared_ptr<CRIndexDatabase>()>;

    // `parentContext`: the context the indexer's own child context is made
    // on (the main context in the app); `database`: the index manager's
    // current database, asked whenever an operation is made.
    CRModuleIndexer(std::shared_ptr<store::ManagedObjectContext> parentContext, DatabaseProvider database);
    ~CRModuleIndexer() override;

    virtual void start();
    virtual void stop();
    virtual void reset() {}
    virtual void didReceiveMemoryWarning() { stop(); }

    CRIndexingState indexState() const { return m_indexState.load(); }
    double indexProgress() const { return m_indexProgress.load(); }
    base::ObserverToken addObserver(std::function<void(CRIndexChange)> observer) const {
        return m_observers.add(std::move(observer));
    }

    std::shared_ptr<store::ManagedObjectContext> managedObjectContext();
    void resetContext();
    // Saves the child context and then, later on its own queue, the parent.
    void saveContext();

    void executeIndexOperations(const std::vector<std::shared_ptr<base::Operation>>& operations);
    void executeIndexOperation(std::shared_ptr<base::Operation> operation);
    void executeRemoveIndexOperation(std::shared_ptr<base::Operation> operation);
    // Queues the removal of one item's row on the removal queue.
    void executeRemoveIndexEntry(const std::string& crUIID, const std::string& indexType);
    // Blocks until both queues are empty (after stop, for a reset).
    void waitUntilIdle();
    // Whether both queues are empty now: no operation waits or runs.
    bool isIdle() const;

    std::int64_t initialOperationCount() const { return m_initialOperationCount.load(); }
    std::int64_t finishedOperationCount() const { return m_finishedOperationCount.load(); }

    void didFinishOperation(CRIndexOperation& operation) override;

protected:
    // The subclass's selection: the operations of one run, in order. A
    // subclass with many items may answer only the first page of them here
    // and the following pages from prepareNextOperations, asked on the index
    // queue once the page before has run, until it answers none; then
    // plannedOperationCount tells the run's progress how many to expect.
    virtual std::vector<std::shared_ptr<base::Operation>> prepareOperations() = 0;
    virtual std::vector<std::shared_ptr<base::Operation>> prepareNextOperations() { return {}; }
    virtual std::int64_t plannedOperationCount() const { return 0; }
    virtual void updateProgress();
    virtual void finalizeIndexing();
    std::shared_ptr<CRIndexDatabase> indexDatabase() const { return m_database(); }
    std::shared_ptr<store::ManagedObjectContext> parentContext() const { return m_parentContext; }
    // The run under way; a stop or a new start makes another. A preparation
    // that reads a large library in pages compares it with the one it began
    // in and ends early: its work would be thrown away.
    std::uint64_t currentRun() const { return m_run.load(); }
    base::OperationQueue& indexQueue() { return m_indexQueue; }
    void setIndexState(CRIndexingState state);
    void setIndexProgress(double progress);

private:
    // Queues one page and, after it, the preparation of the next page (or
    // the run's end when none follows).
    void executePage(std::vector<std::shared_ptr<base::Operation>> operations, std::uint64_t run);

    std::shared_ptr<store::ManagedObjectContext> m_parentContext;
    DatabaseProvider m_database;
    std::mutex m_contextMutex;
    std::shared_ptr<store::ManagedObjectContext> m_context;
    base::OperationQueue m_indexQueue;
    base::OperationQueue m_removeIndexQueue;
    std::atomic<bool> m_isCancelled{false};
    std::atomic<CRIndexingState> m_indexState{CRIndexingStateNotStarted};
    std::atomic<double> m_indexProgress{0.0};
    std::atomic<std::int64_t> m_initialOperationCount{0};
    std::atomic<std::int64_t> m_finishedOperationCount{0};
    std::atomic<std::uint64_t> m_run{0};
    base::ObserverList<CRIndexChange> m_observers;
};

} // namespace corvane
