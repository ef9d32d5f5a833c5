/*
 * Builds a transfer manager that differs from its base class just in its cancellation text.
 */
#pragma once

#include "server/CRDataTransferManager.h"

namespace corvane {

// A data-transfer manager whose cancelled batch reports "Download cancelled".
class CRDownloadManager : public CRDataTransferManager {
public:
    static std::shared_ptr<CRDownloadManager> create(CompletionHandler completionHandler = nullptr, Services services = {}) {
        return makeManager<CRDownloadManager>(std::move(completionHandler), std::move(services));
    }

protected:
    // Gives the base class access to the protected constructor, since create() leaves construction
    // to makeManager.
    friend class CRDataTransferManager;
    CRDownloadManager() = default;
    std::string cancellationText() const override { return "Download cancelled"; }
};

} // namespace corvane
