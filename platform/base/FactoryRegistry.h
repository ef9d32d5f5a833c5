#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace base {

// Makes objects of a kind by a class name that comes from configuration
// (module lists, settings, server records). Code that provides a class
// registers a factory for its name; an unknown name makes nothing. `Tag`
// keeps registries of the same kind apart. Safe from any thread.
template <class T, class Tag = T>
class FactoryRegistry {
public:
    using Factory = std::function<std::shared_ptr<T>()>;

    // Registers (or, with an empty factory, removes) the factory of a name.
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
    static bool isRegistered(const std::string& className) {
        std::lock_guard lock(state().mutex);
        return state().factories.count(className) != 0;
    }
    // A new object of the named class; none when the name is unknown. The
    // factory runs outside the lock, so it may use the registry itself.
    static std::shared_ptr<T> make(const std::string& className) {
        Factory factory;
        {
            std::lock_guard lock(state().mutex);
            auto it = state().factories.find(className);
            if (it == state().factories.end()) return nullptr;
            factory = it->second;
        }
        return factory();
    }

private:
    struct State {
        std::mutex mutex;
        std::map<std::string, Factory> factories;
    };
    // Never destroyed: a factory may be asked for on a pool thread while the
    // process ends and its statics go.
    static State& state() {
        static auto* s = new State;
        return *s;
    }
};

} // namespace base
