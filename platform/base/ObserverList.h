#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "base/ObserverToken.h"

namespace base {

// A thread-safe list of callbacks. notify() calls them on the calling thread,
// outside any lock, so an observer may add or remove observers (itself too)
// while it is being called; a removed observer is not called again, also not
// later in a delivery that is under way.
template <class... Args>
class ObserverList {
public:
    using Callback = std::function<void(Args...)>;

    ObserverList() : m_state(std::make_shared<State>()) {}
    ObserverList(const ObserverList&) = delete;
    ObserverList& operator=(const ObserverList&) = delete;

    ObserverToken add(Callback callback) const {
        auto entry = std::make_shared<Entry>();
        entry->callback = std::move(callback);
        {
            std::lock_guard lock(m_state->mutex);
            m_state->entries.push_back(entry);
        }
        std::weak_ptr<State> weakState = m_state;
        std::weak_ptr<Entry> weakEntry = entry;
        return ObserverToken([weakState, weakEntry] {
            auto entry = weakEntry.lock();
            if (!entry)
                return;
            entry->active = false;
            if (auto state = weakState.lock()) {
                std::shared_ptr<Entry> removed; // released outside the lock
                std::lock_guard lock(state->mutex);
                std::erase_if(state->entries, [&](const std::shared_ptr<Entry>& e) {
                    if (e != entry)
                        return false;
                    removed = e;
                    return true;
                });
            }
        });
    }

    void notify(Args... args) const {
        std::vector<std::shared_ptr<Entry>> snapshot;
        {
            std::lock_guard lock(m_state->mutex);
            snapshot = m_state->entries;
        }
        for (auto& entry : snapshot) {
            if (entry->active)
                entry->callback(args...);
        }
    }

    bool empty() const {
        std::lock_guard lock(m_state->mutex);
        return m_state->entries.empty();
    }

private:
    struct Entry {
        Callback callback;
        std::atomic<bool> active{true};
    };
    struct State {
        std::mutex mutex;
        std::vector<std::shared_ptr<Entry>> entries;
    };
    std::shared_ptr<State> m_state;
};

} // namespace base
