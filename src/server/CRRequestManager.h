/*
 * Specialises the data-transfer manager by its cancellation text alone, with create handing the
 * completion handler and services to makeManager.
 */
#pragma once

#include "server/CRDataTransferManager.h"

namespace corvane {

// A data-transfer manager whose cancelled batch reports "Request cancelled".
class CRRequestManager : public CRDataTransferManager {
public:
    static std::shared_ptr<CRRequestManager> create(CompletionHandler completionHandler = nullptr,
                                                    Services services = {}) {
        return makeManager<CRRequestManager>(std::move(completionHandler), std::move(services));
    }

protected:
    // Lets the base class reach the protected constructor, which keeps outside code to create.
    friend class CRDataTransferManager;
    CRRequestManager() = default;
    std::string cancellationText() const override { return "Request cancelled"; }
};

} // namespace corvane
