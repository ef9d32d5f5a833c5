#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace corvane {

class CRSynchronizeModule;

// What the server connection reads of a module: its key name
// ("moduleDocumentation", "moduleHome", ...), whether it is on, its
// synchronise module and its badge count of new content.
class CRModule {
public:
    virtual ~CRModule() = default;
    virtual std::string name() const = 0;
    virtual bool isEnabled() const = 0;
    // None for a module that does not synchronise.
    virtual std::shared_ptr<CRSynchronizeModule> synchronizeModule() { return nullptr; }
    // Computed from what the store holds as new; 0 unless the module counts.
    virtual std::int64_t calculateBadgeNumber() { return 0; }
};

} // namespace corvane
