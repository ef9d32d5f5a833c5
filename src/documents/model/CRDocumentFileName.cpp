/*
 * Builds the file name from hash and extension, checking each before use: hash H with "pdf" gives
 * "H.pdf", without an extension just "H".
 */
#include "documents/model/CRDocumentFileName.h"

#include "documents/model/CRPathSafety.h"

namespace corvane {

std::optional<std::string> CRDocumentFileName::storedFileName(std::string_view fileHash, std::string_view extension) {
    if (!CRPathSafety::isValidFileHash(fileHash)) return std::nullopt;
    std::string name(fileHash);
    if (extension.empty()) return name;
    if (!CRPathSafety::isSafePathComponent(extension)) return std::nullopt;
    name += '.';
    name += extension;
    return name;
}

} // namespace corvane
