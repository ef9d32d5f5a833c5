#pragma once

#include <functional>

#include "sync/engine/CRAutomatedSync.h"

namespace corvane {

class CRPersistency;

// Starts a confirmations-only synchronisation soon after the user confirmed
// something, when the operator asks for immediate upload
// (`isConfirmImmediately`): on the second-generation back end the
// confirmations synchroniser alone, on the classic back end the documents
// module in its confirmations-only mode. The catalogue time stamp is cleared,
// so that the next classic run downloads the catalogue that acknowledges them.
class CRConfirmationsAutomatedSync : public CRAutomatedSync {
public:
    // Sets the documents module's sync mode (1: confirmations only); handed
    // down by whoever knows that module's class.
    using DocSyncModeSetter = std::function<bool(CRSynchronizeModule& documentsModule, std::int64_t mode)>;

    static constexpr const char* kDocumentsClassName = "CRSynchronizeDocuments";
    static constexpr const char* kConfirmationsSynchronizerClassName = "CRConfirmationsSynchronizer";

    static std::shared_ptr<CRConfirmationsAutomatedSync> initWithSynchronizerName(
        CRPreferences& preferences, CRPersistency& persistency, CRAutomatedSyncEngine engine,
        DocSyncModeSetter setDocSyncMode,
        std::optional<std::string> synchronizerName = std::string(kDocumentsClassName));

    bool canPerformTask() override;
    void startTask() override;

private:
    CRConfirmationsAutomatedSync(CRPreferences& preferences, CRPersistency& persistency, CRAutomatedSyncEngine engine,
                                 DocSyncModeSetter setDocSyncMode, std::optional<std::string> synchronizerName);
    bool hasPendingConfirmations() const;

    CRPersistency& m_persistency;
    DocSyncModeSetter m_setDocSyncMode;
};

} // namespace corvane
