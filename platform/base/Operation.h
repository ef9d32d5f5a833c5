#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/ObserverList.h"
#include "base/ObserverToken.h"

namespace base {

class OperationQueue;

// A unit of work, run once by start() (usually from an OperationQueue).
// Operations are owned by shared_ptr (make them with std::make_shared).
//
// A plain operation is finished when main() returns. An asynchronous one
// (isAsynchronous() answers true) stays executing after main() returns and
// ends itself later with setExecuting(false) and setFinished(true).
//
// An operation finishes exactly once: also when it was cancelled before it
// started (start() then finishes it without running main()), and later
// setFinished calls change nothing. Once finished it never becomes executing.
//
// The states executing, finished, ready and cancelled can be observed;
// observers are called on the thread that changed the state, after the
// change, with the state and its old and new values.
class Operation : public std::enable_shared_from_this<Operation> {
public:
    // The observable states.
    enum class State { Executing, Finished, Ready, Cancelled };
    using StateObserver = std::function<void(State state, bool oldValue, bool newValue)>;

    Operation();
    virtual ~Operation();
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

    // Runs the operation on the calling thread (see above). Starting it a
    // second time does nothing.
    virtual void start();
    // The work. Does nothing in the base class.
    virtual void main();
    // Marks the operation cancelled; it becomes ready so that a queue can start
    // (and so finish) it. The work itself checks isCancelled() to stop early.
    virtual void cancel();
    virtual bool isAsynchronous() const { return false; }

    bool isCancelled() const;
    bool isExecuting() const;
    bool isFinished() const;
    // True when every dependency has finished, or when cancelled.
    bool isReady() const;

    // The operation becomes ready only after `operation` has finished.
    void addDependency(std::shared_ptr<Operation> operation);
    void removeDependency(const std::shared_ptr<Operation>& operation);
    std::vector<std::shared_ptr<Operation>> dependencies() const;

    // Runs once, on the finishing thread, right after the operation has finished
    // and before the finished state's observers are told. Released after it ran.
    void setCompletionBlock(std::function<void()> block);
    bool hasCompletionBlock() const;

    void setName(std::string name);
    std::string name() const;

    ObserverToken addObserver(StateObserver observer);
    // Blocks until the operation has finished (and its completion block ran).
    void waitUntilFinished();

protected:
    void setExecuting(bool executing);
    void setFinished(bool finished);

private:
    friend class OperationQueue;
    void dependencyChanged();
    void notify(State state, bool oldValue, bool newValue);

    std::mutex m_readinessMutex; // taken before m_mutex
    mutable std::mutex m_mutex;
    std::condition_variable m_finishedCv;
    bool m_cancelled = false;
    bool m_executing = false;
    bool m_finished = false;
    bool m_ready = true;
    bool m_started = false;
    bool m_completionDone = false;
    std::function<void()> m_completionBlock;
    std::string m_name;
    struct Dependency {
        std::shared_ptr<Operation> operation;
        ObserverToken token;
    };
    std::vector<Dependency> m_dependencies;
    ObserverList<State, bool, bool> m_observers;
    std::atomic<bool> m_enqueued{false};
};

} // namespace base
