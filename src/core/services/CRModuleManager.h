#pragma once

#include <memory>
#include <vector>

#include "core/services/CRModule.h"

namespace corvane {

// The registered modules in the order of the configured module list. The
// start-up hands the manager that loads them to whoever asks for modules;
// this base lists none.
class CRModuleManager {
public:
    virtual ~CRModuleManager() = default;
    virtual std::vector<std::shared_ptr<CRModule>> modules() const { return {}; }
};

} // namespace corvane
