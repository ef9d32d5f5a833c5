#pragma once

#include <memory>

#include "server/CRSynchronizer.h"
#include "server/CRAsynchronousOperation.h"

namespace corvane {

// Runs one module synchroniser's metadata fetch as an operation: it finishes
// when the fetch's completion arrives, keeping the fetch's error. Cancelling
// it stops the synchroniser; it still finishes with the fetch's completion.
class CRFetchMetadataOperation : public CRAsynchronousOperation {
public:
    static std::shared_ptr<CRFetchMetadataOperation> create(std::shared_ptr<CRSynchronizer> synchronizer);
    explicit CRFetchMetadataOperation(std::shared_ptr<CRSynchronizer> synchronizer);
    CRFetchMetadataOperation() = delete;

    const std::shared_ptr<CRSynchronizer>& synchronizer() const { return m_synchronizer; }

    void cancel() override;

    static constexpr const char* kErrorDomain = "CRFetchMetadataOperation";

protected:
    void main() override;

private:
    const std::shared_ptr<CRSynchronizer> m_synchronizer;
};

} // namespace corvane
