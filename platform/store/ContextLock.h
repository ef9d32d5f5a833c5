#pragma once

#include <atomic>
#include <cstddef>
#include <utility>
#include <vector>

namespace store {

// The lock of one context: taken at every public call of the context and of
// each of its objects, so a fetch of a thousand objects whose values are
// then read takes it some thousands of times, nearly always free. Taking a
// free lock is one compare-and-swap and letting go of one no thread waits
// for one subtraction, in line; a thread that finds it held sleeps in the
// system until it is let go (no spinning, as a mutex), and only then is the
// system asked to wake it. Not reentrant.
//
// Three states: free, held, and held with a thread asleep (or about to
// sleep) on it. Letting go subtracts one: held becomes free, and the third
// becomes held for the moment, so that no one takes it before whoever lets
// go makes it free and wakes one sleeper, which takes the lock as
// held-with-sleepers, since others may still sleep.
class ContextLock {
public:
    ContextLock() = default;
    ContextLock(const ContextLock&) = delete;
    ContextLock& operator=(const ContextLock&) = delete;

    void lock() {
        int expected = kFree;
        if (m_state.compare_exchange_strong(expected, kHeld, std::memory_order_acquire, std::memory_order_relaxed))
            return;
        lockContended(expected);
    }

    bool try_lock() {
        int expected = kFree;
        return m_state.compare_exchange_strong(expected, kHeld, std::memory_order_acquire, std::memory_order_relaxed);
    }

    void unlock() {
        if (m_state.fetch_sub(1, std::memory_order_release) != kHeld) freeAndWakeOne();
    }

private:
    static constexpr int kFree = 0, kHeld = 1, kSleepers = 2;

    // Out of line, so that letting go of a lock no one waits for stays in
    // line where it is let go. A thread that found the lock held meanwhile
    // (its state is held) marks it held-with-sleepers again when it is woken
    // or finds it free, and takes it so.
    [[gnu::noinline, gnu::cold]] void freeAndWakeOne() {
        m_state.store(kFree, std::memory_order_release);
        m_state.notify_one();
    }

    [[gnu::noinline]] void lockContended(int seen) {
        if (seen != kSleepers) seen = m_state.exchange(kSleepers, std::memory_order_acquire);
        while (seen != kFree) {
            m_state.wait(kSleepers, std::memory_order_relaxed);
            seen = m_state.exchange(kSleepers, std::memory_order_acquire);
        }
    }

    std::atomic<int> m_state{kFree};
};

class ManagedObject;
class ManagedObjectContext;

// What an object's accessor needs of its context to read in line, without
// the context's whole class: the context's lock, and the awakeFromFetch
// hooks due when it is let go (objects read in meanwhile, also by a child's
// call on its own thread). A context is one; its objects point at it as
// this (ManagedObject::ContextPointer).
class ContextGate {
protected:
    ContextGate() = default;
    ~ContextGate() = default;
    ContextGate(const ContextGate&) = delete;
    ContextGate& operator=(const ContextGate&) = delete;

private:
    friend class ManagedObject;
    friend class ManagedObjectContext;

    // The context's lock, taken once at each public entry (of the context or
    // of one of its objects, also by a read made in line) and never again
    // below it (ContextAccess.h). Letting it go runs, unlocked, the
    // awakeFromFetch hooks of the objects read meanwhile. None for no context.
    class Entry {
    public:
        explicit Entry(ContextGate* gate) noexcept : m_gate(gate) {
            if (m_gate) m_gate->m_mutex.lock();
        }
        // For a caller that has a gate (a read in line, which has checked).
        explicit Entry(ContextGate& gate) noexcept : m_gate(&gate) { gate.m_mutex.lock(); }
        [[gnu::always_inline]] ~Entry() {
            if (m_gate) leave(m_gate);
        }
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;

    private:
        // In line: most entries (an accessor's) read nothing in, and only
        // let the lock go. Of the gate alone, and the destructor kept in
        // line also where an exception leaves through the entry, so that
        // the entry itself stays in a register.
        static void leave(ContextGate* gate) {
            if (__builtin_expect(!gate->m_toAwake.empty(), 0)) {
                leaveAndAwake(gate);
                return;
            }
            gate->m_mutex.unlock();
        }

        ContextGate* m_gate;
    };
    // Of the gate, not of the entry: the entry stays in registers. The
    // context's (ManagedObjectContext.cpp).
    [[gnu::cold, gnu::noinline]] static void leaveAndAwake(ContextGate* gate);

    mutable ContextLock m_mutex;
    // The objects read in while the lock was held, whose hooks run when it
    // is let go. Counted apart, so that an entry finds it empty with one
    // compare (it is asked at every entry's leaving).
    class AwakeList {
    public:
        bool empty() const { return m_count == 0; }
        std::size_t size() const { return m_count; }
        void reserve(std::size_t n) { m_objects.reserve(n); }
        void push_back(ManagedObject* o) {
            m_objects.push_back(o);
            ++m_count;
        }
        // The objects, in the order they were read in; none left here.
        std::vector<ManagedObject*> take() {
            m_count = 0;
            return std::exchange(m_objects, {});
        }

    private:
        std::vector<ManagedObject*> m_objects;
        std::size_t m_count = 0;
    };
    // Under the lock.
    AwakeList m_toAwake;
};

} // namespace store
