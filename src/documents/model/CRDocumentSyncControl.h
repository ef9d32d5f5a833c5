#pragma once

#include <string>
#include <vector>

namespace corvane {

class Document;

// What the document manager asks of the synchronisation engine, which sits
// above the library: whether a run can start, why not, and a run of the
// documents synchronise module alone in one of its modes. The engine
// implements it and the composition root hands it to the managers.
class CRDocumentSyncControl {
public:
    // The modes of the documents synchronise module.
    enum Mode { kFull = 0, kConfirmationsOnly = 1, kSelectedDocuments = 2, kCatalogueOnly = 3 };
    // CRCanSyncState: 0 ready, 1 running or stopping, 2 no network path, 3 not signed in, 4 Wi-Fi required.
    enum CanSyncState { kReady = 0, kRunning = 1, kNoNetwork = 2, kNotSignedIn = 3, kWiFiRequired = 4 };

    virtual ~CRDocumentSyncControl() = default;
    virtual bool canSynchronize() const = 0;
    virtual int canSynchronizeState() const = 0;
    // Sets the module's mode (and, for kSelectedDocuments, the documents to
    // download) and starts a run of that module alone.
    virtual void synchronizeDocumentsModule(Mode mode, const std::vector<Document*>& documentsToDownload) = 0;
};

} // namespace corvane
