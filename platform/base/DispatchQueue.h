#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/Date.h"

namespace base {

// A labelled queue of tasks. Serial queues run their tasks one at a time in
// FIFO order; concurrent queues run them side by side. Neither owns a thread:
// both run on one shared thread pool sized to the cores (at least 4 threads),
// so hundreds of queues cost nothing while idle. The main queue runs its tasks
// on the main RunLoop.
//
// Queues are shared objects: a queue with pending tasks stays alive until they
// have run, also when its creator released it.
class DispatchQueue : public std::enable_shared_from_this<DispatchQueue> {
public:
    enum class Kind { Main, Serial, Concurrent };
    enum class Priority { High, Default, Low, Background };

    static DispatchQueue& main();
    // The shared concurrent queues. All priorities share the pool; the
    // priority is kept for callers that ask for one.
    static DispatchQueue& global(Priority priority = Priority::Default);
    static std::shared_ptr<DispatchQueue> makeSerial(std::string label);
    static std::shared_ptr<DispatchQueue> makeConcurrent(std::string label);

    DispatchQueue(const DispatchQueue&) = delete;
    DispatchQueue& operator=(const DispatchQueue&) = delete;
    ~DispatchQueue();

    void async(std::function<void()> task);
    // Runs `task` on the queue and returns when it has run. On a serial queue
    // the task runs on the calling thread once the tasks before it have run.
    // Called from a task of the same queue (which would wait for itself for
    // ever) it runs the task at once and reports the misuse.
    void sync(std::function<void()> task);
    // Serial queues: when no task of the queue runs or waits, runs `task` on
    // the calling thread at once, then the tasks queued meanwhile (as many as
    // a pool turn runs), and returns true. Otherwise returns false without
    // running it, and the caller queues it. Saves waking a pool thread for a
    // thread that would only wait for the task anyway.
    bool runHereIfIdle(const std::function<void()>& task);
    // Queues `task` after `delay` of the current clock.
    void after(Duration delay, std::function<void()> task);

    const std::string& label() const { return m_label; }
    Kind kind() const { return m_kind; }
    // True while the calling thread runs a task of this queue (the main
    // queue: on the main thread).
    bool isCurrent() const;
    // The queue whose task the calling thread runs; the main queue on the main
    // thread; nullptr elsewhere.
    static DispatchQueue* current();

private:
    struct SyncWaiter;
    struct Item {
        std::function<void()> task;
        std::shared_ptr<SyncWaiter> waiter; // set for a sync() waiting its turn
    };

    DispatchQueue(Kind kind, std::string label);
    static std::shared_ptr<DispatchQueue> make(Kind kind, std::string label);
    void runTask(const std::function<void()>& task);
    void drain();
    void releaseSerialTurn();

    const Kind m_kind;
    const std::string m_label;
    // Serial queues only: tasks waiting, and whether a turn is under way.
    std::mutex m_mutex;
    std::deque<Item> m_items;
    bool m_running = false;
};

} // namespace base
