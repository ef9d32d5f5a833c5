/*
 * Adds no transfer logic to the base manager: instances come from create, and the base is a friend
 * so that it can reach the protected constructor.
 */
#pragma once

#include "server/CRDataTransferManager.h"

namespace corvane {

// A data-transfer manager whose cancelled batch reports "Upload cancelled".
class CRUploadManager : public CRDataTransferManager {
public:
    static std::shared_ptr<CRUploadManager> create(CompletionHandler completionHandler = nullptr, Services services = {}) {
        return makeManager<CRUploadManager>(std::move(completionHandler), std::move(services));
    }

protected:
    friend class CRDataTransferManager;
    CRUploadManager() = default;
    std::string cancellationText() const override { return "Upload cancelled"; }
};

} // namespace corvane
