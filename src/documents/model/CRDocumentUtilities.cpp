/*
 * Records a document's reset through a newly made logger, which is started first and whose start
 * and end entries must enclose the reset entry.
 */
#include "documents/model/CRDocumentUtilities.h"

#include "documents/model/Document.h"

namespace corvane {

void CRDocumentUtilities::logDocumentResetWithDocument(const Document& document, const std::string& logsFolder,
                                                       CRLogger::DeviceInfoProvider deviceInfo) {
    auto logger = CRLogger::make(logsFolder, std::move(deviceInfo));
    logger->start();
    logger->logStart();
    logger->logDocumentReset(document);
    logger->logEnd();
}

} // namespace corvane
