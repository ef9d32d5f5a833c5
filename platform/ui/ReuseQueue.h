#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ui {

// Views put aside for reuse, by key; the last one put aside comes back first.
template <class T>
class ReuseQueue {
public:
    void push(const std::string& key, std::shared_ptr<T> view) { m_pools[key].push_back(std::move(view)); }
    // A waiting view, or null when none waits under `key`.
    std::shared_ptr<T> pop(const std::string& key) {
        auto it = m_pools.find(key);
        if (it == m_pools.end() || it->second.empty()) return nullptr;
        auto view = std::move(it->second.back());
        it->second.pop_back();
        return view;
    }
    // `view` itself, when it waits under `key`; null otherwise.
    std::shared_ptr<T> take(const std::string& key, const T* view) {
        auto it = m_pools.find(key);
        if (it == m_pools.end()) return nullptr;
        for (auto at = it->second.begin(); at != it->second.end(); ++at)
            if (at->get() == view) {
                auto found = std::move(*at);
                it->second.erase(at);
                return found;
            }
        return nullptr;
    }

private:
    std::map<std::string, std::vector<std::shared_ptr<T>>> m_pools;
};

} // namespace ui
