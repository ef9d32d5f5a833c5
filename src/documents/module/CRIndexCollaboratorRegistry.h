#pragma once

#include <memory>
#include <string>

#include "app/modules/CRModuleCollaboratorRegistry.h"

namespace corvane {

class CRIndexManager;

// Where the module manager registers the enabled modules' collaborators in
// the app: indexers go to the full-text index manager, synchronisers to the
// synchronisation engine's registry handed in (none: nowhere).
class CRIndexCollaboratorRegistry : public CRModuleCollaboratorRegistry {
public:
    CRIndexCollaboratorRegistry(std::shared_ptr<CRIndexManager> indexManager,
                                std::shared_ptr<CRModuleCollaboratorRegistry> synchronizers = nullptr);

    void registerModuleIndexer(const std::shared_ptr<CRModuleIndexer>& indexer) override;
    void registerSynchronizeModule(const std::shared_ptr<CRSynchronizeModule>& module) override;
    void unregisterModule(const std::string& synchronizerClassName) override;
    std::string classNameOfSynchronizeModule(const CRSynchronizeModule& module) const override;

private:
    std::shared_ptr<CRIndexManager> m_indexManager;
    std::shared_ptr<CRModuleCollaboratorRegistry> m_synchronizers;
};

} // namespace corvane
