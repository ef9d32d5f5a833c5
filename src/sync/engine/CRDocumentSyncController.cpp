/*
 * Passes the document manager's requests on to the synchronisation engine. Both the engine and the
 * documents module are held weakly: with the engine gone the state reads as kNotSignedIn and a run
 * is silently dropped.
 */
#include "sync/engine/CRDocumentSyncController.h"

#include "Synchronizing20/CRConfirmationsSynchronizer.h"
#include "documents/model/Document.h"
#include "sync/engine/CRSynchronization.h"
#include "sync/engine/CRSynchronizeDocuments.h"

namespace corvane {

CRDocumentSyncController::CRDocumentSyncController(std::weak_ptr<CRSynchronization> engine,
                                                   std::weak_ptr<CRSynchronizeDocuments> documents)
    : m_engine(std::move(engine)), m_documents(std::move(documents)) {}

bool CRDocumentSyncController::canSynchronize() const { return canSynchronizeState() == kReady; }

int CRDocumentSyncController::canSynchronizeState() const {
    auto engine = m_engine.lock();
    return engine ? static_cast<int>(engine->canSynchronizeState()) : kNotSignedIn;
}

void CRDocumentSyncController::synchronizeDocumentsModule(Mode mode,
                                                          const std::vector<Document*>& documentsToDownload) {
    auto engine = m_engine.lock();
    if (!engine || !engine->canSynchronize()) return;
    // The document list plays no part on this route. When no confirmations synchroniser is found
    // under its name, kConfirmationsOnly falls through and the documents module runs in that mode
    // instead.
    if (mode == kConfirmationsOnly && engine->isCorvane20() &&
        engine->synchronizeModuleByName(CRConfirmationsSynchronizer::kClassName)) {
        engine->synchronizeSynchronizeModulesByName({CRConfirmationsSynchronizer::kClassName});
        return;
    }
    auto documents = m_documents.lock();
    if (!documents) return;
    std::vector<store::ObjectID> ids;
    for (auto* document : documentsToDownload)
        if (document) ids.push_back(document->objectID());
    // The run below is started by name and carries no arguments, so the mode and the identifiers
    // must be in the module first.
    documents->setDocSyncMode(mode);
    documents->setDocumentsToDownload(std::move(ids));
    engine->synchronizeSynchronizeModulesByName({kCRSynchronizeDocuments});
}

} // namespace corvane
