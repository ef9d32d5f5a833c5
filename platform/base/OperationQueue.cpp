/*
 * Keeps the added operations in order and hands the ready ones to a dispatch queue while places
 * are free. The data lives in a shared State, which each operation's observer also holds, so
 * pending work outlives the queue object. Changes reported by an operation arrive in
 * operationChanged(): a finish removes the entry and frees its place, and a change of readiness or
 * a cancel looks for work to start. Operations are started and cancelled and count observers
 * called with the mutex released, because those calls may come back into this State.
 */
#include "base/OperationQueue.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/BlockOperation.h"
#include "base/ConcurrencyDiagnostics.h"
#include "base/DispatchQueue.h"
#include "base/DispatchThreadPool.h"
#include "base/ObserverList.h"
#include "base/Operation.h"

namespace base {

struct OperationQueue::State {
    struct Entry {
        std::shared_ptr<Operation> operation;
        ObserverToken token;
        bool started = false;
    };

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<Entry> entries; // in the order added
    int running = 0;
    // Removals whose entry is gone but whose count observers are still being called;
    // waitUntilAllOperationsAreFinished() waits for this to reach zero too.
    int removalsUnderWay = 0;
    int maxCount = kDefaultMaxConcurrentOperationCount;
    bool suspended = false;
    std::string name;
    std::shared_ptr<DispatchQueue> underlying;
    ObserverList<std::size_t, std::size_t> countObservers;

    int limitLocked() const {
        if (maxCount >= 0)
            return maxCount;
        // hardware_concurrency() may answer 0 when the number is unknown; the limit is then 1, so
        // that the queue still moves.
        return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    }

    void schedule() {
        std::vector<std::shared_ptr<Operation>> toStart;
        std::shared_ptr<DispatchQueue> queue;
        {
            std::lock_guard lock(mutex);
            if (suspended)
                return;
            const int limit = limitLocked();
            // Example with a limit of 2 and one running: A started, B not ready, C and D ready. A
            // and B are passed over, C takes the second place, and the loop stops at D. isReady()
            // locks the operation while this mutex is held, so an operation must not call into the
            // queue under its own lock.
            for (auto& entry : entries) {
                if (running >= limit)
                    break;
                if (!entry.started && entry.operation->isReady()) {
                    // Marked and counted before the hand-over, so that a concurrent schedule()
                    // neither picks the operation again nor exceeds the limit.
                    entry.started = true;
                    ++running;
                    toStart.push_back(entry.operation);
                }
            }
            queue = underlying ? underlying : DispatchQueue::global().shared_from_this();
        }
        for (auto& operation : toStart)
            queue->async([operation] { operation->start(); });
    }

    void finished(const Operation* operation) {
        Entry removed; // released outside the lock
        std::size_t oldCount;
        std::size_t newCount;
        {
            std::lock_guard lock(mutex);
            auto it = std::find_if(entries.begin(), entries.end(),
                                   [&](const Entry& e) { return e.operation.get() == operation; });
            // Reached when the operation finished before its entry was stored, or when the
            // observer and addOperation() both report the same finish; the later call finds
            // nothing to remove.
            if (it == entries.end())
                return;
            // An operation started by someone else took no place here, so it gives none back.
            if (it->started)
                --running;
            removed = std::move(*it);
            oldCount = entries.size();
            entries.erase(it);
            newCount = entries.size();
            ++removalsUnderWay;
        }
        countObservers.notify(oldCount, newCount);
        {
            // Waiters return only once the count observers have heard of the removal.
            std::lock_guard lock(mutex);
            --removalsUnderWay;
        }
        changed.notify_all();
        schedule();
    }

    // The raw pointer serves only to find the entry. A shared_ptr in the observer would make the
    // operation own itself through its observer list.
    void operationChanged(const Operation* operation, Operation::State changed, bool newValue) {
        if (changed == Operation::State::Finished) {
            if (newValue)
                finished(operation);
        } else if (changed == Operation::State::Ready || changed == Operation::State::Cancelled) {
            schedule();
        }
    }
};

OperationQueue::OperationQueue() : m_state(std::make_shared<State>()) {}

OperationQueue::OperationQueue(std::string name) : OperationQueue() {
    m_state->name = std::move(name);
}

OperationQueue::~OperationQueue() {
    // Waiting operations of a suspended queue would never start: drop them
    // (their registrations hold the queue's state).
    std::vector<State::Entry> dropped;
    // Declared after `dropped`, so it unlocks first and the operations are destroyed without the
    // mutex held.
    std::lock_guard lock(m_state->mutex);
    if (!m_state->suspended)
        return;
    for (auto it = m_state->entries.begin(); it != m_state->entries.end();) {
        if (it->started) {
            ++it;
            continue;
        }
        dropped.push_back(std::move(*it));
        it = m_state->entries.erase(it);
    }
}

void OperationQueue::setMaxConcurrentOperationCount(int count) {
    {
        std::lock_guard lock(m_state->mutex);
        // Any negative count is stored as the default. Zero starts nothing, and a lower limit
        // leaves running operations alone: new ones wait until enough of them finish.
        m_state->maxCount = count < 0 ? kDefaultMaxConcurrentOperationCount : count;
    }
    m_state->schedule();
}

int OperationQueue::maxConcurrentOperationCount() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->maxCount;
}

bool OperationQueue::addOperation(std::shared_ptr<Operation> operation) {
    if (!operation)
        return false;
    if (operation->isFinished()) {
        reportConcurrencyMisuse("OperationQueue: operation \"" + operation->name() + "\" is finished already; not added");
        return false;
    }
    // The exchange lets one of two competing callers through. The flag is not cleared when the
    // operation finishes, so an operation is accepted by one queue in its lifetime.
    if (operation->m_enqueued.exchange(true)) {
        reportConcurrencyMisuse("OperationQueue: operation \"" + operation->name() + "\" is in a queue already; not added");
        return false;
    }
    // The registration holds the state until the operation finishes, so that
    // work queued keeps going when the queue object goes away.
    auto token = operation->addObserver(
        [state = m_state, raw = operation.get()](Operation::State changed, bool, bool newValue) {
            state->operationChanged(raw, changed, newValue);
        });
    std::size_t oldCount;
    std::size_t newCount;
    {
        std::lock_guard lock(m_state->mutex);
        oldCount = m_state->entries.size();
        m_state->entries.push_back(State::Entry{operation, std::move(token), false});
        newCount = m_state->entries.size();
    }
    m_state->countObservers.notify(oldCount, newCount);
    // It may have finished before the registration saw it (cancelled and started elsewhere).
    if (operation->isFinished())
        m_state->finished(operation.get());
    else
        m_state->schedule();
    return true;
}

std::shared_ptr<BlockOperation> OperationQueue::addOperationWithBlock(std::function<void()> block) {
    auto operation = BlockOperation::create(std::move(block));
    addOperation(operation);
    return operation;
}

void OperationQueue::addOperations(const std::vector<std::shared_ptr<Operation>>& operations,
                                   bool waitUntilFinished) {
    std::vector<std::shared_ptr<Operation>> added;
    for (auto& operation : operations) {
        // Refused operations are left out, so the wait below does not depend on one that this
        // queue will not run.
        if (addOperation(operation))
            added.push_back(operation);
    }
    if (!waitUntilFinished)
        return;
    for (auto& operation : added)
        operation->waitUntilFinished();
}

void OperationQueue::cancelAllOperations() {
    // The waiting ones first: an executing operation that ends as it is
    // cancelled frees its place, and a waiting one not yet cancelled would
    // start in it (a transfer begun after its batch was stopped).
    std::vector<std::shared_ptr<Operation>> waiting;
    std::vector<std::shared_ptr<Operation>> started;
    {
        std::lock_guard lock(m_state->mutex);
        for (auto& entry : m_state->entries)
            (entry.started ? started : waiting).push_back(entry.operation);
    }
    // Called without the mutex, since cancel() notifies this queue, whose schedule() locks it. A
    // cancelled waiting operation becomes ready and leaves through start(); in a suspended queue
    // it stays listed until the queue is resumed.
    for (auto& operation : waiting)
        operation->cancel();
    for (auto& operation : started)
        operation->cancel();
}

void OperationQueue::setSuspended(bool suspended) {
    {
        std::lock_guard lock(m_state->mutex);
        m_state->suspended = suspended;
    }
    if (!suspended)
        m_state->schedule();
}

bool OperationQueue::isSuspended() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->suspended;
}

std::vector<std::shared_ptr<Operation>> OperationQueue::operations() const {
    std::lock_guard lock(m_state->mutex);
    std::vector<std::shared_ptr<Operation>> result;
    result.reserve(m_state->entries.size());
    for (auto& entry : m_state->entries)
        result.push_back(entry.operation);
    return result;
}

std::size_t OperationQueue::operationCount() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->entries.size();
}

ObserverToken OperationQueue::addOperationCountObserver(
    std::function<void(std::size_t oldCount, std::size_t newCount)> observer) {
    return m_state->countObservers.add(std::move(observer));
}

void OperationQueue::waitUntilAllOperationsAreFinished() {
    DispatchThreadPool::BlockingScope blocking;
    std::unique_lock lock(m_state->mutex);
    // Operations added during the wait are waited for as well. An operation of this queue must not
    // call this, because its own entry is still listed while it runs.
    m_state->changed.wait(lock, [this] { return m_state->entries.empty() && m_state->removalsUnderWay == 0; });
}

void OperationQueue::setName(std::string name) {
    std::lock_guard lock(m_state->mutex);
    m_state->name = std::move(name);
}

std::string OperationQueue::name() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->name;
}

void OperationQueue::setUnderlyingQueue(DispatchQueue& queue) {
    std::lock_guard lock(m_state->mutex);
    // Holds a strong reference, so the caller may let go of the queue. It applies to operations
    // handed over from now on.
    m_state->underlying = queue.shared_from_this();
}

} // namespace base
