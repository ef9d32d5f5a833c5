#pragma once

#include <functional>
#include <string>
#include <vector>

#include "sync/engine/CRAutomatedSync.h"

namespace corvane {

class CRPersistency;

// Starts a confirmations-only synchronisation soon after the user confirmed
// something, when the operator asks for immediate upload
// (`isConfirmImmediately`): on the second-generation back end the
// confirmations synchroniser alone, on the classic back end the documents
// module in its confirmations-only mode. The catalogue time stamp is cleared,
// so that the next classic run downloads the catalogue that acknowledges them.
//
// The pending marks clear only when the server's catalogue acknowledges the
// confirmations. A server that takes the upload but never acknowledges would
// otherwise be sent the same confirmations at every tick of the timer, so
// the same pending set is started again only after a pause that begins at
// kFirstRetryPause and doubles up to kLongestRetryPause. A new confirmation
// changes the set and is sent at once; the full runs send pending
// confirmations as always.
class CRConfirmationsAutomatedSync : public CRAutomatedSync {
public:
    // Sets the documents module's sync mode (1: confirmations only); handed
    // down by whoever knows that module's class.
    using DocSyncModeSetter = std::function<bool(CRSynchronizeModule& documentsModule, std::int64_t mode)>;

    static constexpr const char* kDocumentsClassName = "CRSynchronizeDocuments";
    static constexpr const char* kConfirmationsSynchronizerClassName = "CRConfirmationsSynchronizer";
    static constexpr double kFirstRetryPause = 60.0;
    static constexpr double kLongestRetryPause = 3600.0;

    // An error when `engine` lacks a member or `setDocSyncMode` is missing.
    static base::Result<std::shared_ptr<CRConfirmationsAutomatedSync>> initWithSynchronizerName(
        CRPreferences& preferences, CRPersistency& persistency, CRAutomatedSyncEngine engine,
        DocSyncModeSetter setDocSyncMode,
        std::optional<std::string> synchronizerName = std::string(kDocumentsClassName));

    bool canPerformTask() override;
    void startTask() override;

private:
    CRConfirmationsAutomatedSync(CRPreferences& preferences, CRPersistency& persistency, CRAutomatedSyncEngine engine,
                                 DocSyncModeSetter setDocSyncMode, std::optional<std::string> synchronizerName);
    // One key per pending version (its store identity and local
    // confirmation date), sorted; empty when nothing is pending.
    std::vector<std::string> pendingConfirmations() const;
    void noteStarted(std::vector<std::string> pending);

    CRPersistency& m_persistency;
    DocSyncModeSetter m_setDocSyncMode;
    // The pending set of the last run this task started, when, and the pause
    // before that same set is started again.
    std::vector<std::string> m_startedSet;
    std::optional<base::Date> m_startedAt;
    double m_retryPause = kFirstRetryPause;
};

} // namespace corvane
