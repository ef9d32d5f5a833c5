#pragma once

#include "core/services/CRLogger.h"

namespace corvane {

class Document;

// What the document screens and the document manager share about a
// document beyond its entity.
class CRDocumentUtilities {
public:
    CRDocumentUtilities() = delete;

    // Writes the reset of a document as one complete synchronisation log of
    // its own (start, the reset, end), with a logger of its own, so a run
    // that the shared logger has open is neither joined nor closed. A log
    // that cannot be written stays the logger's concern.
    static void logDocumentResetWithDocument(const Document& document, const std::string& logsFolder,
                                             CRLogger::DeviceInfoProvider deviceInfo);
};

} // namespace corvane
