#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "base/DispatchQueue.h"

namespace base {

// What a callback that may outlive its owner holds in place of a raw `this`:
// a weak reference bound to the sequence the owner lives on (the main queue
// or a serial queue). `post` runs work on that sequence, and only while the
// owner is still there; the owner is never kept alive by the callback.
template <class T>
class WeakHandle {
public:
    WeakHandle() = default;
    WeakHandle(std::weak_ptr<T> target, std::shared_ptr<DispatchQueue> sequence)
        : m_target(std::move(target)), m_sequence(std::move(sequence)) {}
    // Bound to the main queue.
    explicit WeakHandle(std::weak_ptr<T> target) : m_target(std::move(target)) {}

    // Runs `work(T&)` on the bound sequence if the owner still lives when it
    // gets there. On the sequence itself it runs at once.
    void post(std::function<void(T&)> work) const {
        DispatchQueue& queue = sequence();
        if (queue.isCurrent()) {
            if (auto target = m_target.lock()) work(*target);
            return;
        }
        queue.async([target = m_target, work = std::move(work)] {
            if (auto strong = target.lock()) work(*strong);
        });
    }
    // Always a later turn of the sequence, also when called on it.
    void postLater(std::function<void(T&)> work) const {
        sequence().async([target = m_target, work = std::move(work)] {
            if (auto strong = target.lock()) work(*strong);
        });
    }
    // The owner, for use on its sequence only; none once it is gone.
    std::shared_ptr<T> lock() const { return m_target.lock(); }
    bool expired() const { return m_target.expired(); }

private:
    DispatchQueue& sequence() const { return m_sequence ? *m_sequence : DispatchQueue::main(); }

    std::weak_ptr<T> m_target;
    std::shared_ptr<DispatchQueue> m_sequence;
};

template <class T>
WeakHandle<T> weakHandleOnMain(const std::shared_ptr<T>& target) {
    return WeakHandle<T>(target);
}

} // namespace base
