#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "Synchronizing20/CRSynchronizer.h"

namespace corvane {

// Makes a new synchroniser of a class by its name ("CRDocumentSynchronizer",
// "CRNewsSynchronizer", "CRBriefingSynchronizer", "CREFormsSynchronizer",
// "CRStatusMessagesSynchronizer"). The module synchronisers register
// themselves; a class that is not registered gives none.
class CRSynchronizerRegistry {
public:
    using Factory = std::function<std::shared_ptr<CRSynchronizer>()>;

    static void registerFactory(const std::string& className, Factory factory) {
        std::lock_guard lock(state().mutex);
        if (factory)
            state().factories[className] = std::move(factory);
        else
            state().factories.erase(className);
    }
    static void clear() {
        std::lock_guard lock(state().mutex);
        state().factories.clear();
    }
    static std::shared_ptr<CRSynchronizer> make(const std::string& className) {
        Factory f;
        {
            std::lock_guard lock(state().mutex);
            auto it = state().factories.find(className);
            if (it == state().factories.end()) return nullptr;
            f = it->second;
        }
        return f();
    }

private:
    struct State {
        std::mutex mutex;
        std::map<std::string, Factory> factories;
    };
    static State& state() {
        static State s;
        return s;
    }
};

} // namespace corvane
