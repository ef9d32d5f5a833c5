/*
 * Passes module registrations on to the two places that use them, the index manager and a second
 * registry for synchronisers. It keeps no list of its own, and a registration whose target is null
 * is dropped without a report.
 */
#include "documents/module/CRIndexCollaboratorRegistry.h"

#include "documents/index/CRIndexManager.h"

namespace corvane {

CRIndexCollaboratorRegistry::CRIndexCollaboratorRegistry(std::shared_ptr<CRIndexManager> indexManager,
                                                         std::shared_ptr<CRModuleCollaboratorRegistry> synchronizers)
    : m_indexManager(std::move(indexManager)), m_synchronizers(std::move(synchronizers)) {}

void CRIndexCollaboratorRegistry::registerModuleIndexer(const std::shared_ptr<CRModuleIndexer>& indexer) {
    if (m_indexManager && indexer) m_indexManager->registerModuleIndexer(indexer);
}

void CRIndexCollaboratorRegistry::registerSynchronizeModule(const std::shared_ptr<CRSynchronizeModule>& module) {
    if (m_synchronizers) m_synchronizers->registerSynchronizeModule(module);
}

void CRIndexCollaboratorRegistry::unregisterModule(const std::string& synchronizerClassName) {
    if (m_synchronizers) m_synchronizers->unregisterModule(synchronizerClassName);
}

std::string CRIndexCollaboratorRegistry::classNameOfSynchronizeModule(const CRSynchronizeModule& module) const {
    // The qualified name runs the base class's own version, so a name can be given without a
    // second registry; an unqualified call would come back here without end.
    return m_synchronizers ? m_synchronizers->classNameOfSynchronizeModule(module)
                           : CRModuleCollaboratorRegistry::classNameOfSynchronizeModule(module);
}

} // namespace corvane
