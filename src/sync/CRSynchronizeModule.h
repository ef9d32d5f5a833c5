#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/Data.h"
#include "net/URLRequest.h"

namespace corvane {

class CRServerStatus;

// What the server connection asks of a module's synchronise module: the
// request that asks the second-generation server whether the module changed
// since its stored release id, and the reading of its reply into a server
// status record. The synchronisation engine implements the modules.
class CRSynchronizeModule {
public:
    virtual ~CRSynchronizeModule() = default;
    // None when the module has nothing to ask.
    virtual std::optional<net::URLRequest> createCheckChangesRequest() = 0;
    // Whether the module reads the reply (modules without a reader are not asked).
    virtual bool handlesCheckChangesResponse() const { return true; }
    virtual void handleCheckChangesResponseDataWithServerStatus(const std::optional<base::Data>& data,
                                                                CRServerStatus& status) = 0;
};

// Makes a new synchronise module of a class by its name
// ("CRSynchronizeEnvironment", "CRStatusMessagesSynchronizer", ...). The
// synchronisation engine registers its modules; an unknown class gives none.
class CRSynchronizeModuleRegistry {
public:
    using Factory = std::function<std::shared_ptr<CRSynchronizeModule>()>;
    static void registerFactory(const std::string& className, Factory factory) {
        std::lock_guard lock(state().mutex);
        if (factory)
            state().factories[className] = std::move(factory);
        else
            state().factories.erase(className);
    }
    static std::shared_ptr<CRSynchronizeModule> make(const std::string& className) {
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
