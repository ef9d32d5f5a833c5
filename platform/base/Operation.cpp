/*
 * Takes one unit of work from waiting to finished and tells observers as its states change. The
 * flags live under m_mutex; a method changes them in a short locked section and calls notify()
 * once the lock is released, so an observer may query or cancel the operation from its callback.
 * Readiness is worked out from the dependencies, which report their finish through observer
 * tokens. Every run ends in setFinished(): the completion block comes first, then the observers,
 * then the threads blocked in waitUntilFinished().
 */
#include "base/Operation.h"

#include <algorithm>

#include "base/ConcurrencyDiagnostics.h"
#include "base/DispatchThreadPool.h"

namespace base {

Operation::Operation() = default;

Operation::~Operation() = default;

void Operation::start() {
    {
        std::lock_guard lock(m_mutex);
        if (m_started || m_finished)
            return;
        if (!m_ready) {
            reportConcurrencyMisuse("Operation \"" + m_name + "\" started before its dependencies finished; not started");
            return;
        }
        // Set in the same locked section as the tests above, so of two threads calling start() at
        // once only one goes on.
        m_started = true;
    }
    // Asked after the lock is released, because isCancelled() takes the non-recursive m_mutex
    // itself.
    if (isCancelled()) {
        // Finished without running, so that a queue drops it and what depends on it can run.
        setFinished(true);
        return;
    }
    setExecuting(true);
    runGuarded([this] { main(); }, "an operation");
    if (!isAsynchronous()) {
        // Executing ends before finished begins, so that an observer of Finished does not find the
        // operation still executing.
        setExecuting(false);
        setFinished(true);
    }
}

void Operation::main() {}

void Operation::cancel() {
    auto keepAlive = weak_from_this().lock();
    bool readyChanged = false;
    {
        // Same lock order as in dependencyChanged(); taking the two the other way round could
        // deadlock with it.
        std::lock_guard readiness(m_readinessMutex);
        std::lock_guard lock(m_mutex);
        if (m_cancelled || m_finished)
            return;
        m_cancelled = true;
        // An operation waiting for a dependency has m_ready false here, so observers hear
        // Cancelled and then Ready. One that was ready already reports Cancelled alone.
        readyChanged = !m_ready;
        m_ready = true;
    }
    notify(State::Cancelled, false, true);
    if (readyChanged)
        notify(State::Ready, false, true);
}

bool Operation::isCancelled() const {
    std::lock_guard lock(m_mutex);
    return m_cancelled;
}

bool Operation::isExecuting() const {
    std::lock_guard lock(m_mutex);
    return m_executing;
}

bool Operation::isFinished() const {
    std::lock_guard lock(m_mutex);
    return m_finished;
}

bool Operation::isReady() const {
    std::lock_guard lock(m_mutex);
    return m_ready;
}

void Operation::setExecuting(bool executing) {
    auto keepAlive = weak_from_this().lock();
    {
        std::lock_guard lock(m_mutex);
        if (m_executing == executing)
            return;
        if (executing && m_finished) {
            // Work that ended before its start returned must not leave the
            // operation looking busy after it finished.
            return;
        }
        m_executing = executing;
    }
    // The old value is the opposite of the new one, since an unchanged value returned above.
    notify(State::Executing, !executing, executing);
}

void Operation::setFinished(bool finished) {
    // Observers (a queue) may drop the last other reference while we notify.
    auto keepAlive = weak_from_this().lock();
    std::function<void()> completion;
    {
        std::lock_guard lock(m_mutex);
        if (!finished) {
            if (m_finished)
                reportConcurrencyMisuse("Operation \"" + m_name + "\" cannot become unfinished; ignored");
            return;
        }
        if (m_finished)
            return;
        m_finished = true;
        m_started = true;
        // Taken in the same locked section that sets m_finished, so one caller gets the block. It
        // runs unlocked and may therefore call back into the operation.
        completion = std::move(m_completionBlock);
        m_completionBlock = nullptr;
    }
    if (completion)
        runGuarded(completion, "an operation's completion block");
    notify(State::Finished, false, true);
    {
        std::lock_guard lock(m_mutex);
        // Waiters look at this flag and not at m_finished, so they return only after the block and
        // the observers are done. Neither of those may call waitUntilFinished() on this operation:
        // it would wait for itself.
        m_completionDone = true;
    }
    m_finishedCv.notify_all();
}

void Operation::dependencyChanged() {
    bool oldReady;
    bool newReady;
    {
        // One recomputation at a time, so that a stale answer never overwrites
        // a newer one. The dependencies are asked without holding m_mutex:
        // operations depending on each other must not lock each other.
        std::lock_guard readiness(m_readinessMutex);
        std::vector<std::shared_ptr<Operation>> dependencies;
        {
            std::lock_guard lock(m_mutex);
            for (auto& d : m_dependencies)
                dependencies.push_back(d.operation);
        }
        bool allFinished = std::all_of(dependencies.begin(), dependencies.end(),
                                       [](const std::shared_ptr<Operation>& d) { return d->isFinished(); });
        std::lock_guard lock(m_mutex);
        oldReady = m_ready;
        // With two dependencies, one finished and one not, this is false, and the second finish
        // turns it true. Without dependencies all_of answers true, and a cancelled operation stays
        // ready whatever its dependencies do.
        newReady = m_cancelled || allFinished;
        m_ready = newReady;
    }
    if (oldReady != newReady)
        notify(State::Ready, oldReady, newReady);
}

void Operation::addDependency(std::shared_ptr<Operation> operation) {
    if (!operation)
        return;
    if (operation.get() == this) {
        reportConcurrencyMisuse("Operation \"" + m_name + "\" cannot depend on itself; ignored");
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        for (auto& d : m_dependencies) {
            if (d.operation == operation)
                return;
        }
    }
    // Weak, because this operation holds its dependency: a strong capture in the dependency's
    // observer list would close a cycle.
    std::weak_ptr<Operation> weakSelf = weak_from_this();
    auto token = operation->addObserver([weakSelf](State state, bool, bool) {
        if (state != State::Finished)
            return;
        if (auto self = weakSelf.lock())
            self->dependencyChanged();
    });
    {
        std::lock_guard lock(m_mutex);
        m_dependencies.push_back(Dependency{std::move(operation), std::move(token)});
    }
    // Covers a dependency that finished before the observer was registered or before the entry was
    // stored; no later notification would come for it.
    dependencyChanged();
}

void Operation::removeDependency(const std::shared_ptr<Operation>& operation) {
    Dependency removed; // its token is released outside the lock
    {
        std::lock_guard lock(m_mutex);
        auto it = std::find_if(m_dependencies.begin(), m_dependencies.end(),
                               [&](const Dependency& d) { return d.operation == operation; });
        if (it == m_dependencies.end())
            return;
        removed = std::move(*it);
        m_dependencies.erase(it);
    }
    dependencyChanged();
}

std::vector<std::shared_ptr<Operation>> Operation::dependencies() const {
    std::lock_guard lock(m_mutex);
    std::vector<std::shared_ptr<Operation>> result;
    for (auto& d : m_dependencies)
        result.push_back(d.operation);
    return result;
}

void Operation::setCompletionBlock(std::function<void()> block) {
    std::lock_guard lock(m_mutex);
    // A block set after the finish is discarded, as nothing would run it any more.
    if (m_finished)
        return;
    m_completionBlock = std::move(block);
}

bool Operation::hasCompletionBlock() const {
    std::lock_guard lock(m_mutex);
    return static_cast<bool>(m_completionBlock);
}

void Operation::setName(std::string name) {
    std::lock_guard lock(m_mutex);
    m_name = std::move(name);
}

std::string Operation::name() const {
    std::lock_guard lock(m_mutex);
    return m_name;
}

ObserverToken Operation::addObserver(StateObserver observer) {
    return m_observers.add(std::move(observer));
}

void Operation::notify(State state, bool oldValue, bool newValue) {
    m_observers.notify(state, oldValue, newValue);
}

void Operation::waitUntilFinished() {
    {
        std::lock_guard lock(m_mutex);
        if (m_completionDone)
            return;
    }
    DispatchThreadPool::BlockingScope blocking;
    std::unique_lock lock(m_mutex);
    m_finishedCv.wait(lock, [this] { return m_completionDone; });
}

} // namespace base
