#pragma once

#include <concepts>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "base/ObserverList.h"
#include "base/ObserverToken.h"

namespace base {

// Whether a write of the value it already holds is announced.
enum class NotifyPolicy {
    EverySet, // every set() notifies, also to the same value
    OnChange, // only a set() to a different value notifies
};

// A value with observers. Observers are called with the old and the new value
// synchronously on the writer's thread, after the value was stored and outside
// the lock, so they may read the value or set it again. Thread-safe; when two
// threads write at once, each observer call still carries a matching old/new pair.
template <class T>
class Observable {
public:
    using Observer = std::function<void(const T& oldValue, const T& newValue)>;

    explicit Observable(T initial = T{}, NotifyPolicy policy = NotifyPolicy::EverySet)
        : m_value(std::move(initial)), m_policy(policy) {}
    Observable(const Observable&) = delete;
    Observable& operator=(const Observable&) = delete;

    T get() const {
        std::lock_guard lock(m_mutex);
        return m_value;
    }

    void set(T value) {
        std::optional<T> old;
        {
            std::lock_guard lock(m_mutex);
            if (m_policy == NotifyPolicy::OnChange && same(m_value, value))
                return;
            old.emplace(std::exchange(m_value, value));
        }
        m_observers.notify(*old, value);
    }

    // Changes the value in place under the lock (read-modify-write without a
    // lost update); observers are told as for set().
    template <class Fn>
    void update(Fn&& fn) {
        std::optional<T> old;
        std::optional<T> now;
        {
            std::lock_guard lock(m_mutex);
            old.emplace(m_value);
            fn(m_value);
            if (m_policy == NotifyPolicy::OnChange && same(*old, m_value))
                return;
            now.emplace(m_value);
        }
        m_observers.notify(*old, *now);
    }

    NotifyPolicy policy() const { return m_policy; }

    ObserverToken addObserver(Observer observer) const { return m_observers.add(std::move(observer)); }

private:
    static bool same(const T& a, const T& b) {
        if constexpr (std::equality_comparable<T>)
            return a == b;
        else
            return false;
    }

    mutable std::mutex m_mutex;
    T m_value;
    const NotifyPolicy m_policy;
    ObserverList<const T&, const T&> m_observers;
};

} // namespace base
