#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/Data.h"
#include "base/FactoryRegistry.h"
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
using CRSynchronizeModuleRegistry = base::FactoryRegistry<CRSynchronizeModule>;

} // namespace corvane
