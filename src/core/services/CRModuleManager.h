#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "core/services/CRModule.h"

namespace corvane {

// The registered modules in the order of the configured module list. The app
// core installs the manager that loads them; until then the list is empty.
class CRModuleManager {
public:
    virtual ~CRModuleManager() = default;
    virtual std::vector<std::shared_ptr<CRModule>> modules() const { return {}; }

    static CRModuleManager& sharedModuleManager() {
        std::lock_guard lock(mutex());
        auto& slot = slotRef();
        if (!slot) slot = std::make_shared<CRModuleManager>();
        return *slot;
    }
    static void setSharedModuleManager(std::shared_ptr<CRModuleManager> manager) {
        std::lock_guard lock(mutex());
        slotRef() = std::move(manager);
    }

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    // Never destroyed: the manager may be asked for on a pool thread while
    // the process ends and its statics go.
    static std::shared_ptr<CRModuleManager>& slotRef() {
        static auto* s = new std::shared_ptr<CRModuleManager>;
        return *s;
    }
};

} // namespace corvane
