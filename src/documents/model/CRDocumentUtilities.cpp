#include "documents/model/CRDocumentUtilities.h"

#include "documents/model/Document.h"

namespace corvane {

void CRDocumentUtilities::logDocumentResetWithDocument(const Document& document,
                                                       CRLogger::DeviceInfoProvider deviceInfo) {
    auto logger = CRLogger::make(std::move(deviceInfo));
    logger->start();
    logger->logStart();
    logger->logDocumentReset(document);
    logger->logEnd();
}

} // namespace corvane
