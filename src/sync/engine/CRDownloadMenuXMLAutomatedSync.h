#pragma once

#include "sync/engine/CRAutomatedSync.h"

namespace corvane {

// Runs the named module (the documents module) so that the catalogue is
// downloaded again once `timeIntervalForMenuXMLDownloadAutomatedSync` minutes
// have passed since the last download (`menuXMLDownloadTimeStamp`); a missing
// time stamp counts as due. A non-positive interval never starts a run.
class CRDownloadMenuXMLAutomatedSync : public CRAutomatedSync {
public:
    // An error when `engine` lacks a member.
    static base::Result<std::shared_ptr<CRDownloadMenuXMLAutomatedSync>> initWithSynchronizerName(
        CRPreferences& preferences, CRAutomatedSyncEngine engine, std::optional<std::string> synchronizerName);

    bool canPerformTask() override;

private:
    using CRAutomatedSync::CRAutomatedSync;
};

} // namespace corvane
