#include "server/CRFetchMetadataOperation.h"

namespace corvane {

std::shared_ptr<CRFetchMetadataOperation> CRFetchMetadataOperation::create(
    std::shared_ptr<CRSynchronizer> synchronizer) {
    return std::make_shared<CRFetchMetadataOperation>(std::move(synchronizer));
}

CRFetchMetadataOperation::CRFetchMetadataOperation(std::shared_ptr<CRSynchronizer> synchronizer)
    : m_synchronizer(std::move(synchronizer)) {}

void CRFetchMetadataOperation::main() {
    // A cancel that landed after start's own check: end here, or the queue
    // would wait for this operation for ever.
    if (isCancelled()) {
        finish();
        return;
    }
    if (!m_synchronizer) {
        setError(base::Error(kErrorDomain, -1, "No synchronizer to fetch metadata with"));
        finish();
        return;
    }
    // The completion holds the operation until the fetch has ended.
    auto self = std::static_pointer_cast<CRFetchMetadataOperation>(shared_from_this());
    m_synchronizer->fetchMetadataWithProgressHandlerCompletionHandler(
        [](const std::string&) {},
        [self](std::optional<base::Error> error) {
            if (error) self->setError(std::move(error));
            self->finish();
        });
}

void CRFetchMetadataOperation::cancel() {
    CRAsynchronousOperation::cancel();
    if (m_synchronizer) m_synchronizer->stop();
}

} // namespace corvane
