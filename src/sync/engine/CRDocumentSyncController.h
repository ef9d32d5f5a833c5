#pragma once

#include <memory>

#include "documents/model/CRDocumentSyncControl.h"

namespace corvane {

class CRSynchronization;
class CRSynchronizeDocuments;

// The document manager's way to the engine: runs of the documents module
// alone in one of its modes. On the second-generation back end the module's
// run is the REST document synchroniser's, and an upload of confirmations
// alone is the confirmations synchroniser's run, when that is registered.
class CRDocumentSyncController : public CRDocumentSyncControl {
public:
    CRDocumentSyncController(std::weak_ptr<CRSynchronization> engine, std::weak_ptr<CRSynchronizeDocuments> documents);

    bool canSynchronize() const override;
    int canSynchronizeState() const override;
    void synchronizeDocumentsModule(Mode mode, const std::vector<Document*>& documentsToDownload) override;

private:
    std::weak_ptr<CRSynchronization> m_engine;
    std::weak_ptr<CRSynchronizeDocuments> m_documents;
};

} // namespace corvane
