#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/ObserverToken.h"

namespace base {

class BlockOperation;
class DispatchQueue;
class Operation;

// Runs operations on a dispatch queue (the shared concurrent one unless told
// otherwise), at most maxConcurrentOperationCount at a time. An operation
// starts once it is ready (its dependencies finished, or it was cancelled),
// in the order operations were added among those ready. An asynchronous
// operation holds its place until it finishes.
//
// Operations already running or waiting keep the queue's work going when the
// queue object is destroyed, except while it is suspended: then the waiting
// operations are dropped.
class OperationQueue {
public:
    static constexpr int kDefaultMaxConcurrentOperationCount = -1; // the number of cores

    OperationQueue();
    explicit OperationQueue(std::string name);
    ~OperationQueue();
    OperationQueue(const OperationQueue&) = delete;
    OperationQueue& operator=(const OperationQueue&) = delete;

    void setMaxConcurrentOperationCount(int count);
    int maxConcurrentOperationCount() const;

    // False (and reported) when the operation is finished already or was
    // added to a queue before.
    bool addOperation(std::shared_ptr<Operation> operation);
    std::shared_ptr<BlockOperation> addOperationWithBlock(std::function<void()> block);
    // Adds all; with `waitUntilFinished`, returns once these operations have finished.
    void addOperations(const std::vector<std::shared_ptr<Operation>>& operations, bool waitUntilFinished);

    void cancelAllOperations();
    // A suspended queue starts no operation; running ones go on.
    void setSuspended(bool suspended);
    bool isSuspended() const;

    // Operations added and not finished yet, in the order added.
    std::vector<std::shared_ptr<Operation>> operations() const;
    std::size_t operationCount() const;
    // Called on the thread that changed the count, with the old and new count.
    ObserverToken addOperationCountObserver(std::function<void(std::size_t oldCount, std::size_t newCount)> observer);

    void waitUntilAllOperationsAreFinished();

    void setName(std::string name);
    std::string name() const;
    // The queue on which operations start; the shared concurrent one by default.
    void setUnderlyingQueue(DispatchQueue& queue);

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace base
