#pragma once

#include <memory>
#include <string>

namespace corvane {

class CRModuleIndexer;
class CRSynchronizeModule;

// Where the module manager registers the indexers and synchronisers of the
// enabled modules: the full-text index manager and the synchronisation
// engine. The start-up hands the manager one that forwards to them; the
// default registers nowhere.
class CRModuleCollaboratorRegistry {
public:
    virtual ~CRModuleCollaboratorRegistry() = default;
    // Registering the same object twice keeps one entry.
    virtual void registerModuleIndexer(const std::shared_ptr<CRModuleIndexer>&) {}
    virtual void registerSynchronizeModule(const std::shared_ptr<CRSynchronizeModule>&) {}
    // By the class name of the synchroniser (as the engine keys them).
    virtual void unregisterModule(const std::string& /*synchronizerClassName*/) {}
    // The class name under which a synchroniser was registered.
    virtual std::string classNameOfSynchronizeModule(const CRSynchronizeModule& module) const;
};

} // namespace corvane
